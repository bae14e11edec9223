// items_support.h - helpers for the item and extraction tests: messages
// built from parts, independent base64 and quoted-printable encoders for
// known bytes, and SHA-256 for comparing extracted content.
#ifndef EML_TESTS_ITEMS_SUPPORT_H
#define EML_TESTS_ITEMS_SUPPORT_H

#include <string>
#include <string_view>
#include <vector>

namespace itemstest {

// One body part: its header lines (each without a line end) and content.
struct Part {
    std::vector<std::string> headers;
    std::string content;
};

// A multipart/mixed message with the given top-level header lines (the
// Content-Type line is added), parts, and line end.
std::string multipartMessage(const std::vector<std::string> &headers, const std::vector<Part> &parts,
                             std::string_view eol = "\r\n", std::string_view boundary = "=_part_boundary");

// A single-part message: header lines, an empty line, the body.
std::string plainMessage(const std::vector<std::string> &headers, std::string_view body, std::string_view eol = "\r\n");

// base64 in lines of lineLength characters joined by eol.
std::string base64Encode(std::string_view bytes, size_t lineLength = 76, std::string_view eol = "\r\n");
// Quoted-printable treating the bytes as binary: every byte outside
// printable ASCII (and "=") as an escape, soft line breaks at 76.
std::string quotedPrintableEncode(std::string_view bytes, std::string_view eol = "\r\n");

// Lower-case hex SHA-256.
std::string sha256Hex(std::string_view bytes);

// size bytes of a pattern that holds every byte value.
std::string byteRamp(size_t size);

}  // namespace itemstest

#endif  // EML_TESTS_ITEMS_SUPPORT_H
