// items_support.cpp - message builders, encoders and SHA-256 for the item
// and extraction tests.
#include "support/items_support.h"

#include "sha256.h"

#include <cstdint>
#include <cstdio>

namespace itemstest {

// Builds messages and encoded bodies purely in memory, so a test can encode known bytes, wrap them
// in a part, and later compare extracted content by hash. The builders insert headers and content
// verbatim, without encoding or checking them; the caller encodes first and supplies matching
// header lines. Nothing here keeps state between calls, so equal arguments give equal bytes.
std::string multipartMessage(const std::vector<std::string> &headers, const std::vector<Part> &parts,
                             std::string_view eol, std::string_view boundary) {
    std::string message;
    for (const std::string &line : headers) message.append(line).append(eol);
    message.append("MIME-Version: 1.0").append(eol);
    message.append("Content-Type: multipart/mixed; boundary=\"").append(boundary).append("\"").append(eol);
    message.append(eol).append("This is a multi-part message in MIME format.").append(eol);
    for (const Part &part : parts) {
        // The line end before the dashes belongs to the delimiter, so content is recovered
        // exactly, with no added line end. The boundary must not occur as a delimiter line inside
        // content.
        message.append(eol).append("--").append(boundary).append(eol);
        for (const std::string &line : part.headers) message.append(line).append(eol);
        message.append(eol).append(part.content);
    }
    message.append(eol).append("--").append(boundary).append("--").append(eol);
    return message;
}

std::string plainMessage(const std::vector<std::string> &headers, std::string_view body, std::string_view eol) {
    std::string message;
    for (const std::string &line : headers) message.append(line).append(eol);
    message.append(eol).append(body);
    return message;
}

std::string base64Encode(std::string_view bytes, size_t lineLength, std::string_view eol) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string flat;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Going through uint8_t stops a signed char from sign-extending: 0xFF would otherwise set
        // the bits above the group.
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        flat += kAlphabet[group >> 18 & 63];
        flat += kAlphabet[group >> 12 & 63];
        // A lone "a" (0x61) gives indexes 24 and 16, then two pads: "YQ==".
        flat += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
        flat += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    std::string lines;
    // lineLength is the loop step, so it must be above zero. No line end follows the last line.
    for (size_t i = 0; i < flat.size(); i += lineLength) {
        if (i > 0) lines.append(eol);
        lines.append(flat, i, lineLength);
    }
    return lines;
}

std::string quotedPrintableEncode(std::string_view bytes, std::string_view eol) {
    std::string out;
    size_t lineLength = 0;
    for (char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        char piece[4] = {};
        if (b >= 33 && b <= 126 && b != '=') {
            piece[0] = ch;
        } else {
            std::snprintf(piece, sizeof piece, "=%02X", b);
        }
        const std::string_view text(piece);
        // Stopping at 75 leaves room for the soft break's "=", and an escape is never split across
        // lines.
        if (lineLength + text.size() > 75) {
            out.append("=").append(eol);
            lineLength = 0;
        }
        out.append(text);
        lineLength += text.size();
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) { return emlhost::sha256(bytes); }

std::string byteRamp(size_t size) {
    std::string bytes(size, '\0');
    // Since 7 is odd, each full block of 256 bytes holds every value once; i / 256 shifts the next
    // block by one, so bytes[256] is 1, not 0.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

}  // namespace itemstest
