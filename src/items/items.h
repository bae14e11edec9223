// items.h - the items subsystem's internal operations: the part length
// rule, the message name and date pass, the Date: value parser and the
// three attachment decoders behind the extraction slot.
#ifndef EMLREADER_ITEMS_ITEMS_H
#define EMLREADER_ITEMS_ITEMS_H

#include <cstdint>
#include <string_view>

#include "frame/context.h"

namespace eml {

inline constexpr std::string_view kRootName = "root/";
inline constexpr std::string_view kAttachmentsPrefix = "Attachments/";
inline constexpr std::string_view kFallbackName = "zueml.mail";

// catalogue.cpp: what the flat and the tree catalogue share. The prefix of
// attachment names under the open flags; a name block for the host; the
// root folder's item info.
bool hasRootItem(const ReaderContext *context);
std::string_view attachmentPrefix(const ReaderContext *context);
char *makeName(HostMemory *memory, std::string_view prefix, std::string_view name);
int32_t describeFolder(ItemInfo *info, HostMemory *memory);

// Size of the name buffer the catalogue hands to deriveMessageName; the
// longest name written is 8 characters (of up to four bytes each in the
// tree view, where an ISO-2022-JP name may add ESC ( B), ".mail" and a NUL.
constexpr int32_t kMessageNameSize = 48;
// The name pass's temporary token buffer.
constexpr int32_t kNameTokenBufferSize = 4096;

// catalogue.cpp: works out the part's length from the section table when
// it can (end of its section minus its start, never below 0), stores it in
// the part and returns it; returns the stored value (-1) when it cannot.
int32_t computePartLength(const ReaderContext *context, PartEntry *part);

// message_name.cpp: one pass over a message's header, the top-level one
// from offset 0 (end -1: to its empty line) or an attached message's from
// its start to its end. Fills name (at least kMessageNameSize bytes) with
// the message's file name, and hands the Date: value's calendar time to
// the host's convertTime with date.
int32_t deriveMessageName(ReaderContext *context, char *name, void *date, int32_t start = 0, int32_t end = -1);

// message_date.cpp: parses a Date: value, from the first byte after the
// label up to end (exclusive; the value stops earlier at a line end that
// is not folded). Returns true and the seconds since 1970-01-01 00:00 UTC
// when the value gives a date that fits a signed 32-bit calendar time.
bool parseDateValue(const uint8_t *value, const uint8_t *end, int32_t *calendarTime);

// extract.cpp: each positions the input at the part, decodes at most its
// length of bytes into output in chunks of at most 4096 bytes and sets
// output's byteCount. STATUS_OK, or STATUS_FAILED when the input cannot be
// positioned (or, for the first two, its first block cannot be read).
// x-uuencode reads the part twice and writes it as it stands when Python
// would (codec/uuencode.h).
enum class Decoding : uint8_t { Raw, Base64, QuotedPrintable, Uuencode };
// asPython: the decoding Python's email package gives (the tree view).
int32_t extractBase64(ReaderContext *context, HostStream *output, const PartEntry *part, bool dropCr, bool asPython);
int32_t extractQuotedPrintable(ReaderContext *context, HostStream *output, const PartEntry *part, bool asPython);
int32_t extractUuencode(ReaderContext *context, HostStream *output, const PartEntry *part);
int32_t extractRaw(ReaderContext *context, HostStream *output, const PartEntry *part);

}  // namespace eml

#endif  // EMLREADER_ITEMS_ITEMS_H
