// emldriver.cpp - opens each message file through the plug-in's table, as
// a host would, and prints what the slots answer: open's status and
// lastError, the attachment count, the charset, the item list when item
// info answers, and the first lines of the rendered text when get-text
// answers. Slots that do not answer yet are reported with their status.
//
//   emldriver [--plugin PATH] FILE...
//
// Exit status: 0 when every file opened, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "emlhost_lib.h"

using namespace emlhost;

namespace {

// Runs the plug-in over the files named on the command line and prints its answers. main loads one
// Plugin, and report opens a separate Message on it for each path, so one file's failure does not
// stop the next. Once a message is open, printItems and printText only print what fails; neither
// changes the exit status.
constexpr size_t kTextLines = 20;
constexpr uint32_t kTextBuffer = 65536;

struct Options {
    std::string plugin;
    std::vector<std::string> files;
};

void usage(std::FILE *to) {
    std::fprintf(to, "usage: emldriver [--plugin PATH] FILE...\n"
                     "  --plugin PATH  the plug-in to load (default: $EMLREADER_PLUGIN or the built one)\n");
}

// Returns false for an unknown option or when no file is named, and main then prints the usage.
// Options and files may be mixed, and the last --plugin wins.
bool parseArguments(int argc, char **argv, Options &options) {
    options.plugin = Plugin::defaultPath();
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A --plugin with nothing after it fails this test and ends up reported as an unknown
        // option.
        if (argument == "--plugin" && i + 1 < argc) {
            options.plugin = argv[++i];
        } else if (argument == "-h" || argument == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "emldriver: unknown option %s\n", argument.c_str());
            return false;
        } else {
            options.files.push_back(argument);
        }
    }
    return !options.files.empty();
}

std::string named(int32_t status) { return std::string(statusName(status)) + " (" + std::to_string(status) + ")"; }

// Zero stands for no date and prints as "-". A time that gmtime or strftime cannot handle falls
// back to the bare number of seconds. A formatted date with a four-digit year is 23 characters,
// the width of the date column in printItems.
std::string formatDate(const uint32_t date[2]) {
    const int64_t seconds = dateSeconds(date);
    if (seconds == 0) return "-";
    const auto time = static_cast<std::time_t>(seconds);
    char text[32];
    const std::tm *utc = std::gmtime(&time);
    if (!utc || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", utc)) return std::to_string(seconds);
    return std::string(text) + " UTC";
}

std::string joined(const std::vector<int32_t> &numbers) {
    if (numbers.empty()) return "-";
    std::string out;
    for (int32_t n : numbers) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
}

// The item list, from container info's count, or while item info answers.
void printItems(const Message &message) {
    Request request;
    ContainerInfo info{};
    const int32_t infoStatus = message.containerInfo(info, request);
    // An upper limit for when container info gives no count: 3 attachments with OPEN_ROOT_ITEM set
    // make 5, so items 0 to 4 are tried. The loop ends earlier if an item is refused.
    int32_t count = message.subfileCount() + ((message.flags() & OPEN_ROOT_ITEM) ? 2 : 1);
    if (infoStatus == STATUS_OK) {
        std::printf("  items: %d (container info)\n", info.itemCount);
        count = info.itemCount;
    } else {
        std::printf("  container info: %s\n", named(infoStatus).c_str());
    }
    bool header = false;
    for (int32_t item = 0; item < count; ++item) {
        // A fresh request for each item, so the live-block check below concerns this item alone.
        Request itemRequest;
        const ItemRecord record = message.itemInfo(item, itemRequest);
        if (record.status != STATUS_OK) {
            std::printf("  item info %d: %s\n", item, named(record.status).c_str());
            break;
        }
        // Printed only once an item has answered, so a slot that refuses item 0 leaves just its
        // status line.
        if (!header) {
            std::printf("  %4s  %-10s  %8s  %6s  %-8s  %-23s  %s\n", "item", "kind", "size", "parent", "children",
                        "date", "name");
            header = true;
        }
        std::printf("  %4d  %-10s  %8d  %6d  %-8s  %-23s  %s\n", item, itemKindName(record.info.kind),
                    record.info.size, record.info.parent, joined(record.children).c_str(),
                    formatDate(record.info.date).c_str(), record.name.c_str());
        if (itemRequest.memory().liveBlocks() != 0 || !record.blocksFromRequest)
            std::printf("  warning: item %d handed back blocks not from the request\n", item);
    }
}

void printText(const Message &message) {
    const TextResult text = message.renderText(kTextBuffer);
    if (text.status != STATUS_OK) {
        std::printf("  text: %s\n", named(text.status).c_str());
        return;
    }
    std::vector<Token> tokens;
    // Parsed only to learn whether the stream is well formed; the printed lines come from
    // readableText.
    const bool wellFormed = parseTokens(text.tokens, tokens);
    std::printf("  text: %zu bytes of tokens in %zu calls%s%s%s\n", text.tokens.size(), text.callLengths.size(),
                text.complete ? "" : ", unfinished", wellFormed ? "" : ", MALFORMED",
                text.guardIntact ? "" : ", WROTE PAST THE BUFFER");
    const std::string readable = readableText(text.tokens);
    size_t start = 0;
    for (size_t line = 0; line < kTextLines && start < readable.size(); ++line) {
        size_t end = readable.find('\n', start);
        if (end == std::string::npos) end = readable.size();
        std::printf("  | %s\n", readable.substr(start, end - start).c_str());
        // Steps over the newline. When the last line has none, start ends up one past the size,
        // which stops the loop and also keeps the "..." away.
        start = end + 1;
    }
    // Some text is left only when the line limit ended the loop: 21 lines print 20 and then "...".
    if (start < readable.size()) std::printf("  | ...\n");
}

bool report(const Plugin &plugin, const std::string &path) {
    std::printf("%s\n", path.c_str());
    std::error_code error;
    // The error_code overload does not throw; a missing path gives false and goes on to fromFile.
    if (std::filesystem::is_directory(path, error)) {
        std::printf("  is a directory\n");
        return false;
    }
    auto input = InputStream::fromFile(path);
    if (!input) {
        std::printf("  cannot open the file\n");
        return false;
    }
    // The message takes over the stream, so input is empty from here on.
    Message message(plugin, std::move(input));
    const int32_t lastError = message.lastError();
    if (!message.ok()) {
        std::printf("  open: %s, lastError %s\n", named(message.status()).c_str(), named(lastError).c_str());
        return false;
    }
    std::printf("  open: %s, lastError %s\n", named(STATUS_OK).c_str(), named(lastError).c_str());
    std::printf("  attachments: %d\n", message.subfileCount());
    std::printf("  charset: %d\n", message.charset());
    printItems(message);
    printText(message);
    // Opening is all that counts: the result is true even if item info or get-text answered with
    // an error.
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        usage(stderr);
        return 1;
    }
    const Plugin plugin(options.plugin);
    if (!plugin.ok()) {
        std::fprintf(stderr, "emldriver: cannot load %s: %s\n", options.plugin.c_str(), plugin.error().c_str());
        return 1;
    }
    bool allOpened = true;
    // report stands left of && so that it runs for every file; the other way round, the first
    // failure would skip the rest.
    for (const std::string &path : options.files) allOpened = report(plugin, path) && allOpened;
    return allOpened ? 0 : 1;
}
