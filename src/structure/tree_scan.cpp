// tree_scan.cpp - the structure scan of the tree view: one pass over the
// whole message in raw 4096-byte blocks, reading it as Python's email
// package (feedparser, policy default) does, into the records of tree.h.
//
// Lines end at LF, CR LF or CR. A header block is read line by line: a
// field, a continuation (a line that begins with a blank), a "From " line,
// or the empty line that ends it; any other line ends it too and is the
// first line of the content. Content-Type, Content-Disposition,
// Content-Transfer-Encoding and Content-ID (the first of each) are kept
// whole, up to 64 KiB each, and read by mime_params at the header's end.
//
// In content, a delimiter is a line of "--" and the boundary of an open
// multipart, an optional "--", then only blanks. Lines that begin with "-"
// are the only candidates: the search for them is a memchr, and each is
// matched against the open boundaries as it comes (a candidate line may run
// across any number of blocks). The innermost multipart that matches takes
// the line; an enclosing one closes every multipart inside it. The open
// multiparts and attached messages are a stack of frames in the host's
// memory; nothing recurses on the C stack.
//
// Every state that a line or a line end can leave across a block end (a
// header line, a collected value, a candidate delimiter, a CR whose LF may
// follow) is carried in the scan's state, so no result depends on where a
// block ends.
#include <cstring>
#include <string_view>

#include "structure/mime_params.h"
#include "structure/structure.h"
#include "structure/text.h"
#include "structure/tree.h"

