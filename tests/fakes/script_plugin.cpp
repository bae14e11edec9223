// script_plugin.cpp - a stand-in plug-in whose get-text calls follow a
// script, the text of the "message": one line per call, "STATUS PERCENT
// KIND [COUNT]", the last line repeated once the script is used up and
// OPT_RESTART starting it over. KIND is
// - text COUNT: COUNT lines of text as text tokens and paragraph ends (as
//   many as fit), the first call also switching to UTF-8 and writing a
//   non-ASCII word and a tab;
// - bad: a text token, then a token too short to be one;
// - huge: a length one byte beyond the buffer (nothing written past it);
// - empty: no output.
// It lets emlhost's text loop be driven through every way a call can end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emlreader.h"

namespace {

struct Script {
    std::vector<std::string> lines;
    size_t next = 0;
};

void put32(uint8_t *p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

struct Writer {
    uint8_t *buffer;
    uint32_t size;
    uint32_t used = 0;

    bool token(uint8_t type, const std::string &payload) {
        const auto total = static_cast<uint32_t>(EML_TOK_HEADER_SIZE + payload.size());
        if (total > size - used) return false;
        buffer[used] = type;
        put32(buffer + used + 1, total);
        std::memcpy(buffer + used + EML_TOK_HEADER_SIZE, payload.data(), payload.size());
        used += total;
        return true;
    }
    bool text(const std::string &bytes) {
        std::string payload(4, '\0');
        put32(reinterpret_cast<uint8_t *>(payload.data()), static_cast<uint32_t>(bytes.size()));
        return token(TOK_TEXT, payload + bytes);
    }
    bool word(uint8_t type, uint32_t value) {
        std::string payload(4, '\0');
        put32(reinterpret_cast<uint8_t *>(payload.data()), value);
        return token(type, payload);
    }
};

ReaderContext *EML_CALL scriptOpenEx(HostStream *stream, HostServices *, uint32_t, void *, void *, int32_t *status) {
    std::string text;
    char block[4096];
    int32_t got = 0;
    while (stream && (got = stream->read(stream, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
    auto *script = new Script;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) script->lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (script->lines.empty()) script->lines.push_back("0 100 empty");
    if (status) *status = STATUS_OK;
    return reinterpret_cast<ReaderContext *>(script);
}

ReaderContext *EML_CALL scriptOpen(HostStream *stream, HostServices *host, uint32_t flags) {
    return scriptOpenEx(stream, host, flags, nullptr, nullptr, nullptr);
}

void EML_CALL scriptClose(ReaderContext *context) { delete reinterpret_cast<Script *>(context); }

int32_t EML_CALL scriptFailed() { return STATUS_FAILED; }

int32_t EML_CALL scriptGetTextEx(ReaderContext *context, int32_t, uint8_t *buffer, uint32_t *outLength,
                                 int32_t *percent, uint32_t bufferSize, uint32_t options) {
    auto *script = reinterpret_cast<Script *>(context);
    if (options & OPT_RESTART) script->next = 0;
    const size_t call = script->next;
    const std::string &line = script->lines[call < script->lines.size() ? call : script->lines.size() - 1];
    ++script->next;
    int status = 0, progress = 0, count = 0;
    char kind[16] = {0};
    std::sscanf(line.c_str(), "%d %d %15s %d", &status, &progress, kind, &count);
    Writer out{buffer, bufferSize};
    const std::string what = kind;
    if (what == "text") {
        if (call == 0) {
            out.word(TOK_CHARSET, EML_CHARSET_UTF_8);
            out.text("caf\xc3\xa9");
            out.token(TOK_TAB, std::string(1, '\0'));
        }
        for (int i = 0; i < count; ++i) {
            if (!out.text("call " + std::to_string(call) + " line " + std::to_string(i) + " of the script")) break;
            if (!out.token(TOK_PARA_END, "")) break;
        }
    } else if (what == "bad") {
        out.text("before the bad token");
        if (out.size - out.used >= EML_TOK_HEADER_SIZE) {
            out.buffer[out.used] = TOK_TEXT;
            put32(out.buffer + out.used + 1, 3);
            out.used += EML_TOK_HEADER_SIZE;
        }
    }
    *outLength = what == "huge" ? bufferSize + 1 : out.used;
    *percent = progress;
    return status;
}

template <typename Fn>
EmlSlot slotOf(Fn function) {
    return reinterpret_cast<EmlSlot>(function);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ContainerReaderTable *emlGetContainerReaderInterface(
    ContainerReaderTable *table) {
    table->slot[EML_SLOT_OPEN] = slotOf(&scriptOpen);
    table->slot[EML_SLOT_CLOSE] = slotOf(&scriptClose);
    for (int i = 2; i < 7; ++i) table->slot[i] = slotOf(&scriptFailed);
    return table;
}

extern "C" __attribute__((visibility("default"))) ContainerReaderTable *emlGetContainerReaderInterfaceEx(
    ContainerReaderTable *table) {
    table->slot[EML_SLOT_OPEN] = slotOf(&scriptOpenEx);
    table->slot[EML_SLOT_CLOSE] = slotOf(&scriptClose);
    for (int i = 2; i < 7; ++i) table->slot[i] = slotOf(&scriptFailed);
    table->slot[EML_SLOT_GET_TEXT_EX] = slotOf(&scriptGetTextEx);
    return table;
}
