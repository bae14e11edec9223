// mime_params.h - the values of the Content-Type and Content-Disposition
// fields read as Python's email package reads them (policy default): the
// media type, the disposition type, any parameter by name (quoted strings
// with backslash escapes, comments, RFC 2231 charsets, percent escapes and
// continuations), the boundary, the charset and the name of an item.
//
// Every call parses the raw field value afresh. Nothing is allocated and
// nothing is kept: values go to the caller's buffer, snprintf-like (at most
// room bytes are written, no NUL is added, and the full length is returned
// whatever the room, so a caller can size a buffer and call again). Every
// read stays inside [bytes, bytes + length).
#ifndef EMLREADER_STRUCTURE_MIME_PARAMS_H
#define EMLREADER_STRUCTURE_MIME_PARAMS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace eml::mime {

// The raw value of one header field as the message holds it: the bytes
// after the colon to the end of the field, continuation lines included with
// their line ends and leading blanks (every CR and LF byte in it is dropped,
// as unfolding drops them). present is false when the header block has no
// such field; a present field may be empty.
struct FieldValue {
    const uint8_t *bytes = nullptr;
    size_t length = 0;
    bool present = false;
};

constexpr FieldValue fieldValue(const uint8_t *bytes, size_t length) { return {bytes, length, true}; }

enum class Disposition : uint8_t {
    None,        // no Content-Disposition field
    Attachment,  // "attachment", any case
    Inline,      // "inline", any case
    Other,       // any other value, an empty one included
};

// Longest RFC 2231 charset name kept, with its NUL.
inline constexpr size_t kParamCharsetSize = 64;

struct ParamValue {
    bool found;     // the parameter is there (an empty value counts)
    size_t length;  // bytes of the whole value; min(length, room) were written
    // The charset that RFC 2231 named for the value ("" when none: the
    // bytes are then ASCII or UTF-8 as the message holds them), as written,
    // NUL-terminated. A name longer than 63 bytes counts as none.
    char charset[kParamCharsetSize];
};

struct ItemName {
    bool found;        // a file name or a name parameter is there
    bool encodedWord;  // the bytes are one RFC 2047 encoded word
    size_t length;     // bytes of the whole name; min(length, room) were written
};

// The decodings get_payload(decode=True) applies.
enum class TransferCoding : uint8_t {
    Identity,         // 7bit, 8bit, binary, no field, or any value Python does not decode
    Base64,           // base64
    QuotedPrintable,  // quoted-printable
    Uuencode,         // x-uuencode, uuencode, uue, x-uue
};

// Content-Transfer-Encoding as get_payload(decode=True) compares it: blanks
// at the start of the first line and every CR and LF dropped, then one of
// the names above in any case with nothing else beside it (trailing blanks
// or a comment make it a value Python does not decode).
TransferCoding transferCoding(FieldValue contentTransferEncoding);

// "type/subtype" lower-cased, as get_content_type() gives it: fallback when
// the field is absent (text/plain, or message/rfc822 inside a digest),
// text/plain when the value does not hold exactly one "/".
size_t mediaType(FieldValue contentType, std::string_view fallback, char *out, size_t room);

// The disposition type, as get_content_disposition() gives it.
Disposition dispositionType(FieldValue contentDisposition);

// Parameter name (ASCII, any case) of field, as get_param() gives it:
// continuations joined, percent escapes of RFC 2231 segments decoded, the
// charset that RFC 2231 named reported beside the bytes.
ParamValue findParam(FieldValue field, std::string_view name, uint8_t *out, size_t room);

// The boundary of a multipart type, as get_boundary() gives it (quotes or
// angle brackets around the value removed, white space at its end too).
ParamValue boundaryParam(FieldValue contentType, uint8_t *out, size_t room);

// The charset parameter lower-cased, as get_content_charset() gives it;
// not found when the value holds a byte outside ASCII.
ParamValue charsetParam(FieldValue contentType, char *out, size_t room);

// The name of a part as get_filename() gives it: Content-Disposition's
// filename, else Content-Type's name; surrounding quotes or angle brackets
// and white space at either end removed. An empty filename wins over a name.
ParamValue fileName(FieldValue contentDisposition, FieldValue contentType, uint8_t *out, size_t room);

// fileName in the form the host gets: its bytes when the RFC 2231 charset
// is UTF-8 or US-ASCII or there is none (RFC 2047 encoded words of a plain
// value stay as written), otherwise one encoded word "=?charset?B?...?="
// that carries the charset. An empty name is empty in either form.
ItemName itemName(FieldValue contentDisposition, FieldValue contentType, uint8_t *out, size_t room);

}  // namespace eml::mime

#endif  // EMLREADER_STRUCTURE_MIME_PARAMS_H
