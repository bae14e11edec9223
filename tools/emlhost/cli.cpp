// cli.cpp - the argument parser's definition of every subcommand.
#include "cli.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "session.h"

#ifndef EMLHOST_VERSION
#define EMLHOST_VERSION "0.0.0"
#endif

namespace emlhost::tool {

namespace {

constexpr const char *kDescription =
    "emlhost - list, read, extract and index Internet mail messages (.eml) through the reader plug-in.";

constexpr const char *kFooter =
    "Exit status: 0 when everything worked, 1 when some message or file failed, 2 for usage errors.\n"
    "The plug-in is found with --plugin, else $EMLREADER_PLUGIN, else the installed library, else the build "
    "tree's.\n";

struct Options {
    std::string plugin;
    bool verbose = false;
    ListOptions list;
    TextOptions text;
    ExtractOptions extract;
    MetaOptions meta;
    BatchOptions batch;
};

void addListCommand(CLI::App &app, Options &options, std::function<int(const Plugin &)> &run) {
    auto *command = app.add_subcommand("list", "Show the items of each message: number, kind, name, size, parent, "
                                               "children, charset and date.");
    command->add_option("FILE", options.list.files, "Message files")->required()->type_name("FILE...");
    command->add_flag("--json", options.list.json, "One JSON document per file, one per line");
    command->add_flag("--root-item", options.list.rootItem, "Open with the root folder item (OPEN_ROOT_ITEM)");
    command->add_flag("--attachments-folder", options.list.attachmentsFolder,
                      "Name attachments below \"Attachments/\" (OPEN_ATTACHMENTS_FOLDER)");
    command->callback([&] { run = [&](const Plugin &plugin) { return runList(plugin, options.list); }; });
}

void addTextCommand(CLI::App &app, Options &options, std::function<int(const Plugin &)> &run) {
    auto *command = app.add_subcommand("text", "Render a message as readable UTF-8 text: the header block, then "
                                               "the body.");
    command->add_option("FILE", options.text.file, "Message file")->required();
    auto *raw = command->add_flag("--raw", options.text.raw, "Write the text bytes as they are, unconverted");
    command->add_flag("--tokens", options.text.tokens, "Print the token stream, one token per line")->excludes(raw);
    command->add_flag("--no-headers", options.text.noHeaders, "Leave out the header block");
    command->add_option("--buffer", options.text.bufferSize, "Size of the buffer handed to each get-text call")
        ->check(CLI::Range(static_cast<uint32_t>(EML_MIN_TEXT_BUFFER), static_cast<uint32_t>(1u << 30)))
        ->default_val(65536)
        ->type_name("BYTES");
    command->add_flag("--no-progress", options.text.noProgress, "No progress bar on standard error");
    command->callback([&] { run = [&](const Plugin &plugin) { return runText(plugin, options.text); }; });
}

void addExtractCommand(CLI::App &app, Options &options, std::function<int(const Plugin &)> &run) {
    auto *command = app.add_subcommand("extract", "Write attachments (all, or the items given) into a folder under "
                                                  "safe file names.");
    command->add_option("FILE", options.extract.file, "Message file")->required();
    command->add_option("ITEM", options.extract.items, "Item numbers as `emlhost list` shows them")
        ->type_name("ITEM...");
    command->add_option("-d,--dir", options.extract.folder, "Folder to write into (created if missing)")
        ->default_val(".")
        ->type_name("DIR");
    command->add_flag("--force", options.extract.force, "Replace files that already exist");
    command->callback([&] { run = [&](const Plugin &plugin) { return runExtract(plugin, options.extract); }; });
}

void addMetaCommand(CLI::App &app, Options &options, std::function<int(const Plugin &)> &run) {
    auto *command = app.add_subcommand(
        "meta", "Show header fields through the metadata slot (default: Bcc Cc From Priority Sent Subject To).");
    command->add_option("FILE", options.meta.file, "Message file")->required();
    command->add_option("NAME", options.meta.names, "Header field names, e.g. Subject X-Mailer")->type_name("NAME...");
    command->add_flag("--json", options.meta.json, "One JSON document");
    command->callback([&] { run = [&](const Plugin &plugin) { return runMeta(plugin, options.meta); }; });
}

void addBatchCommand(CLI::App &app, Options &options, std::function<int(const Plugin &)> &run) {
    auto *command = app.add_subcommand(
        "batch", "Turn every message of folders, files and mailboxes into OUT/<path>/message.txt (UTF-8) with its "
                 "attachments beside it.");
    command->add_option("INPUT", options.batch.inputs, "Folders (searched for *.eml, *.mbox), message files, mailboxes")
        ->required()
        ->type_name("DIR|FILE...");
    command->add_option("-o,--out", options.batch.out, "Output folder")->required()->type_name("DIR");
    command->add_option("-j,--jobs", options.batch.jobs, "Threads (default: one per core)")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N");
    command->add_flag("--force", options.batch.force, "Replace files that already exist");
    command->add_flag("--no-headers", options.batch.noHeaders, "Leave the header block out of the text");
    command->add_flag("--no-progress", options.batch.noProgress, "No progress bar on standard error");
    command->callback([&] { run = [&](const Plugin &plugin) { return runBatch(plugin, options.batch); }; });
}

}  // namespace

int runCommandLine(int argc, char **argv) {
    CLI::App app{kDescription, "emlhost"};
    // On Windows the parser would take "/name" for an option by default,
    // and a path such as /data/a.eml would be lost; options are "--name".
    // Set before the subcommands are added, which copy it.
    app.allow_windows_style_options(false);
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("emlhost ") + EMLHOST_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    Options options;
    app.add_option("--plugin", options.plugin, "Path of the reader plug-in library")->type_name("PATH");
    app.add_flag("-v,--verbose", options.verbose, "Say on standard error which plug-in is used");
    std::function<int(const Plugin &)> run;
    addListCommand(app, options, run);
    addTextCommand(app, options, run);
    addExtractCommand(app, options, run);
    addMetaCommand(app, options, run);
    addBatchCommand(app, options, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        const int status = app.exit(error);
        return status == 0 ? kExitOk : kExitUsage;
    }
    if (!run) return kExitUsage;
    std::string loadError;
    const std::unique_ptr<Plugin> plugin = loadPlugin(options.plugin, loadError);
    if (!plugin) {
        reportError("plug-in", loadError);
        return kExitFailure;
    }
    if (options.verbose) std::fprintf(stderr, "emlhost: plug-in %s\n", plugin->path().c_str());
    return run(*plugin);
}

}  // namespace emlhost::tool
