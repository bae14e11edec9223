// session.cpp - finding and loading the plug-in, opening message files.
#include "session.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "charset_table.h"
#include "file_output.h"
#include "status_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef EMLHOST_INSTALL_LIBDIR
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
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    return fs::path(buffer).parent_path();
#else
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path();
#endif
}

bool isRegularFile(const fs::path &path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

namespace {

const char *pluginFromEnvironment() {
    const char *value = std::getenv("EMLREADER_PLUGIN");
    return value && *value ? value : nullptr;
}

}  // namespace

std::vector<std::string> pluginCandidates(const std::string &option) {
    if (!option.empty()) return {option};
    if (const char *fromEnvironment = pluginFromEnvironment()) return {fromEnvironment};
    std::vector<std::string> candidates;
    const fs::path here = executableDirectory();
    if (!here.empty()) {
        const fs::path prefix = here.parent_path();
        candidates.push_back(pathToUtf8(prefix / EMLHOST_INSTALL_LIBDIR / EMLHOST_PLUGIN_FILE_NAME));
        candidates.push_back(pathToUtf8(prefix / "lib" / EMLHOST_PLUGIN_FILE_NAME));
        candidates.push_back(pathToUtf8(here / EMLHOST_PLUGIN_FILE_NAME));
    }
    candidates.push_back(Plugin::defaultPath());
    return candidates;
}

// A path the user named (--plugin, $EMLREADER_PLUGIN) must load; the
// places searched otherwise are skipped while nothing is there.
std::unique_ptr<Plugin> loadPlugin(const std::string &option, std::string &error) {
    const bool named = !option.empty() || pluginFromEnvironment() != nullptr;
    const std::vector<std::string> candidates = pluginCandidates(option);
    for (const std::string &candidate : candidates) {
        if (!named && !isRegularFile(pathFromUtf8(candidate))) continue;
        auto plugin = std::make_unique<Plugin>(candidate);
        if (plugin->ok()) return plugin;
        error = "cannot load the reader plug-in " + candidate + ": " + plugin->error();
        return nullptr;
    }
    error = "cannot find the reader plug-in (looked for";
    for (const std::string &candidate : candidates) error += " " + candidate;
    error += "); give its path with --plugin";
    return nullptr;
}

std::unique_ptr<InputStream> openMessageFile(const std::string &path, std::string &error) {
    std::error_code code;
    const fs::file_status status = fs::status(pathFromUtf8(path), code);
    if (code || !fs::exists(status)) {
        error = "no such file";
        return nullptr;
    }
    if (fs::is_directory(status)) {
        error = "is a folder, not a message file (emlhost batch takes folders)";
        return nullptr;
    }
    errno = 0;
    auto stream = InputStream::fromFile(path);
    if (!stream) {
        error = std::string("cannot be read: ") + (errno != 0 ? std::strerror(errno) : "open failed");
        return nullptr;
    }
    return stream;
}

OpenedMessage openMessage(const Plugin &plugin, std::unique_ptr<InputStream> input, uint32_t flags) {
    OpenedMessage opened;
    auto message = std::make_unique<Message>(plugin, std::move(input), flags);
    if (!message->ok()) {
        opened.error = describeOpenFailure(message->status(), message->lastError());
        return opened;
    }
    opened.message = std::move(message);
    return opened;
}

OpenedMessage openMessage(const Plugin &plugin, const std::string &path, uint32_t flags) {
    std::string error;
    auto input = openMessageFile(path, error);
    if (!input) return OpenedMessage{nullptr, error};
    return openMessage(plugin, std::move(input), flags);
}

int32_t messageCharset(const Message &message) {
    Request request;
    ContainerInfo info{};
    if (message.containerInfo(info, request) == STATUS_OK && info.charset > 0) return info.charset;
    int32_t out = 0;
    const int32_t charset = message.charset(&out);
    return charset > 0 ? charset : EML_CHARSET_DEFAULT;
}

}  // namespace emlhost::tool