namespace eml {

namespace {

constexpr uint32_t kFieldLimit = 64 * 1024;
// A header line that begins with "-" is kept this far: any delimiter line
// of a boundary within the field limit fits, with its "--" and a blank.
constexpr uint32_t kDashLineLimit = kFieldLimit + 8;
constexpr int32_t kFirstRecords = 16;
// Media types are compared this far (the longest the extension table knows is 73 bytes).
constexpr size_t kMediaTypeRoom = 128;

// ---- Media types -----------------------------------------------------------

struct TypeName {
    std::string_view type;
    std::string_view extension;
};

// The extensions of unnamed parts, by media type. Index 0 is the default.
constexpr TypeName kExtensions[] = {
    {"", ".bin"},
    {"text/plain", ".txt"},
    {"text/html", ".html"},
    {"text/calendar", ".ics"},
    {"text/csv", ".csv"},
    {"text/xml", ".xml"},
    {"text/rfc822-headers", ".txt"},
    {"text/", ".txt"},  // any other text type
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/bmp", ".bmp"},
    {"image/tiff", ".tif"},
    {"image/webp", ".webp"},
    {"image/svg+xml", ".svg"},
    {"application/pdf", ".pdf"},
    {"application/zip", ".zip"},
    {"application/gzip", ".gz"},
    {"application/json", ".json"},
    {"application/xml", ".xml"},
    {"application/rtf", ".rtf"},
    {"application/msword", ".doc"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
    {"application/pgp-signature", ".asc"},
    {"application/pgp-encrypted", ".pgp"},
    {"application/pkcs7-signature", ".p7s"},
    {"application/x-pkcs7-signature", ".p7s"},
    {"application/pkcs7-mime", ".p7m"},
    {"application/ics", ".ics"},
    {"audio/mpeg", ".mp3"},
    {"audio/wav", ".wav"},
    {"video/mp4", ".mp4"},
    {"message/rfc822", ".eml"},
    {"message/global", ".eml"},
    {"message/delivery-status", ".txt"},
    {"message/disposition-notification", ".txt"},
};
static_assert(sizeof kExtensions / sizeof kExtensions[0] < 256);

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

uint8_t extensionOf(std::string_view type) {
    uint8_t found = 0;
    for (size_t i = 1; i < sizeof kExtensions / sizeof kExtensions[0]; ++i) {
        const std::string_view entry = kExtensions[i].type;
        if (entry.back() == '/' ? startsWith(type, entry) && found == 0 : type == entry) {
            found = static_cast<uint8_t>(i);
            if (entry.back() != '/') break;
        }
    }
    return found;
}

uint8_t typeOf(std::string_view type) {
    if (type == "text/plain") return TYPE_TEXT_PLAIN;
    if (type == "text/html") return TYPE_TEXT_HTML;
    if (startsWith(type, "text/")) return TYPE_TEXT_OTHER;
    if (type == "message/rfc822" || type == "message/global") return TYPE_MESSAGE;
    if (!startsWith(type, "multipart/")) return TYPE_OTHER;
    const std::string_view subtype = type.substr(10);
    if (subtype == "alternative") return TYPE_MULTIPART_ALTERNATIVE;
    if (subtype == "related") return TYPE_MULTIPART_RELATED;
    if (subtype == "signed" || subtype == "encrypted") return TYPE_MULTIPART_FIRST;
    if (subtype == "digest") return TYPE_MULTIPART_DIGEST;
    return TYPE_MULTIPART_MIXED;
}

bool isMultipartType(uint8_t type) { return type >= TYPE_MULTIPART_MIXED && type <= TYPE_MULTIPART_DIGEST; }

// ---- Header fields ---------------------------------------------------------

enum Field : int8_t { FIELD_NONE = -1, FIELD_TYPE, FIELD_DISPOSITION, FIELD_ENCODING, FIELD_ID, kFieldCount };

constexpr std::string_view kFieldNames[kFieldCount] = {"content-type", "content-disposition",
                                                       "content-transfer-encoding", "content-id"};
constexpr size_t kLongestFieldName = 25;

// Bytes of a field name: printable ASCII but the colon (feedparser's headerRE).
constexpr bool isNameByte(uint8_t c) { return c >= 0x21 && c <= 0x7e && c != ':'; }
// The longest name that can be one of them, and one byte to tell longer ones.
constexpr uint32_t kNameRoom = kLongestFieldName + 1;

// ---- Delimiter candidates --------------------------------------------------

// Where a candidate line stands after a multipart's "--" and boundary.
enum Suffix : uint8_t {
    SUFFIX_BOUNDARY,      // the boundary, nothing after it yet
    SUFFIX_DASH,          // one "-"
    SUFFIX_CLOSE,         // "--": the closing delimiter
    SUFFIX_BLANKS,        // blanks after the boundary
    SUFFIX_CLOSE_BLANKS,  // blanks after the closing "--"
    SUFFIX_DEAD,
};

Suffix nextSuffix(uint8_t state, uint8_t c) {
    const bool blank = text::isBlank(c);
    switch (state) {
    case SUFFIX_BOUNDARY: return c == '-' ? SUFFIX_DASH : blank ? SUFFIX_BLANKS : SUFFIX_DEAD;
    case SUFFIX_DASH: return c == '-' ? SUFFIX_CLOSE : SUFFIX_DEAD;
    case SUFFIX_CLOSE:
    case SUFFIX_CLOSE_BLANKS: return blank ? SUFFIX_CLOSE_BLANKS : SUFFIX_DEAD;
    case SUFFIX_BLANKS: return blank ? SUFFIX_BLANKS : SUFFIX_DEAD;
    default: return SUFFIX_DEAD;
    }
}

struct Candidate {
    bool active;
    int64_t lineStart;   // the delimiter's offset if it is one
    uint32_t eolBefore;  // bytes of the line end before it
    uint64_t position;   // bytes of the line taken so far
    uint64_t alive;      // frames whose boundary the line still matches
    uint8_t suffix[kTreeDepth];
};

enum Fed : uint8_t { FED_GOING, FED_DEAD, FED_EOL };

// ---- Frames ----------------------------------------------------------------

enum FrameState : uint8_t {
    FRAME_PREAMBLE,  // before the first delimiter
    FRAME_PARTS,     // a part is open
    FRAME_EPILOGUE,  // after the closing delimiter (or a preamble closed: the multipart is a leaf)
    FRAME_MESSAGE,   // an attached message
};

struct Frame {
    int32_t record;
    int32_t children;
    uint32_t boundary;  // offset in the boundary area; the boundary, then a related start value
    uint32_t boundaryLength;
    uint32_t startLength;
    uint8_t state;
    bool hasStart;
    bool rootFound;
};

enum Mode : uint8_t { MODE_HEADER, MODE_HEADER_END_CR, MODE_BODY };
enum Phase : uint8_t { PHASE_LINE_START, PHASE_NAME, PHASE_DASH, PHASE_VALUE, PHASE_SKIP };
enum Ending : uint8_t { END_EMPTY_LINE, END_BODY_LINE, END_DELIMITER, END_DATA };
enum NameState : uint8_t { NAME_READING, NAME_FIELD, NAME_INVALID };

struct Scan {
    ReaderContext *context;
    TreeState *tree;
    bool failed;  // the host's memory ran out

    Frame frames[kTreeDepth];
    int32_t depth;
    uint64_t activeMask;  // frames whose boundary can end a line here
    ByteArea boundaries;

    int32_t current;  // the record whose header or leaf content is read, -1
    uint8_t mode;
    uint8_t phase;
    bool afterCr;      // the last line ended with CR: an LF now belongs to it
    uint32_t lastEol;  // bytes of the last line end in a header
    int64_t lineStart;
    int32_t headerLines;
    int64_t fromLine;  // a "From " line that is the header's last line so far, -1

    // The header's fields.
    ByteArea fields;
    uint32_t fieldOffset[kFieldCount];
    uint32_t fieldLength[kFieldCount];
    bool fieldPresent[kFieldCount];
    int8_t openField;  // the collected field continuation lines go to
    uint8_t name[kNameRoom];
    uint32_t nameLength;

    // A header line that begins with "-".
    ByteArea dashLine;
    bool dashOverflow;  // bytes past the limit that are not blanks
    bool dashBlankTail;
    uint8_t dashName;  // NameState of the line

    Candidate candidate;

    // The media type of the part described last, and what it gave.
    char lastType[kMediaTypeRoom];
    size_t lastTypeLength;
    uint8_t lastTypeClass;
    uint8_t lastExtension;

    const uint8_t *block;
    int64_t blockOffset;
    uint8_t tail[2];  // the last two bytes before the block
    uint32_t tailLength;
    bool eolKnown;
};

int64_t offsetAt(const Scan &s, const uint8_t *p) { return s.blockOffset + (p - s.block); }

// The byte back bytes before p (1 = the one right before), 0 when none.
uint8_t byteBefore(const Scan &s, const uint8_t *p, uint32_t back) {
    const auto inBlock = static_cast<uint32_t>(p - s.block);
    if (back <= inBlock) return p[-static_cast<ptrdiff_t>(back)];
    const uint32_t fromTail = back - inBlock;
    return fromTail <= s.tailLength ? s.tail[s.tailLength - fromTail] : 0;
}

uint32_t lineEndBefore(const Scan &s, const uint8_t *p) {
    const uint8_t last = byteBefore(s, p, 1);
    if (last == '\n') return byteBefore(s, p, 2) == '\r' ? 2 : 1;
    return last == '\r' ? 1 : 0;
}

TreeRecord &record(Scan &s, int32_t index) { return s.tree->records[index]; }

const uint8_t *findLineEnd(const uint8_t *p, const uint8_t *end) {
    const auto *lf = static_cast<const uint8_t *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const uint8_t *limit = lf ? lf : end;
    const auto *cr = static_cast<const uint8_t *>(std::memchr(p, '\r', static_cast<size_t>(limit - p)));
    return cr ? cr : limit;
}

bool append(Scan &s, ByteArea &area, const uint8_t *bytes, size_t count) {
    if (count == 0) return true;
    if (!reserveBytes(s.context, &area, count)) {
        s.failed = true;
        return false;
    }
    std::memcpy(area.data + area.length, bytes, count);
    area.length += static_cast<uint32_t>(count);
    return true;
}

// ---- Records ---------------------------------------------------------------

int32_t newRecord(Scan &s, int32_t parent, int32_t ordinal) {
    TreeState *tree = s.tree;
    if (tree->recordCount == tree->recordCapacity) {
        const int64_t capacity = tree->recordCapacity < kFirstRecords
                                     ? kFirstRecords
                                     : int64_t{tree->recordCapacity} + tree->recordCapacity / 2;
        if (capacity > INT32_MAX || static_cast<uint64_t>(capacity) > SIZE_MAX / sizeof(TreeRecord)) {
            s.failed = true;
            return -1;
        }
        void *grown = reallocOwn(s.context, tree->records, static_cast<size_t>(capacity) * sizeof(TreeRecord));
        if (!grown) {
            s.failed = true;
            return -1;
        }
        tree->records = static_cast<TreeRecord *>(grown);
        tree->recordCapacity = static_cast<int32_t>(capacity);
    }
    const int32_t index = tree->recordCount++;
    TreeRecord &r = tree->records[index];
    std::memset(&r, 0, sizeof r);
    r.contentEnd = -1;
    r.parent = parent;
    r.ordinal = ordinal;
    r.item = -1;
    r.kind = TREE_LEAF;
    r.type = TYPE_TEXT_PLAIN;
    return index;
}

// A new entity whose header begins at the next line: record 0, a part of
// the innermost multipart, or the message inside an attached message.
void openEntity(Scan &s) {
    int32_t parent = -1, ordinal = 0;
    if (s.depth > 0) {
        Frame &frame = s.frames[s.depth - 1];
        parent = frame.record;
        ordinal = ++frame.children;
    }
    s.current = newRecord(s, parent, ordinal);
    s.mode = MODE_HEADER;
    s.phase = PHASE_LINE_START;
    s.headerLines = 0;
    s.fromLine = -1;
    s.openField = FIELD_NONE;
    s.fields.length = 0;
    for (bool &present : s.fieldPresent) present = false;
}

// A part opened after a separator whose first line is another delimiter of
// the same multipart: feedparser passes over such lines.
void dropEntity(Scan &s) {
    s.tree->recordCount -= 1;
    s.frames[s.depth - 1].children -= 1;
    s.current = -1;
}

mime::FieldValue fieldValue(const Scan &s, Field field) {
    if (!s.fieldPresent[field]) return {};
    return mime::fieldValue(s.fields.data + s.fieldOffset[field], s.fieldLength[field]);
}

// Whether one of the first frames of the stack is a multipart: a part
// inside one loses its last line end at the end of the data.
bool hasMultipartAncestor(const Scan &s, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        if (s.frames[i].state != FRAME_MESSAGE) return true;
    }
    return false;
}

void updateActiveMask(Scan &s) {
    uint64_t mask = 0;
    for (int32_t i = 0; i < s.depth; ++i) {
        const uint8_t state = s.frames[i].state;
        if (state == FRAME_PREAMBLE || state == FRAME_PARTS) mask |= uint64_t{1} << i;
    }
    s.activeMask = mask;
}

// A multipart whose first delimiter never came is a leaf: its preamble is
// its content, line end and all.
void makeLeaf(TreeRecord &r, int64_t end) {
    r.kind = TREE_LEAF;
    r.type = TYPE_TEXT_PLAIN;
    r.extension = extensionOf("text/plain");
    r.flags |= TREE_UNSTRIPPED;
    r.contentEnd = static_cast<int32_t>(end);
}

// Ends a record's content at a delimiter line at d (after a line end of
// eol bytes) or the end of the data. The line end before a delimiter
// belongs to the delimiter; at the end of the data, a part of a multipart
// loses its last line end too, as feedparser strips it.
void closeRecord(Scan &s, int32_t index, int64_t d, uint32_t eol, bool preamble, int32_t framesBelow) {
    TreeRecord &r = record(s, index);
    r.subtreeEnd = s.tree->recordCount;
    if (r.contentEnd >= 0) return;  // a multipart already closed as a leaf
    if (preamble) {
        makeLeaf(r, d);
        return;
    }
    if (r.flags & TREE_UNSTRIPPED) eol = 0;
    if (eol > 0 && framesBelow >= 0 && !hasMultipartAncestor(s, framesBelow)) eol = 0;
    const int64_t end = d - eol;
    r.contentEnd = static_cast<int32_t>(end > r.contentStart ? end : r.contentStart);
}

// Closes the current entity and every frame above level (-1: all) at d.
// framesBelow is passed only for the end of the data (-1 otherwise).
void closeAbove(Scan &s, int32_t level, int64_t d, uint32_t eol, bool atEnd) {
    if (s.current >= 0) closeRecord(s, s.current, d, eol, false, atEnd ? s.depth : -1);
    s.current = -1;
    while (s.depth - 1 > level) {
        Frame &frame = s.frames[s.depth - 1];
        closeRecord(s, frame.record, d, eol, frame.state == FRAME_PREAMBLE, atEnd ? s.depth - 1 : -1);
        s.boundaries.length = frame.boundary;
        s.depth -= 1;
    }
    updateActiveMask(s);
}

// ---- The end of a header ----------------------------------------------------

// Surrounding blanks, line ends and angle brackets off, for comparing a
// Content-ID with a start parameter. (Python compares the field as written
// with the unquoted parameter, which loses its brackets, so the usual form
// never matches there; mail programs match it.)
std::string_view bareId(const uint8_t *bytes, size_t length) {
    auto isSpace = [](uint8_t c) { return text::isBlank(c) || text::isLineByte(c); };
    const uint8_t *p = bytes, *end = bytes + length;
    while (p < end && isSpace(*p)) ++p;
    while (end > p && isSpace(end[-1])) --end;
    if (end - p >= 2 && *p == '<' && end[-1] == '>') {
        ++p;
        --end;
    }
    return {reinterpret_cast<const char *>(p), static_cast<size_t>(end - p)};
}

// The parameter is there and its value is word, in any case.
bool paramIs(mime::FieldValue type, std::string_view name, std::string_view word) {
    uint8_t value[8];
    const mime::ParamValue param = mime::findParam(type, name, value, sizeof value);
    return param.found && param.length == word.size() && text::equalsNoCase(value, word);
}

void takeName(Scan &s, TreeRecord &r, mime::FieldValue disposition, mime::FieldValue type) {
    ByteArea &names = s.tree->names;
    mime::ItemName name = mime::itemName(disposition, type, names.data + names.length, names.capacity - names.length);
    if (!name.found || name.length == 0) return;
    if (name.length > names.capacity - names.length) {
        if (name.length > kFieldLimit * 2 || !reserveBytes(s.context, &names, name.length)) {
            s.failed = name.length <= kFieldLimit * 2;
            return;
        }
        name = mime::itemName(disposition, type, names.data + names.length, names.capacity - names.length);
    }
    r.flags |= TREE_NAMED | (name.encodedWord ? TREE_ENCODED_NAME : 0);
    r.nameOffset = names.length;
    r.nameLength = static_cast<uint32_t>(name.length);
    names.length += static_cast<uint32_t>(name.length);
}

// The media type, transfer coding, disposition, charset and name of the
// current record, from its fields.
void describe(Scan &s, TreeRecord &r, int32_t parentFrame) {
    const mime::FieldValue type = fieldValue(s, FIELD_TYPE);
    const mime::FieldValue disposition = fieldValue(s, FIELD_DISPOSITION);
    const bool inDigest = parentFrame >= 0 && record(s, s.frames[parentFrame].record).type == TYPE_MULTIPART_DIGEST;
    char text[kMediaTypeRoom];
    size_t length = mime::mediaType(type, inDigest ? "message/rfc822" : "text/plain", text, sizeof text);
    if (length > sizeof text) length = sizeof text;
    const std::string_view media(text, length);
    // Parts of one message tend to share their type: the last one's
    // classes are kept.
    if (media != std::string_view(s.lastType, s.lastTypeLength)) {
        std::memcpy(s.lastType, text, length);
        s.lastTypeLength = length;
        s.lastTypeClass = typeOf(media);
        s.lastExtension = extensionOf(media);
    }
    r.type = s.lastTypeClass;
    r.extension = s.lastExtension;
    r.coding = static_cast<uint8_t>(mime::transferCoding(fieldValue(s, FIELD_ENCODING)));
    r.disposition = static_cast<uint8_t>(mime::dispositionType(disposition));
    if (r.type <= TYPE_TEXT_OTHER) {
        char charset[mime::kParamCharsetSize];
        const mime::ParamValue param = mime::charsetParam(type, charset, sizeof charset);
        if (param.found) r.format |= FORMAT_CHARSET_NAMED;
        if (param.found && param.length < sizeof charset) {
            r.charset = static_cast<uint8_t>(charsetFromName(charset, static_cast<int32_t>(param.length)));
        }
        if (r.type == TYPE_TEXT_PLAIN && paramIs(type, "format", "flowed")) {
            r.format |= FORMAT_FLOWED;
            if (paramIs(type, "delsp", "yes")) r.format |= FORMAT_DELSP;
        }
    }
    takeName(s, r, disposition, type);

    if (parentFrame >= 0 && s.fieldPresent[FIELD_ID]) {
        Frame &frame = s.frames[parentFrame];
        const std::string_view start(
            reinterpret_cast<const char *>(s.boundaries.data) + frame.boundary + frame.boundaryLength,
            frame.startLength);
        if (frame.hasStart && !frame.rootFound &&
            bareId(s.fields.data + s.fieldOffset[FIELD_ID], s.fieldLength[FIELD_ID]) ==
                bareId(reinterpret_cast<const uint8_t *>(start.data()), start.size())) {
            frame.rootFound = true;
            r.flags |= TREE_RELATED_ROOT;
        }
    }
}

// A multipart's frame, with its boundary (and a related one's start
// parameter) at the top of the boundary area. False when there is no
// boundary or no room.
bool pushMultipart(Scan &s, int32_t index, mime::FieldValue type) {
    ByteArea &area = s.boundaries;
    const uint32_t base = area.length;
    mime::ParamValue boundary = mime::boundaryParam(type, area.data + base, area.capacity - base);
    if (!boundary.found) return false;
    if (boundary.length > area.capacity - base) {
        if (!reserveBytes(s.context, &area, boundary.length)) {
            s.failed = true;
            return false;
        }
        boundary = mime::boundaryParam(type, area.data + base, area.capacity - base);
    }
    Frame &frame = s.frames[s.depth];
    frame = Frame{};
    frame.record = index;
    frame.boundary = base;
    frame.boundaryLength = static_cast<uint32_t>(boundary.length);
    frame.state = FRAME_PREAMBLE;
    area.length = base + frame.boundaryLength;
    if (record(s, index).type == TYPE_MULTIPART_RELATED) {
        mime::ParamValue start = mime::findParam(type, "start", area.data + area.length, area.capacity - area.length);
        if (start.found && start.length <= kFieldLimit) {
            if (start.length > area.capacity - area.length) {
                if (!reserveBytes(s.context, &area, start.length)) {
                    s.failed = true;
                    return false;
                }
                start = mime::findParam(type, "start", area.data + area.length, area.capacity - area.length);
            }
            frame.hasStart = true;
            frame.startLength = static_cast<uint32_t>(start.length);
            area.length += frame.startLength;
        }
    }
    s.depth += 1;
    updateActiveMask(s);
    return true;
}

// The current record's header ended; its content begins at start. A
// multipart opens a frame, an attached message opens one and the message
// inside it, anything else is a leaf whose content is read in body mode.
void endHeader(Scan &s, int64_t start, Ending ending) {
    for (;;) {
        if (s.fromLine >= 0) start = s.fromLine;  // feedparser puts a last "From " line back
        const int32_t index = s.current;
        const int32_t parentFrame = s.depth - 1;
        record(s, index).contentStart = static_cast<int32_t>(start);
        describe(s, record(s, index), parentFrame);
        TreeRecord &r = record(s, index);
        s.mode = MODE_BODY;
        if (isMultipartType(r.type)) {
            if (s.depth < kTreeDepth && pushMultipart(s, index, fieldValue(s, FIELD_TYPE))) {
                r.kind = TREE_MULTIPART;
                s.current = -1;
                return;
            }
            // Without a usable boundary (or too deep) the multipart is text.
            const bool noBoundary = s.depth < kTreeDepth;
            r.type = TYPE_TEXT_PLAIN;
            r.extension = extensionOf("text/plain");
            if (noBoundary) r.flags |= TREE_UNSTRIPPED;
            return;
        }
        if (r.type != TYPE_MESSAGE || r.coding != CODING_IDENTITY || s.depth >= kTreeDepth) return;
        r.kind = TREE_MESSAGE;
        Frame &frame = s.frames[s.depth];
        frame = Frame{};
        frame.record = index;
        frame.boundary = s.boundaries.length;
        frame.state = FRAME_MESSAGE;
        s.depth += 1;
        updateActiveMask(s);
        openEntity(s);
        if (s.failed || ending == END_EMPTY_LINE) return;
        // The line that ended the outer header ends the inner one too.
    }
}

// ---- Delimiters -------------------------------------------------------------

void startCandidate(Scan &s, int64_t lineStart, uint32_t eolBefore) {
    Candidate &k = s.candidate;
    k.active = true;
    k.lineStart = lineStart;
    k.eolBefore = eolBefore;
    k.position = 0;
    k.alive = s.activeMask;
    std::memset(k.suffix, SUFFIX_BOUNDARY, sizeof k.suffix);
}

enum LevelStep : uint8_t { LEVEL_ALIVE, LEVEL_DEAD, LEVEL_EOL };

// One frame's boundary against [p, p + length) of the candidate line.
LevelStep feedLevel(Scan &s, int32_t level, const uint8_t *p, size_t length, size_t *eolAt) {
    Candidate &k = s.candidate;
    const Frame &frame = s.frames[level];
    const uint64_t whole = 2 + uint64_t{frame.boundaryLength};
    uint64_t at = k.position;
    size_t i = 0;
    while (at < 2 && i < length) {
        if (p[i] != '-') return LEVEL_DEAD;
        ++i;
        ++at;
    }
    if (at < whole) {
        const size_t n = static_cast<size_t>(whole - at) < length - i ? static_cast<size_t>(whole - at) : length - i;
        if (n > 0 && std::memcmp(p + i, s.boundaries.data + frame.boundary + (at - 2), n) != 0) return LEVEL_DEAD;
        i += n;
        at += n;
        if (at < whole) return LEVEL_ALIVE;
    }
    uint8_t state = k.suffix[level];
    for (; i < length; ++i) {
        const uint8_t c = p[i];
        if (text::isLineByte(c)) {
            k.suffix[level] = state;
            *eolAt = i;
            return LEVEL_EOL;
        }
        state = nextSuffix(state, c);
        if (state == SUFFIX_DEAD) return LEVEL_DEAD;
    }
    k.suffix[level] = state;
    return LEVEL_ALIVE;
}

// Feeds [p, end) to the candidate. FED_EOL: *stop is the line end that
// decides it; FED_DEAD: no boundary matches (nothing of the span counted);
// FED_GOING: the span is taken and the line goes on.
Fed feedCandidate(Scan &s, const uint8_t *p, const uint8_t *end, const uint8_t **stop) {
    Candidate &k = s.candidate;
    const auto length = static_cast<size_t>(end - p);
    size_t eolAt = length;
    bool atEol = false;
    for (uint64_t bits = k.alive; bits != 0; bits &= bits - 1) {
        const auto level = static_cast<int32_t>(__builtin_ctzll(bits));
        const LevelStep step = feedLevel(s, level, p, length, &eolAt);
        if (step == LEVEL_DEAD) k.alive &= ~(uint64_t{1} << level);
        if (step == LEVEL_EOL) atEol = true;
    }
    if (atEol) {
        *stop = p + eolAt;
        k.position += eolAt;
        return FED_EOL;
    }
    *stop = p;
    if (k.alive == 0) return FED_DEAD;
    k.position += length;
    *stop = end;
    return FED_GOING;
}

// Whether the finished candidate line is a delimiter of frame level;
// *close says whether it is the closing one.
bool delimits(const Scan &s, int32_t level, bool *close) {
    const Candidate &k = s.candidate;
    if (!(k.alive >> level & 1) || k.position < 2 + uint64_t{s.frames[level].boundaryLength}) return false;
    const uint8_t state = k.suffix[level];
    *close = state == SUFFIX_CLOSE || state == SUFFIX_CLOSE_BLANKS;
    return *close || state == SUFFIX_BOUNDARY || state == SUFFIX_BLANKS;
}

// The first line of a part right after a separator: the part has not begun.
bool partNotBegun(const Scan &s) {
    return s.mode == MODE_HEADER && s.headerLines == 0 && s.current >= 0 && s.depth > 0 &&
           s.frames[s.depth - 1].state == FRAME_PARTS;
}

// The frame whose delimiter the finished candidate line is, or -1. The
// innermost one whose part is open takes the line; the innermost
// multipart's own boundary comes after every enclosing one while it is
// in its preamble or between parts (feedparser tests the line against
// the enclosing boundaries first there).
int32_t decideCandidate(Scan &s, bool *close) {
    s.candidate.active = false;
    const int32_t top = s.depth - 1;
    const bool ownLast = top >= 0 && (s.frames[top].state == FRAME_PREAMBLE || partNotBegun(s));
    for (int32_t level = ownLast ? top - 1 : top; level >= 0; --level) {
        if (delimits(s, level, close)) return level;
    }
    return ownLast && delimits(s, top, close) ? top : -1;
}

// A delimiter line of frame level at d. The caller then takes its line end.
void takeDelimiter(Scan &s, int32_t level, bool close, int64_t d, uint32_t eol) {
    Frame &frame = s.frames[level];
    if (s.depth - 1 == level && partNotBegun(s)) {
        // Right after a separator: the part has not begun.
        dropEntity(s);
    } else {
        if (s.mode == MODE_HEADER) endHeader(s, d, END_DELIMITER);
        closeAbove(s, level, d, eol, false);
        if (frame.state == FRAME_PREAMBLE && close) {
            makeLeaf(record(s, frame.record), d);
            frame.state = FRAME_EPILOGUE;
        } else {
            frame.state = close ? FRAME_EPILOGUE : FRAME_PARTS;
        }
        updateActiveMask(s);
    }
    if (frame.state == FRAME_PARTS) {
        openEntity(s);
    } else {
        s.mode = MODE_BODY;
    }
}

// The candidate line ended at the line end at p (null: at the end of the
// data). Returns where the scan goes on.
const uint8_t *decideLine(Scan &s, const uint8_t *p) {
    bool close = false;
    const int32_t level = decideCandidate(s, &close);
    if (level < 0) return p;
    takeDelimiter(s, level, close, s.candidate.lineStart, s.candidate.eolBefore);
    if (!p) return p;
    s.afterCr = *p == '\r';
    s.lastEol = 1;
    return p + 1;
}

// ---- Header lines -----------------------------------------------------------

const uint8_t *endLine(Scan &s, const uint8_t *e) {
    s.afterCr = *e == '\r';
    s.lastEol = 1;
    s.headerLines += 1;
    s.phase = PHASE_LINE_START;
    return e + 1;
}

void openField(Scan &s, Field field) {
    s.openField = field;
    s.fieldPresent[field] = true;
    s.fieldOffset[field] = s.fields.length;
    s.fieldLength[field] = 0;
}

void appendField(Scan &s, const uint8_t *bytes, size_t count) {
    const int8_t field = s.openField;
    const uint32_t room = kFieldLimit - s.fieldLength[field];
    if (count > room) count = room;  // the rest of a longer field is not kept
    if (append(s, s.fields, bytes, count)) s.fieldLength[field] += static_cast<uint32_t>(count);
}

Field fieldNamed(const Scan &s) {
    for (int8_t i = 0; i < kFieldCount; ++i) {
        const std::string_view name = kFieldNames[i];
        if (name.size() != s.nameLength) continue;
        // Name bytes are printable ASCII: OR 0x20 lowers a letter and
        // leaves "-" alone, and no other such byte becomes a letter or "-".
        size_t j = 0;
        for (; j + 8 <= name.size(); j += 8) {
            uint64_t word = 0, wanted = 0;
            std::memcpy(&word, s.name + j, 8);
            std::memcpy(&wanted, name.data() + j, 8);
            if ((word | 0x2020202020202020u) != wanted) return FIELD_NONE;
        }
        while (j < name.size() && (s.name[j] | 0x20) == static_cast<uint8_t>(name[j])) ++j;
        return j == name.size() ? static_cast<Field>(i) : FIELD_NONE;
    }
    return FIELD_NONE;
}

const uint8_t *readName(Scan &s, const uint8_t *p, const uint8_t *end) {
    const uint8_t *q = p;
    while (q < end && isNameByte(*q)) ++q;
    const auto count = static_cast<uint32_t>(q - p);
    if (s.nameLength < sizeof s.name) {
        const uint32_t room = static_cast<uint32_t>(sizeof s.name) - s.nameLength;
        std::memcpy(s.name + s.nameLength, p, count < room ? count : room);
    }
    // Past the longest field name kept, the length only says "longer".
    s.nameLength = count < sizeof s.name - s.nameLength ? s.nameLength + count : static_cast<uint32_t>(sizeof s.name);
    if (q == end) return end;
    if (*q == ':') {
        const Field field = fieldNamed(s);
        if (field != FIELD_NONE && !s.fieldPresent[field]) {
            openField(s, field);
            s.phase = PHASE_VALUE;
        } else {
            s.phase = PHASE_SKIP;
        }
        return q + 1;
    }
    if (*q == ' ' && s.nameLength == 4 && std::memcmp(s.name, "From", 4) == 0) {
        // An envelope line: the first one is the mbox separator, a later
        // one is passed over (and the body begins there if it is last).
        if (s.headerLines > 0) s.fromLine = s.lineStart;
        s.phase = PHASE_SKIP;
        return q + 1;
    }
    endHeader(s, s.lineStart, END_BODY_LINE);
    return q;
}

// Runs the candidate over the kept dash line; true when it is a delimiter
// (then taken, with the scan at the line end at e, null at the data's end).
bool dashLineDelimits(Scan &s, const uint8_t *e, const uint8_t **resume) {
    if (s.activeMask == 0 || s.dashOverflow) return false;
    startCandidate(s, s.lineStart, s.lastEol);
    const uint8_t *stop = nullptr;
    const uint8_t *data = s.dashLine.data;
    Fed fed = feedCandidate(s, data, data + s.dashLine.length, &stop);
    if (fed == FED_GOING && s.dashBlankTail) {
        static const uint8_t kBlank = ' ';
        fed = feedCandidate(s, &kBlank, &kBlank + 1, &stop);
    }
    if (fed == FED_DEAD) {
        s.candidate.active = false;
        return false;
    }
    bool close = false;
    const int32_t level = decideCandidate(s, &close);
    if (level < 0) return false;
    takeDelimiter(s, level, close, s.lineStart, s.lastEol);
    *resume = e;
    if (e) {
        s.afterCr = *e == '\r';
        s.lastEol = 1;
        *resume = e + 1;
    }
    return true;
}

// A header line that begins with "-", whole: an enclosing delimiter, a
// field, or the first line of the content (which may be the first
// delimiter of the multipart whose header it ends). e is its line end,
// null at the end of the data.
const uint8_t *finishDashLine(Scan &s, const uint8_t *e) {
    const uint8_t *resume = nullptr;
    if (dashLineDelimits(s, e, &resume)) return resume;
    if (s.dashName == NAME_FIELD) {
        if (!e) return nullptr;
        return endLine(s, e);
    }
    endHeader(s, s.lineStart, END_BODY_LINE);
    if (dashLineDelimits(s, e, &resume)) return resume;
    return e;
}

const uint8_t *readDashLine(Scan &s, const uint8_t *p, const uint8_t *end) {
    const uint8_t *e = findLineEnd(p, end);
    if (s.dashName == NAME_READING) {
        for (const uint8_t *q = p; q < e; ++q) {
            if (*q == ':') {
                s.dashName = NAME_FIELD;
                break;
            }
            if (!isNameByte(*q)) {
                s.dashName = NAME_INVALID;
                break;
            }
        }
    }
    const auto length = static_cast<uint32_t>(e - p);
    const uint32_t room = kDashLineLimit - s.dashLine.length;
    append(s, s.dashLine, p, length < room ? length : room);
    for (const uint8_t *q = p + (length < room ? length : room); q < e; ++q) {
        if (text::isBlank(*q)) {
            s.dashBlankTail = true;
        } else {
            s.dashOverflow = true;
        }
    }
    if (e == end) return end;
    return finishDashLine(s, e);
}

const uint8_t *startLine(Scan &s, const uint8_t *p) {
    if (s.afterCr) {
        s.afterCr = false;
        if (*p == '\n') {
            s.lastEol = 2;
            return p + 1;
        }
    }
    s.lineStart = offsetAt(s, p);
    const uint8_t c = *p;
    if (c == '\r') {
        s.mode = MODE_HEADER_END_CR;
        return p + 1;
    }
    if (c == '\n') {
        endHeader(s, s.lineStart + 1, END_EMPTY_LINE);
        s.afterCr = false;
        s.lastEol = 1;
        return p + 1;
    }
    s.fromLine = -1;
    if (text::isBlank(c)) {
        // A continuation line belongs to the field above it, if any.
        if (s.openField != FIELD_NONE) {
            static const uint8_t kLineEnd = '\n';
            appendField(s, &kLineEnd, 1);
            s.phase = PHASE_VALUE;
        } else {
            s.phase = PHASE_SKIP;
        }
        return p;
    }
    s.openField = FIELD_NONE;
    s.nameLength = 0;
    if (c == '-') {
        s.phase = PHASE_DASH;
        s.dashLine.length = 0;
        s.dashOverflow = false;
        s.dashBlankTail = false;
        s.dashName = NAME_READING;
        return p;
    }
    s.phase = PHASE_NAME;
    return p;
}

const uint8_t *headerStep(Scan &s, const uint8_t *p, const uint8_t *end) {
    switch (s.phase) {
    case PHASE_LINE_START: return startLine(s, p);
    case PHASE_NAME: return readName(s, p, end);
    case PHASE_DASH: return readDashLine(s, p, end);
    default: break;
    }
    const uint8_t *e = findLineEnd(p, end);
    if (s.phase == PHASE_VALUE) appendField(s, p, static_cast<size_t>(e - p));
    if (e == end) return end;
    return endLine(s, e);
}

// ---- Content ----------------------------------------------------------------

const uint8_t *bodyStep(Scan &s, const uint8_t *p, const uint8_t *end) {
    if (s.candidate.active) {
        const uint8_t *stop = nullptr;
        const Fed fed = feedCandidate(s, p, end, &stop);
        if (fed == FED_GOING) return end;
        if (fed == FED_DEAD) {
            s.candidate.active = false;
            return p;
        }
        return decideLine(s, stop);
    }
    if (s.activeMask == 0) return end;
    while (p < end) {
        const auto *dash = static_cast<const uint8_t *>(std::memchr(p, '-', static_cast<size_t>(end - p)));
        if (!dash) return end;
        p = dash + 1;
        const uint8_t before = byteBefore(s, dash, 1);
        if (!(before == '\n' || before == '\r' || offsetAt(s, dash) == 0)) continue;
        if (p < end && *p != '-') continue;
        startCandidate(s, offsetAt(s, dash), lineEndBefore(s, dash));
        const uint8_t *stop = nullptr;
        const Fed fed = feedCandidate(s, dash, end, &stop);
        if (fed == FED_GOING) return end;
        if (fed == FED_DEAD) {
            s.candidate.active = false;
            continue;
        }
        return decideLine(s, stop);
    }
    return end;
}

void scanBlock(Scan &s, const uint8_t *p, const uint8_t *end) {
    while (p < end && !s.failed) {
        switch (s.mode) {
        case MODE_HEADER: p = headerStep(s, p, end); break;
        case MODE_HEADER_END_CR:
            // The empty line that ends the header was a CR; an LF after it
            // belongs to it.
            if (*p == '\n') {
                ++p;
                s.lastEol = 2;
            } else {
                s.lastEol = 1;
            }
            s.afterCr = false;
            endHeader(s, offsetAt(s, p), END_EMPTY_LINE);
            break;
        default: p = bodyStep(s, p, end); break;
        }
    }
}

// The end of the data: whatever line was open ends, then every entity.
void finishScan(Scan &s, int64_t size) {
    s.block = nullptr;
    s.blockOffset = size;
    if (s.candidate.active) decideLine(s, nullptr);
    if (s.mode == MODE_HEADER && s.phase == PHASE_DASH) {
        finishDashLine(s, nullptr);
        if (s.mode == MODE_HEADER && s.phase == PHASE_DASH) s.phase = PHASE_SKIP;  // a whole field line
    }
    while (!s.failed && (s.mode == MODE_HEADER || s.mode == MODE_HEADER_END_CR)) {
        if (s.mode == MODE_HEADER_END_CR) {
            endHeader(s, size, END_EMPTY_LINE);
        } else if (s.phase == PHASE_NAME) {
            endHeader(s, s.lineStart, END_DATA);
        } else {
            endHeader(s, size, END_DATA);
        }
    }
    if (s.failed) return;
    // The last line end of the data, stripped from parts of a multipart.
    uint32_t eol = 0;
    if (s.tailLength >= 1 && s.tail[s.tailLength - 1] == '\n') {
        eol = s.tailLength >= 2 && s.tail[0] == '\r' ? 2 : 1;
    } else if (s.tailLength >= 1 && s.tail[s.tailLength - 1] == '\r') {
        eol = 1;
    }
    closeAbove(s, -1, size, eol, true);
}

void keepTail(Scan &s, const uint8_t *block, uint32_t length) {
    if (length >= 2) {
        s.tail[0] = block[length - 2];
        s.tail[1] = block[length - 1];
        s.tailLength = 2;
    } else if (length == 1) {
        if (s.tailLength == 2) s.tail[0] = s.tail[1];
        s.tail[s.tailLength == 0 ? 0 : 1] = block[0];
        s.tailLength = s.tailLength == 0 ? 1 : 2;
    }
}

// The message's line terminator, from its first line end: LF, CR LF or CR.
void learnTerminator(Scan &s, const uint8_t *block, uint32_t length) {
    ReaderContext *c = s.context;
    const uint8_t *end = block + length;
    const uint8_t *e = findLineEnd(block, end);
    if (e == end) return;
    if (*e == '\r' && e + 1 == end) return;  // the byte after the CR is in the next block
    takeTerminator(c, *e, e + 1 < end ? e[1] : 0);
    s.eolKnown = true;
}

bool runScan(Scan &s) {
    ReaderContext *c = s.context;
    c->rawMode = 1;
    resetPass(c);
    openEntity(s);
    int64_t size = 0;
    uint8_t pendingCr = 0;  // a CR that ended the previous block, for the terminator
    for (;;) {
        const int32_t length = readBlock(c, kBlockSize);
        if (length <= 0) break;
        if (size + length > INT32_MAX) {
            c->host->lastError = STATUS_BAD_FORMAT;
            return false;
        }
        s.block = c->buffer;
        s.blockOffset = size;
        if (!s.eolKnown) {
            if (pendingCr) {
                takeTerminator(c, '\r', c->buffer[0]);
                s.eolKnown = true;
            } else {
                learnTerminator(s, c->buffer, static_cast<uint32_t>(length));
                pendingCr = !s.eolKnown && c->buffer[length - 1] == '\r';
            }
        }
        scanBlock(s, c->buffer, c->buffer + length);
        if (s.failed) return false;
        keepTail(s, c->buffer, static_cast<uint32_t>(length));
        size += length;
    }
    c->rawMode = 0;
    if (size == 0) {
        c->host->lastError = STATUS_BAD_FORMAT;
        return false;
    }
    if (!s.eolKnown) {
        takeTerminator(c, pendingCr ? '\r' : '\n', 0);
    }
    finishScan(s, size);
    c->fileSize = static_cast<int32_t>(size);
    c->bufferOffset = c->fileSize;
    return !s.failed;
}

}  // namespace

const char *treeExtension(uint8_t extension) {
    constexpr size_t kCount = sizeof kExtensions / sizeof kExtensions[0];
    return kExtensions[extension < kCount ? extension : 0].extension.data();
}

bool reserveBytes(ReaderContext *context, ByteArea *area, uint64_t more) {
    const uint64_t need = uint64_t{area->length} + more;
    if (need <= area->capacity) return true;
    if (need > 0x7fffffffu) return false;
    uint64_t capacity = area->capacity < 256 ? 256 : area->capacity;
    while (capacity < need) capacity += capacity / 2;
    if (capacity > 0x7fffffffu) capacity = 0x7fffffffu;
    void *grown = reallocOwn(context, area->data, static_cast<size_t>(capacity));
    if (!grown) return false;
    area->data = static_cast<uint8_t *>(grown);
    area->capacity = static_cast<uint32_t>(capacity);
    return true;
}

int32_t scanTree(ReaderContext *context) {
    auto *tree = static_cast<TreeState *>(allocOwn(context, sizeof(TreeState)));
    if (!tree) return 0;
    std::memset(tree, 0, sizeof *tree);
    context->tree = tree;
    auto *scan = static_cast<Scan *>(allocOwn(context, sizeof(Scan)));
    if (!scan) return 0;
    std::memset(scan, 0, sizeof *scan);
    scan->context = context;
    scan->tree = tree;
    scan->current = -1;
    const bool scanned = runScan(*scan);
    freeOwn(context, scan->boundaries.data);
    freeOwn(context, scan->fields.data);
    freeOwn(context, scan->dashLine.data);
    freeOwn(context, scan);
    if (!scanned || !numberItems(context)) return 0;
    // The header passes of the flat view take the charset from here on.
    context->charsetSeen = 1;
    return 1;
}

void releaseTree(ReaderContext *context) {
    TreeState *tree = context->tree;
    if (!tree) return;
    freeOwn(context, tree->records);
    freeOwn(context, tree->items);
    freeOwn(context, tree->names.data);
    freeOwn(context, tree->bodyParts);
    freeOwn(context, tree->conversion);
    freeOwn(context, tree);
    context->tree = nullptr;
}

}  // namespace eml
