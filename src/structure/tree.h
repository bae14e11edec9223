// tree.h - the tree view (OPEN_MIME_TREE): the whole MIME structure of a
// message as one array of compact records in file order (pre-order), the
// items numbered over it, the body parts chosen for the top message, and
// the operations that build them at open and read them afterwards.
//
// Every entity Python's email package would make a Message object of is a
// record: the message itself (record 0), each part of a multipart, and the
// message inside a message/rfc822 part (the part's only child). A record's
// descendants follow it, up to its subtreeEnd.
#ifndef EMLREADER_STRUCTURE_TREE_H
#define EMLREADER_STRUCTURE_TREE_H

#include <cstddef>
#include <cstdint>

#include "frame/context.h"

namespace eml {

// Multiparts and attached messages open at once, at most.
constexpr int32_t kTreeDepth = 64;

enum TreeKind : uint8_t {
    TREE_LEAF,       // content without structure (a multipart too deep, or without a usable boundary)
    TREE_MULTIPART,  // children are its parts
    TREE_MESSAGE,    // a message/rfc822 (or message/global) part: its one child is the message it holds
};

// What the body choice and the unnamed-part rule need of the media type.
enum TreeType : uint8_t {
    TYPE_TEXT_PLAIN,
    TYPE_TEXT_HTML,
    TYPE_TEXT_OTHER,
    TYPE_MULTIPART_MIXED,  // mixed and every other subtype
    TYPE_MULTIPART_ALTERNATIVE,
    TYPE_MULTIPART_RELATED,
    TYPE_MULTIPART_FIRST,  // signed, encrypted: the body is the first part
    TYPE_MULTIPART_DIGEST,
    TYPE_MESSAGE,  // message/rfc822, message/global
    TYPE_OTHER,
};

// Transfer decodings, as mime::TransferCoding numbers them.
enum TreeCoding : uint8_t { CODING_IDENTITY, CODING_BASE64, CODING_QUOTED_PRINTABLE, CODING_UUENCODE };

enum TreeDisposition : uint8_t { DISPOSITION_NONE, DISPOSITION_ATTACHMENT, DISPOSITION_INLINE, DISPOSITION_OTHER };

enum TreeFlag : uint8_t {
    TREE_NAMED = 1,         // a file name or name parameter (the bytes are in the name area)
    TREE_ENCODED_NAME = 2,  // the name is one RFC 2047 encoded word
    TREE_RELATED_ROOT = 4,  // the part a multipart/related's start parameter names
    TREE_BODY = 8,          // rendered as (part of) its message's body; an item only when named
    TREE_HIDDEN = 16,       // a text alternative the body did not choose; no item
    TREE_UNSTRIPPED = 32,   // scan only: the content keeps the line end before its end
};

// What the rendering of a text part needs of its Content-Type's parameters.
enum TreeFormat : uint8_t {
    FORMAT_FLOWED = 1,         // text/plain; format=flowed
    FORMAT_DELSP = 2,          // ... with delsp=yes
    FORMAT_CHARSET_NAMED = 4,  // a charset parameter is there (known to the table or not)
};

// 40 bytes whatever the target.
struct TreeRecord {
    int32_t contentStart;  // first byte after the header block
    int32_t contentEnd;    // exclusive; the line end before a delimiter is not content
    int32_t parent;        // record index, -1 for record 0
    int32_t subtreeEnd;    // index past the last descendant
    int32_t ordinal;       // 1-based position among its siblings
    int32_t item;          // item number (the message is 0), or -1
    uint32_t nameOffset;   // the name's bytes in the name area (TREE_NAMED)
    uint32_t nameLength;
    uint8_t kind;         // TreeKind
    uint8_t type;         // TreeType
    uint8_t extension;    // index into the unnamed-part extension table
    uint8_t coding;       // TreeCoding
    uint8_t disposition;  // TreeDisposition
    uint8_t flags;        // TreeFlag bits
    uint8_t charset;      // charset number of the charset parameter, 0 for none or unknown
    uint8_t format;       // TreeFormat bits of a text part
};
static_assert(sizeof(TreeRecord) == 40, "tree records stay compact");

// Bytes from the host's memory, grown by half again when full.
struct ByteArea {
    uint8_t *data;
    uint32_t length;
    uint32_t capacity;
};
// Room for more bytes after length; false when the host's memory refuses
// or the area would pass 2 GiB.
bool reserveBytes(ReaderContext *context, ByteArea *area, uint64_t more);

struct PartConversion;  // render/tree_text.cpp

struct TreeState {
    TreeRecord *records;
    int32_t recordCount;
    int32_t recordCapacity;
    int32_t *items;  // items[k] is the record of item k + 1
    int32_t itemCount;
    ByteArea names;      // file names of the parts, back to back
    int32_t *bodyParts;  // records rendered as the top message's body, in order
    int32_t bodyCount;

    // Rendering: the body part being rendered (its content opened or not
    // yet), the encoded bytes of all parts and of those done, and the
    // charset in force while the header block is written.
    int32_t renderPart;
    int32_t partOpen;
    int64_t renderTotal;
    int64_t renderDone;
    int32_t headerCharset;
    // The converter state of an HTML or flowed body part, from its first use.
    PartConversion *conversion;
};

// The extension of an unnamed part of that extension index (".bin" for
// types the table does not list).
const char *treeExtension(uint8_t extension);

// tree_scan.cpp: the one pass over the message at open. Builds the
// records, chooses the bodies, numbers the items and sets the context's
// fileSize, eol and charset. 1 when the message is accepted; 0 with
// STATUS_BAD_FORMAT in lastError for an empty message or one of 2 GiB or
// more, 0 alone when the host's memory ran out.
int32_t scanTree(ReaderContext *context);
// Frees everything the tree state holds, and the state.
void releaseTree(ReaderContext *context);

// tree_body.cpp: marks the body parts of the message whose root entity is
// root (TREE_BODY, TREE_HIDDEN); with a list, records them in order too.
// Returns the number of body parts.
int32_t chooseBody(TreeState *tree, int32_t root, int32_t *list);
// Numbers the items in pre-order and fills the item table and the top
// message's body list. False when the host's memory ran out.
bool numberItems(ReaderContext *context);

// Record queries shared by the item and rendering code.
inline const TreeRecord &treeRecord(const TreeState *tree, int32_t index) { return tree->records[index]; }
// The item of the nearest attached message above the record, 0 for none.
int32_t enclosingMessageItem(const TreeState *tree, int32_t index);

}  // namespace eml

#endif  // EMLREADER_STRUCTURE_TREE_H
