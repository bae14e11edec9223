// cli.cpp - the argument parser's definition of every subcommand, and the
// words for a command line that is wrong.
#include "cli.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "console.h"
#include "session.h"
#include "suggest.h"

#ifndef EMLHOST_VERSION
// Used when the build passes no version of its own. It is appended to a std::string for --version,
// so a definition from the build has to be a quoted string.
#define EMLHOST_VERSION "0.0.0"
#endif

namespace emlhost::tool {

namespace {

constexpr const char *kDescription =
    "emlhost - list, read, extract and index Internet mail messages (.eml) through the reader plug-in.\n"
    "An INPUT is a message file, a mailbox (FILE:N for its message N), a folder or Maildir (walked for messages),\n"
    "or - for standard input.";

// Shown at the end of the top-level help. Scripts may rely on the statuses listed, so this text
// has to change together with the exit constants.
constexpr const char *kFooter =
    "Exit status: 0 when everything worked, 1 when some message or file failed, 2 for usage errors, 130 or 143\n"
    "when interrupted (SIGINT, SIGTERM). The plug-in is found with --plugin, else $EMLREADER_PLUGIN, else the\n"
    "installed library, else the build tree's. See emlhost(1).\n";

constexpr const char *kInputHelp = "Message files, mailboxes, FILE:N, folders, Maildirs, or - (standard input)";
constexpr const char *kFollowHelp = "Follow symbolic links inside folders (they are skipped by default)";

// The parser writes straight into these fields and the subcommands read them after parsing. The
// functions below register references to them, so the object has to stay in place until the
// subcommand returns; runCommandLine keeps it as a local for that time.
struct Options {
    std::string plugin;
    bool verbose = false;
    bool flat = false;
    ListOptions list;
    TextOptions text;
    ExtractOptions extract;
    MetaOptions meta;
    BatchOptions batch;
};

using Command = std::function<int(const Run &)>;

CLI::App *addCommand(CLI::App &app, const char *name, const char *description) {
    return app.add_subcommand(name, description);
}

void addInputs(CLI::App *command, std::vector<std::string> &inputs, const char *help = kInputHelp) {
    // required() turns a subcommand without any INPUT into a parse error. The vector takes as many
    // words as are given, and the empty type name keeps a type label out of the help.
    command->add_option("INPUT", inputs, help)->required()->type_name("");
}

void addListCommand(CLI::App &app, Options &options, Command &run) {
    auto *command = addCommand(app, "list",
                               "Show the items of each message: number, kind, name, size, parent, "
                               "children, charset and date.");
    addInputs(command, options.list.inputs);
    command->add_flag("--json", options.list.json, "One JSON document per message, one per line");
    command->add_flag("--root-item", options.list.open.rootItem, "Open with the root folder item (OPEN_ROOT_ITEM)");
    command->add_flag("--attachments-folder", options.list.open.attachmentsFolder,
                      "Name attachments below \"Attachments/\" (OPEN_ATTACHMENTS_FOLDER)");
    command->add_flag("--follow-links", options.list.followLinks, kFollowHelp);
    // The parser calls this for the subcommand that was given. Nothing is listed yet: the function
    // is only stored in run, so that runCommandLine can load the plug-in once the whole line has
    // been accepted. The other subcommands do the same.
    command->callback([&] { run = [&](const Run &r) { return runList(r, options.list); }; });
}

void addTextCommand(CLI::App &app, Options &options, Command &run) {
    auto *command = addCommand(app, "text",
                               "Render each message as readable UTF-8 text: the header block, then "
                               "the body (lines prefixed by the input when there are several).");
    addInputs(command, options.text.inputs);
    auto *raw = command->add_flag("--raw", options.text.raw, "Write the text bytes as they are, unconverted");
    // With excludes, --raw and --tokens together are a parse error, so at most one of them is set
    // when runText is called.
    command->add_flag("--tokens", options.text.tokens, "Print the token stream, one token per line")->excludes(raw);
    command->add_flag("--no-headers", options.text.noHeaders, "Leave out the header block");
    // Sizes from EML_MIN_TEXT_BUFFER to 1073741824 bytes pass; anything else fails while parsing,
    // before a message is opened.
    command->add_option("--buffer", options.text.bufferSize, "Size of the buffer handed to each get-text call")
        ->check(CLI::Range(static_cast<uint32_t>(EML_MIN_TEXT_BUFFER), static_cast<uint32_t>(1u << 30)))
        ->default_val(65536)
        ->type_name("BYTES");
    command->add_flag("--no-progress", options.text.noProgress, "No progress bar on standard error");
    command->add_flag("--follow-links", options.text.followLinks, kFollowHelp);
    command->callback([&] { run = [&](const Run &r) { return runText(r, options.text); }; });
}

void addExtractCommand(CLI::App &app, Options &options, Command &run) {
    auto *command = addCommand(app, "extract",
                               "Write the attachments of each message (all, or those chosen) into a "
                               "folder under safe file names, or one to standard output.");
    ExtractOptions &extract = options.extract;
    // The parser does not tell messages from items here: in "extract mail.eml 2" both words land
    // in extract.inputs, in that order.
    addInputs(command, extract.inputs,
              "Messages as for every subcommand; with one input, item numbers or names may follow it");
    // By default a vector option goes on taking the words after it. With allow_extra_args(false)
    // each -i takes one value, so in "extract -i 2 mail.eml" the message is left to INPUT.
    command->add_option("-i,--item", extract.choice.items, "Choose an item by number, name or glob (repeatable)")
        ->type_name("N|NAME|GLOB")
        ->allow_extra_args(false);
    command->add_option("--type", extract.choice.types, "Choose items by type, from the name's extension (image/*)")
        ->type_name("TYPE")
        ->allow_extra_args(false);
    auto *attachments = command->add_flag("--attachments", extract.choice.attachments,
                                          "Only items with a file name of their own");
    command->add_flag("--inline", extract.choice.inlineParts, "Only items without a file name of their own")
        ->excludes(attachments);
    // The default "." does not count as given, so -O alone is accepted, while -O with an explicit
    // -d is refused.
    auto *folder = command->add_option("-d,--dir", extract.folder, "Folder to write into (created if missing)")
                       ->default_val(".")
                       ->type_name("DIR");
    command->add_flag("-O,--stdout", extract.toStdout, "Write the one chosen item to standard output")
        ->excludes(folder);
    auto *force = command->add_flag("--force", extract.force, "Replace files that already exist");
    // Both flags answer the same question, what to do with a file that exists, so the pair is
    // refused while parsing.
    command->add_flag("--skip-existing", extract.skipExisting, "Keep files that already exist")->excludes(force);
    command->add_flag("--follow-links", extract.followLinks, kFollowHelp);
    command->callback([&] { run = [&](const Run &r) { return runExtract(r, options.extract); }; });
}

void addMetaCommand(CLI::App &app, Options &options, Command &run) {
    auto *command = addCommand(
        app, "meta", "Show header fields through the metadata slot (default: Bcc Cc From Priority Sent Subject To).");
    addInputs(command, options.meta.inputs,
              "Messages as for every subcommand; with one input, field names may follow it");
    // One value for each -f, for the same reason as with -i: "meta -f Subject mail.eml" has to
    // leave mail.eml to INPUT.
    command->add_option("-f,--field", options.meta.names, "A header field to show, e.g. Subject (repeatable)")
        ->type_name("NAME")
        ->allow_extra_args(false);
    command->add_flag("--json", options.meta.json, "One JSON document per message, one per line");
    command->add_flag("--follow-links", options.meta.followLinks, kFollowHelp);
    command->callback([&] { run = [&](const Run &r) { return runMeta(r, options.meta); }; });
}

void addBatchCommand(CLI::App &app, Options &options, Command &run) {
    auto *command = addCommand(
        app, "batch",
        "Turn every message of files, folders, mailboxes and Maildirs into OUT/<path>/message.txt "
        "(UTF-8) with its attachments beside it, and OUT/manifest.jsonl.");
    addInputs(command, options.batch.inputs);
    // There is no default folder here, unlike the "." of extract, so leaving it out is a usage
    // error.
    command->add_option("-o,--out", options.batch.out, "Output folder")->required()->type_name("DIR");
    // The range is checked on what is typed, so 0 is refused there. jobThreads takes a jobs value
    // of 0 to mean that none was given and uses the number of cores.
    command->add_option("-j,--jobs", options.batch.jobs, "Threads (default: one per core)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    auto *force = command->add_flag("--force", options.batch.force, "Replace files that already exist");
    command
        ->add_flag("--skip-existing", options.batch.skipExisting,
                   "Keep files that already exist (finishes an interrupted run)")
        ->excludes(force);
    command->add_flag("--json", options.batch.json, "One JSON line per message on standard output, no summary");
    command->add_flag("--no-headers", options.batch.noHeaders, "Leave the header block out of the text");
    command->add_flag("--no-progress", options.batch.noProgress, "No progress bar on standard error");
    command->add_flag("--follow-links", options.batch.followLinks, kFollowHelp);
    command->callback([&] { run = [&](const Run &r) { return runBatch(r, options.batch); }; });
}

// Every name an option of command answers to, with the global ones.
std::vector<std::string> optionNames(const CLI::App &app, const CLI::App *command) {
    std::vector<std::string> names;
    // The global options are included because they may also stand after the subcommand. command is
    // null until a subcommand has been read.
    for (const CLI::App *scope : {&app, command}) {
        if (!scope) continue;
        // The parser keeps these names without their dashes, which are put back to compare with
        // the words typed. The positional INPUT has neither kind of name and adds nothing.
        for (const CLI::Option *option : scope->get_options()) {
            for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
            for (const std::string &name : option->get_snames()) names.push_back("-" + name);
        }
    }
    return names;
}

// "-v", "--json"; not "-" (standard input) or "-5" (a value).
bool isOptionWord(const std::string &word) {
    if (word.size() < 2 || word[0] != '-') return false;
    const char next = word[1];
    return next == '-' || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z');
}

// The option word as the parser reads it: "--name" of "--name=value", or
// the first letter of "-abc".
std::string optionName(const std::string &word) {
    // "--buffer=4096" gives "--buffer" and "-j4" gives "-j". Without a '=' find returns npos, and
    // substr then keeps the whole word.
    if (word.starts_with("--")) return word.substr(0, word.find('='));
    return word.substr(0, 2);
}

// What is wrong with a command line the parser would reject with a bare
// "The following argument was not expected" or "A subcommand is
// required": the subcommand or option meant, said in words.
std::optional<std::string> findUnknownWords(const CLI::App &app, const std::vector<std::string> &words) {
    // Reads the words from left to right much as the parser will, remembers the subcommand once it
    // is seen, and returns the first complaint. nullopt leaves the line to app.parse, which checks
    // values and combinations.
    std::vector<std::string> subcommands;
    // The filter makes get_subcommands return all that are defined; without one it returns those
    // already parsed, and at this point there are none.
    for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; }))
        subcommands.push_back(command->get_name());
    const CLI::App *command = nullptr;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string &word = words[i];
        // Everything after "--" is positional, so a dash there starts no option.
        if (word == "--") break;
        if (!isOptionWord(word)) {
            // Plain words after the subcommand are its inputs and are not judged here.
            if (command) continue;
            for (const CLI::App *candidate : app.get_subcommands([](const CLI::App *) { return true; }))
                if (candidate->get_name() == word) command = candidate;
            if (command) continue;
            const std::string nearest = nearestName(word, subcommands);
            return "unknown subcommand '" + word + "'" + (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") +
                   " (emlhost --help lists the subcommands)";
        }
        const std::string name = optionName(word);
        const std::vector<std::string> known = optionNames(app, command);
        if (std::find(known.begin(), known.end(), name) != known.end()) {
            // Skip the value of an option that takes one, so that it is
            // not read as a subcommand.
            const CLI::App *scope = command ? command : &app;
            // Looked up in the subcommand first and then in the app, so that the global option in
            // "list --plugin x.so" is found as well.
            const CLI::Option *option = scope->get_option_no_throw(name);
            if (!option && command) option = app.get_option_no_throw(name);
            // The next word is a value only when the option takes one and the word holds none
            // itself. "--plugin x.so list" skips x.so and then finds list; "--buffer=4096" and
            // "-j4" skip nothing, nor does a flag, whose maximum is 0.
            if (option && option->get_expected_max() != 0 && word.find('=') == std::string::npos &&
                (word.starts_with("--") || word.size() == 2))
                ++i;
            continue;
        }
        const std::string nearest = nearestName(name, known);
        return (command ? command->get_name() + ": " : "") + "unknown option '" + name + "'" +
               (nearest.empty() ? "" : "; did you mean '" + nearest + "'?") + " (emlhost " +
               (command ? command->get_name() + " " : "") + "--help lists the options)";
    }
    // --help, -h and --version are complete without a subcommand. An empty command line is not,
    // and gets this message.
    if (!command && std::none_of(words.begin(), words.end(),
                                 [](const std::string &w) { return w == "--help" || w == "-h" || w == "--version"; }))
        return "a subcommand is needed: list, text, extract, meta or batch (emlhost --help says what each does)";
    return std::nullopt;
}

}  // namespace

