// loader.cpp - loads the plug-in as a host does, looks up its two exports
// and fills both entry tables.
#include <cstdlib>

#include "emlhost_lib.h"
#include "platform.h"

#ifndef EML_DEFAULT_PLUGIN
#define EML_DEFAULT_PLUGIN "libemlreader.so"
#endif

namespace emlhost {

namespace {

bool allSlotsSet(const ContainerReaderTable &table) {
    for (EmlSlot slot : table.slot)
        if (!slot) return false;
    return true;
}

EmlGetInterfaceFn findExport(void *library, const char *name) {
    return reinterpret_cast<EmlGetInterfaceFn>(platform::findSymbol(library, name));
}

// Fills table through the export; false (with a reason) unless it hands
// back the same table with all seven slots set.
bool fillTable(EmlGetInterfaceFn fill, ContainerReaderTable &table, const char *name, std::string &error) {
    if (!fill) {
        error = std::string("export not found: ") + name;
        return false;
    }
    if (fill(&table) != &table || !allSlotsSet(table)) {
        error = std::string(name) + " did not fill the table";
        return false;
    }
    return true;
}

}  // namespace

Plugin::Plugin(const std::string &path) : path_(path) {
    handle_ = platform::openLibrary(path, error_);
    if (!handle_) return;
    legacyExport_ = findExport(handle_, "emlGetContainerReaderInterface");
    exExport_ = findExport(handle_, "emlGetContainerReaderInterfaceEx");
    legacyFilled_ = fillTable(legacyExport_, legacy_, "emlGetContainerReaderInterface", error_);
    exFilled_ = fillTable(exExport_, ex_, "emlGetContainerReaderInterfaceEx", error_);
}

Plugin::~Plugin() { platform::closeLibrary(handle_); }

std::string Plugin::defaultPath() {
    const char *fromEnvironment = std::getenv("EMLREADER_PLUGIN");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    return EML_DEFAULT_PLUGIN;
}

const Plugin &defaultPlugin() {
    static const Plugin plugin(Plugin::defaultPath());
    return plugin;
}

}  // namespace emlhost
