// session.cpp - finding and loading the plug-in, opening message files.
#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "charset_table.h"
#include "commands.h"
#include "console.h"
#include "file_output.h"
#include "status_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef EMLHOST_INSTALL_LIBDIR
// Used only when the build does not define the macro. With this value the first two paths built in
// pluginCandidates come out the same.
#define EMLHOST_INSTALL_LIBDIR "lib"
#endif
#ifndef EMLHOST_PLUGIN_FILE_NAME
#define EMLHOST_PLUGIN_FILE_NAME "libemlreader.so"
#endif

namespace emlhost::tool {

namespace fs = std::filesystem;

namespace {

fs::path executableDirectory() {
#ifdef _WIN32
    // An extended Windows path has at most 32767 characters, so this buffer holds the longest one
    // with its terminator.
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero means the call failed, and a length equal to the buffer size means the path was cut
    // off. Both give an empty path, which pluginCandidates takes as an unknown location.
    if (length == 0 || length >= buffer.size()) return {};
    // Drops the unused null characters, which would otherwise become part of the path.
    buffer.resize(length);
    return fs::path(buffer).parent_path();
#else
    std::error_code error;
    // The error_code overload keeps a system without /proc from ending in an exception; the result
    // is then an empty path.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path();
#endif
}

// Does not throw: a path that is missing or cannot be examined counts as no file. Symbolic links
// are followed, so a link to a library passes.
bool isRegularFile(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

namespace {

const char *pluginFromEnvironment() {
    const char *value = std::getenv("EMLREADER_PLUGIN");
    // A variable that is set but empty counts as unset, so the normal search still runs.
    return value && *value ? value : nullptr;
}

}  // namespace

std::vector<std::string> pluginCandidates(const std::string &option) {
    if (!option.empty()) return {option};
    if (const char *fromEnvironment = pluginFromEnvironment()) return {fromEnvironment};
    std::vector<std::string> candidates;
    const fs::path here = executableDirectory();
    if (!here.empty()) {
        // For /opt/x/bin/emlhost the prefix is /opt/x, and with the default macros the search goes
        // through /opt/x/lib/libemlreader.so and then /opt/x/bin/libemlreader.so.
        const fs::path prefix = here.parent_path();
        candidates.push_back(pathToUtf8(prefix / EMLHOST_INSTALL_LIBDIR / EMLHOST_PLUGIN_FILE_NAME));
        candidates.push_back(pathToUtf8(prefix / "lib" / EMLHOST_PLUGIN_FILE_NAME));
        candidates.push_back(pathToUtf8(here / EMLHOST_PLUGIN_FILE_NAME));
    }
    // Comes last so that an installed library wins, and is the sole candidate when the
    // executable's directory is unknown.
    candidates.push_back(Plugin::defaultPath());
    return candidates;
}

// A path the user named (--plugin, $EMLREADER_PLUGIN) must load; the
// places searched otherwise are skipped while nothing is there.
std::unique_ptr<Plugin> loadPlugin(const std::string &option, std::string &error) {
    // Repeats the two tests at the top of pluginCandidates and must stay in step with them, or a
    // named path that does not exist would be skipped instead of reported as failing to load.
    const bool named = !option.empty() || pluginFromEnvironment() != nullptr;
    const std::vector<std::string> candidates = pluginCandidates(option);
    for (const std::string &candidate : candidates) {
        if (!named && !isRegularFile(pathFromUtf8(candidate))) continue;
        auto plugin = std::make_unique<Plugin>(candidate);
        if (plugin->ok()) return plugin;
        // The first file found decides: if it does not load, the search ends here rather than
        // falling back to a later candidate, which could hide a broken installation.
        error = "cannot load the reader plug-in " + candidate + ": " + plugin->error();
        return nullptr;
    }
    error = "cannot find the reader plug-in (looked for";
    for (const std::string &candidate : candidates) error += " " + candidate;
    error += "); give its path with --plugin";
    return nullptr;
}

uint32_t openFlags(const Run &run, const OpenOptions &options) {
    // The whole MIME tree unless --flat asks for the view of a host that
    // does not pass the flag.
    uint32_t flags = run.flat ? 0u : OPEN_MIME_TREE;
    // The two options are added whether or not --flat is given, since that removes only
    // OPEN_MIME_TREE.
    if (options.rootItem) flags |= OPEN_ROOT_ITEM;
    if (options.attachmentsFolder) flags |= OPEN_ATTACHMENTS_FOLDER;
    return flags;
}

OpenedMessage openMessage(const Run &run, std::unique_ptr<InputStream> input, uint32_t flags) {
    OpenedMessage opened;
    auto message = std::make_unique<Message>(run.plugin, std::move(input), flags);
    if (!message->ok()) {
        // The status and lastError are read from the failed Message before it is destroyed on
        // return; opened.message stays null.
        opened.error = describeOpenFailure(message->status(), message->lastError(), run.verbose);
        opened.rejected = true;
        return opened;
    }
    opened.message = std::move(message);
    return opened;
}

OpenedMessage openMessage(const Run &run, const MessageInput &input, const OpenOptions &options) {
    std::string error;
    auto stream = openMessageInput(input, error);
    // The input itself could not be opened, so rejected is false: the reader never saw it.
    if (!stream) return OpenedMessage{nullptr, error, false};
    return openMessage(run, std::move(stream), openFlags(run, options));
}

InputSet gatherInputs(const Run &run, const std::vector<std::string> &arguments, bool followLinks, int &status) {
    WalkSettings settings;
    settings.followLinks = followLinks;
    // hardware_concurrency may return 0 when the count is unknown, and the walk needs at least one
    // thread.
    settings.threads = std::max(1u, std::thread::hardware_concurrency());
    InputSet inputs = collectInputs(arguments, settings);
    for (const std::string &error : inputs.errors) reportLine(error);
    reportSkipped(inputs.skipped, run.verbose);
    // Taking the maximum keeps a worse status the caller already holds; status is therefore read
    // as well as written and must be initialised.
    if (!inputs.errors.empty()) status = std::max(status, inputs.usageError ? kExitUsage : kExitFailure);
    // Said only when no error was reported above, as those lines already explain an empty result.
    if (inputs.messages.empty() && inputs.errors.empty()) {
        reportLine("no message in " + std::string(arguments.size() == 1 ? arguments[0] : "the inputs") +
                   (inputs.skipped.empty() ? "" : " (only files that are not messages)"));
        status = std::max(status, kExitFailure);
    }
    return inputs;
}

int32_t messageCharset(const Message &message) {
    Request request;
    ContainerInfo info{};
    // A charset of zero or below counts as missing, even when the call succeeds. The charset slot
    // is asked next, and EML_CHARSET_DEFAULT is the last resort.
    if (message.containerInfo(info, request) == STATUS_OK && info.charset > 0) return info.charset;
    int32_t out = 0;
    const int32_t charset = message.charset(&out);
    return charset > 0 ? charset : EML_CHARSET_DEFAULT;
}

}  // namespace emlhost::tool