// Defines the parser, checks the words, parses, and only then loads the plug-in and runs the
// subcommand, so help, --version and usage errors need no plug-in. argc has to be at least 1, as
// the words start at argv + 1.
int runCommandLine(int argc, char **argv) {
    CLI::App app{kDescription, "emlhost"};
    // On Windows the parser would take "/name" for an option by default,
    // and a path such as /data/a.eml would be lost; options are "--name".
    // Set before the subcommands are added, which copy it.
    app.allow_windows_style_options(false);
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("emlhost ") + EMLHOST_VERSION);
    app.require_subcommand(1);
    // Lets --plugin, -v and --flat stand after the subcommand as well as before it. Subcommands
    // copy this setting when they are added, so it has to be made before them.
    app.fallthrough();
    Options options;
    app.add_option("--plugin", options.plugin, "Path of the reader plug-in library")->type_name("PATH");
    app.add_flag("-v,--verbose", options.verbose,
                 "Say which plug-in is used, name every file skipped, and show the reader's status codes");
    app.add_flag("--flat", options.flat,
                 "Open messages in the flat view (without OPEN_MIME_TREE), as a host that does not ask for the "
                 "MIME tree sees them");
    Command run;
    addListCommand(app, options, run);
    addTextCommand(app, options, run);
    addExtractCommand(app, options, run);
    addMetaCommand(app, options, run);
    addBatchCommand(app, options, run);
    const std::vector<std::string> words(argv + 1, argv + argc);
    // Has to come before app.parse, which would otherwise reject the same words in its own terms.
    if (const auto problem = findUnknownWords(app, words)) {
        reportLine(*problem);
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &success) {
        // The parser reports --help and --version by throwing; app.exit prints their text and
        // returns 0.
        return app.exit(success) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::ParseError &error) {
        // Finds the subcommand that had been reached when parsing failed, so that the hint reads
        // "emlhost text --help", or "emlhost --help" when there was none.
        const auto parsed = app.get_subcommands();
        const std::string command = parsed.empty() ? "" : parsed.front()->get_name();
        reportLine((command.empty() ? "" : command + ": ") + error.what() + " (emlhost " +
                   (command.empty() ? "" : command + " ") + "--help)");
        return kExitUsage;
    }
    if (!run) return kExitUsage;
    std::string loadError;
    // Destroyed only after run has returned, so the subcommand can use the plug-in throughout.
    const std::unique_ptr<Plugin> plugin = loadPlugin(options.plugin, loadError);
    if (!plugin) {
        reportLine(loadError);
        return kExitFailure;
    }
    if (options.verbose) reportLine("plug-in " + plugin->path());
    return run(Run{*plugin, options.verbose, options.flat});
}

}  // namespace emlhost::tool
