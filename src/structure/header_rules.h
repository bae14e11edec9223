// header_rules.h - the header rules that more than one pass reads: the
// labels of the fields the reader knows, the media types and parameter
// names it looks for, the transfer-encoding keywords, and the search for
// the charset parameter of a Content-Type field. The part header parser,
// the header block, the body location and the name pass take them from
// here. Labels and keywords are compared ignoring ASCII case.
#ifndef EMLREADER_STRUCTURE_HEADER_RULES_H
#define EMLREADER_STRUCTURE_HEADER_RULES_H

#include <cstdint>
#include <string_view>

#include "frame/context.h"

namespace eml::header {

// ---- Field labels, at the start of a line --------------------------------
inline constexpr std::string_view kContentType = "Content-Type:";
inline constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding:";
inline constexpr std::string_view kDisposition = "Content-Disposition:";
inline constexpr std::string_view kTo = "To:";
inline constexpr std::string_view kFrom = "From:";
inline constexpr std::string_view kCc = "Cc:";
inline constexpr std::string_view kBcc = "Bcc:";
inline constexpr std::string_view kSubject = "Subject:";
inline constexpr std::string_view kDate = "Date:";
inline constexpr std::string_view kPriority = "Priority:";
inline constexpr std::string_view kMsMailPriority = "X-MSMail-Priority:";
// The metadata name of the Date: field.
inline constexpr std::string_view kSent = "Sent:";

// ---- Values ----------------------------------------------------------------
inline constexpr std::string_view kMultipart = "multipart";
inline constexpr std::string_view kMultipartMixed = "multipart/mixed";
inline constexpr std::string_view kMultipartAlternative = "multipart/alternative";
inline constexpr std::string_view kMessageRfc822 = "message/rfc822";
inline constexpr std::string_view kApplication = "application";
inline constexpr std::string_view kText = "text/";
inline constexpr std::string_view kTextPlain = "text/plain";  // the type of a body without one
inline constexpr std::string_view kAttachment = "attachment";
// Parameters, with their "=".
inline constexpr std::string_view kBoundary = "boundary=";
inline constexpr std::string_view kName = "name=";
inline constexpr std::string_view kFileName = "filename=";
inline constexpr std::string_view kCharset = "charset=";
// The prefixes a message/rfc822 part's subject loses in its name.
inline constexpr std::string_view kForwardPrefix = "Fw:";
inline constexpr std::string_view kReplyPrefix = "Re:";

// Sets contentType to type, cut to 63 bytes.
inline void setContentType(ReaderContext *context, std::string_view type) {
    const size_t length = type.copy(context->contentType, sizeof context->contentType - 1);
    context->contentType[length] = '\0';
}

// Copies the type word of a Content-Type value at p into contentType (cut
// to 63 bytes, NUL-terminated): it runs to the first ";", blank or line
// end, or to end. Returns where it ended.
uint8_t *takeTypeWord(ReaderContext *context, uint8_t *p, const uint8_t *end);

// The transfer encoding the value at p names: the first keyword of the
// table (7bit, 8bit, quoted-printable, base64) that stands at p with at
// least one more byte before end; ENC_NONE for anything else.
int32_t transferEncodingAt(const uint8_t *p, const uint8_t *end);

// The charset parameter's place after a Content-Type field's type word.
struct CharsetMarker {
    uint8_t *marker;   // the first lowercase "ch", or null
    uint8_t *lineEnd;  // the end of the last line searched
};

// Searches from `from` (inside the field's line, after its type word) for
// the first lowercase "ch" on the rest of the line; when there is none,
// on the line that follows only if it is a folded continuation line (a
// following field or the empty line that ends the header block is left
// alone). The search is case-sensitive and stops at end.
CharsetMarker findCharsetMarker(uint8_t *from, const uint8_t *end);

// Takes the charset value at marker when the marker begins "charset=" with
// at least one more byte before end, and no charset was taken before in
// the context's life: the value after any double quotes, to a quote, a
// blank, a line end or ";", cut to 63 bytes, into charsetName, and its
// number into charsetId (0 when the table does not list it).
void takeCharset(ReaderContext *context, const uint8_t *marker, const uint8_t *end);

}  // namespace eml::header

#endif  // EMLREADER_STRUCTURE_HEADER_RULES_H
