// structure_support.h - helpers of the structure tests: opening a message
// from bytes through the plug-in's own open, a comparable snapshot of the
// tables the scan built, and the readable dump kept as golden text.
#ifndef EML_TESTS_STRUCTURE_SUPPORT_H
#define EML_TESTS_STRUCTURE_SUPPORT_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/context.h"
#include "frame/slots.h"
#include "emlhost_lib.h"

namespace structtest {

namespace host = emlhost;

// Turns the LF line ends of a fixture into CR LF.
inline std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// One message opened through emlOpenEx; closed by the destructor.
struct Opened {
    std::unique_ptr<host::Services> services = std::make_unique<host::Services>();
    std::unique_ptr<host::InputStream> stream;
    ReaderContext *context = nullptr;
    int32_t status = 0;

    Opened() = default;
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened() { close(); }
    void close() {
        if (context) eml::emlClose(context);
        context = nullptr;
    }
    int32_t lastError() const { return services->lastError(); }
};

inline void openStream(Opened &opened, std::unique_ptr<host::InputStream> stream, uint32_t flags = 0) {
    opened.stream = std::move(stream);
    opened.context = eml::emlOpenEx(opened.stream->raw(), opened.services->raw(), flags, nullptr, nullptr,
                                    &opened.status);
}

inline std::unique_ptr<Opened> openBytes(std::string bytes) {
    auto opened = std::make_unique<Opened>();
    openStream(*opened, host::InputStream::fromBytes(std::move(bytes)));
    return opened;
}

// The length rule: end of the part's section minus its start, -1 while it
// cannot be worked out.
inline int32_t partLength(const ReaderContext *context, const eml::PartEntry &part) {
    if (!context->sections || part.sectionIndex < 0 || part.sectionIndex >= context->sectionCount) return -1;
    return context->sections[part.sectionIndex].end - part.start;
}

struct PartFacts {
    int32_t start, length, encoding, sectionIndex;
    std::string contentType, name;
    bool operator==(const PartFacts &) const = default;
};
struct SectionFacts {
    int32_t start, end;
    bool operator==(const SectionFacts &) const = default;
};
struct Structure {
    int32_t fileSize = 0, charsetId = 0, bodySection = 0, eolLength = 0;
    std::string delimiter;
    std::vector<PartFacts> parts;
    std::vector<SectionFacts> sections;
    bool operator==(const Structure &) const = default;

    // The same structure with every offset moved by shift bytes.
    Structure shifted(int32_t shift) const {
        Structure moved = *this;
        moved.fileSize += shift;
        for (auto &part : moved.parts) part.start += shift;
        for (auto &section : moved.sections) {
            section.start += shift;
            section.end += shift;
        }
        return moved;
    }
};

inline Structure structureOf(const ReaderContext *context) {
    Structure s;
    s.fileSize = context->fileSize;
    s.charsetId = context->charsetId;
    s.bodySection = context->bodySection;
    s.eolLength = context->eolLength;
    s.delimiter.assign(context->delimiter, static_cast<size_t>(context->delimiterLength));
    for (int32_t i = 0; i < context->partCount; ++i) {
        const eml::PartEntry &part = context->parts[i];
        s.parts.push_back({part.start, partLength(context, part), part.encoding, part.sectionIndex,
                           part.contentType, part.name});
    }
    for (int32_t i = 0; i < context->sectionCount; ++i) {
        s.sections.push_back({context->sections[i].start, context->sections[i].end});
    }
    return s;
}

// Printable text in double quotes; other bytes as \xNN.
inline std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// The readable dump of one open: status and lastError, then (for an
// accepted message) the header facts, every part and every section.
inline std::string dumpOpen(const Opened &opened) {
    std::string out = "status " + std::to_string(opened.status) + " lastError " + std::to_string(opened.lastError()) +
                      (opened.context ? " opened\n" : " rejected\n");
    const ReaderContext *c = opened.context;
    if (!c) return out;
    std::string eol = c->eolLength == 2 ? "CRLF" : (c->eol[0] == '\r' ? "CR" : "LF");
    out += "fileSize " + std::to_string(c->fileSize) + " charset " + std::to_string(c->charsetId) + " charsetName " +
           quoted(c->charsetSeen ? c->charsetName : "") + " eol " + eol + " delimiter " +
           quoted(std::string_view(c->delimiter, static_cast<size_t>(c->delimiterLength))) + "\n";
    out += "bodySection " + std::to_string(c->bodySection) + " lastContentType " + quoted(c->contentType) +
           " lastEncoding " + std::to_string(c->encoding) + "\n";
    for (int32_t i = 0; i < c->partCount; ++i) {
        const eml::PartEntry &part = c->parts[i];
        out += "part " + std::to_string(i) + " start " + std::to_string(part.start) + " length " +
               std::to_string(partLength(c, part)) + " encoding " + std::to_string(part.encoding) + " sectionIndex " +
               std::to_string(part.sectionIndex) + " contentType " + quoted(part.contentType) + " name " +
               quoted(part.name) + "\n";
    }
    for (int32_t i = 0; i < c->sectionCount; ++i) {
        out += "section " + std::to_string(i) + " start " + std::to_string(c->sections[i].start) + " end " +
               std::to_string(c->sections[i].end) + "\n";
    }
    return out;
}

}  // namespace structtest

#endif  // EML_TESTS_STRUCTURE_SUPPORT_H
