/*
 * emlreader.h - the binary interface of the .eml reader plug-in.
 *
 * A host loads the plug-in as a dynamic library, calls one of the two
 * exported functions to fill a seven-slot ContainerReaderTable, and drives
 * the reader through those slots only. Every record, host object and slot
 * below is laid out exactly as hosts built elsewhere expect it; the
 * static assertions at the end hold on 32-bit and 64-bit targets alike.
 *
 * This header compiles as C (C99 or later) and as C++.
 */
#ifndef EMLREADER_H
#define EMLREADER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The slots use the platform's default C calling convention. It is spelled
 * out on Windows so that a host compiled with other defaults agrees. */
#if defined(_WIN32)
#define EML_CALL __cdecl
#else
#define EML_CALL
#endif

#if defined(EMLREADER_BUILDING)
#if defined(_WIN32)
#define EML_EXPORT __declspec(dllexport)
#else
#define EML_EXPORT __attribute__((visibility("default")))
#endif
#else
#define EML_EXPORT
#endif

/* ---- Status codes: the integer results of the slots ------------------- */
enum {
    STATUS_OK = 0,
    STATUS_NO_MEMORY = 2,
    STATUS_FAILED = 6,
    STATUS_BAD_FORMAT = 7, /* only ever written to HostServices.lastError */
    STATUS_OPEN_FAILED = 12,
    STATUS_STREAM_ERROR = 22,
    STATUS_BAD_ARGUMENT = 34
};

/* ---- Open flags (hosts leave every other bit 0) ------------------------ */
#define OPEN_ROOT_ITEM 0x40000u
#define OPEN_ATTACHMENTS_FOLDER 0x80000u
/* The whole MIME tree: every attachment and attached message at any depth,
 * and the body chosen as mail programs choose it. Without it the reader
 * follows the first boundary only (the flat view). */
#define OPEN_MIME_TREE 0x100000u

/* ---- Options of the Ex get-text slot ---------------------------------- */
#define OPT_RESTART 1u
#define OPT_NO_HEADERS 2u

/* ---- Item kinds -------------------------------------------------------- */
enum { ITEM_MESSAGE = 0, ITEM_ATTACHMENT = 1, ITEM_FOLDER = 3 };

/* ---- Token types of the get-text stream -------------------------------- */
enum {
    TOK_TEXT = 0x00,        /* u32 n, then n text bytes */
    TOK_PARA_FORMAT = 0x01,
    TOK_TAB_STOPS = 0x02,   /* u32 count, then count stops */
    TOK_TAB = 0x03,
    TOK_CHAR_ATTR = 0x04,   /* u32 TOK_ATTR_ON or TOK_ATTR_OFF */
    TOK_SHORT = 0x0b,       /* the type byte alone; never written */
    TOK_PARA_END = 0x0d,
    TOK_DOC_START = 0x0f,
    TOK_PAGE_LAYOUT = 0x10,
    TOK_CHARSET = 0x1b      /* u32 charset number */
};
#define TOK_ATTR_ON 0x8001u
#define TOK_ATTR_OFF 0x0001u

/* Token sizes in bytes: the type byte and the little-endian u32 total
 * length are the first five bytes of every token but TOK_SHORT. For the
 * variable-length tokens the size given is the fixed part: TOK_TEXT is
 * EML_TOK_TEXT_SIZE + n bytes for n text bytes, TOK_TAB_STOPS is
 * EML_TOK_TAB_STOPS_SIZE + EML_TOK_TAB_STOP_SIZE x count. */
#define EML_TOK_HEADER_SIZE 5u
#define EML_TOK_TEXT_SIZE 9u
#define EML_TOK_PARA_FORMAT_SIZE 18u
#define EML_TOK_TAB_STOPS_SIZE 9u
#define EML_TOK_TAB_STOP_SIZE 5u
#define EML_TOK_TAB_SIZE 6u
#define EML_TOK_CHAR_ATTR_SIZE 9u
#define EML_TOK_SHORT_SIZE 1u
#define EML_TOK_PARA_END_SIZE 5u
#define EML_TOK_DOC_START_SIZE 13u
#define EML_TOK_PAGE_LAYOUT_SIZE 38u
#define EML_TOK_CHARSET_SIZE 9u

/* The document prologue: DOC_START, PAGE_LAYOUT, nine TAB_STOPS,
 * PARA_FORMAT, CHARSET. */
#define EML_PROLOGUE_TAB_STOPS 9u
#define EML_PROLOGUE_SIZE 132u
/* The largest fixed-size token (the prologue's tab stops); get-text
 * refuses smaller buffers. */
#define EML_MIN_TEXT_BUFFER 54u

/* ---- Charset numbers: the host's character-set identifiers ------------- */
#define EML_CHARSET_UNKNOWN 0      /* the reader's table does not list the name */
#define EML_CHARSET_SHIFT_JIS 1
#define EML_CHARSET_GB2312 2
#define EML_CHARSET_BIG5 3
#define EML_CHARSET_KS_C_5601 4
#define EML_CHARSET_WINDOWS_1250 5
#define EML_CHARSET_WINDOWS_1251 6
#define EML_CHARSET_WINDOWS_1252 7
#define EML_CHARSET_WINDOWS_1253 8
#define EML_CHARSET_WINDOWS_1254 9
#define EML_CHARSET_WINDOWS_1255 10
#define EML_CHARSET_WINDOWS_1256 11
#define EML_CHARSET_WINDOWS_1257 12
#define EML_CHARSET_WINDOWS_1258 13
#define EML_CHARSET_ISO_8859_3 16
#define EML_CHARSET_ISO_8859_4 17
#define EML_CHARSET_ISO_8859_6 19
#define EML_CHARSET_ISO_8859_8 21
#define EML_CHARSET_ISO_8859_9 22
#define EML_CHARSET_DOS_862 35
#define EML_CHARSET_UTF_8 53
#define EML_CHARSET_UTF_7 54
#define EML_CHARSET_ISO_2022_JP 55
#define EML_CHARSET_EUC_JP 66
#define EML_CHARSET_DEFAULT EML_CHARSET_WINDOWS_1252

/* ---- Host objects (owned by the host) ---------------------------------- */
typedef struct HostMemory HostMemory;
struct HostMemory {
    void *reserved0;
    void *(EML_CALL *alloc)(HostMemory *memory, size_t size);
    void (EML_CALL *free)(HostMemory *memory, void *block);
    void *(EML_CALL *realloc)(HostMemory *memory, void *block, size_t size); /* block may be NULL */
};

typedef struct HostServices {
    void *reserved0[33];
    HostMemory memory; /* the reader's own allocations */
    void *reserved1[174];
    void (EML_CALL *convertTime)(int32_t calendarTime, void *date);
    void *reserved2;
    intptr_t lastError; /* a signed 32-bit status, stored in a slot */
} HostServices;

typedef struct HostStream HostStream;
struct HostStream {
    void *reserved0[2];
    intptr_t byteCount; /* a signed 32-bit count, stored in a slot */
    void *reserved1[5];
    int32_t (EML_CALL *open)(HostStream *stream);                                  /* non-zero = success */
    int32_t (EML_CALL *read)(HostStream *stream, void *destination, int32_t count); /* bytes placed, 0 = end */
    int32_t (EML_CALL *write)(HostStream *stream, const void *source, int32_t count); /* result ignored */
    int32_t (EML_CALL *seek)(HostStream *stream, int32_t offset, int32_t origin);   /* non-zero = success; origin 0 */
    void *reserved2;
    int32_t (EML_CALL *close)(HostStream *stream); /* non-zero = success */
};

/* ---- Records exchanged with the host ----------------------------------- */
typedef struct ContainerInfo { /* 40 bytes */
    int32_t reserved0[3];
    int32_t itemCount;
    int32_t reserved1[4];
    int32_t charset;
    int32_t charsetOut; /* set to 0 */
} ContainerInfo;

typedef struct ItemInfo {
    int32_t reserved0[3];
    char *name; /* from the request's memory; the host frees it */
    int32_t kind; /* ITEM_MESSAGE 0, ITEM_ATTACHMENT 1, ITEM_FOLDER 3 */
    int32_t size;
    uint32_t flags;
    int32_t charset;
    int32_t charsetOut;
    uint32_t date[2]; /* 8 bytes, written only by the host's convertTime */
    int32_t parent;
    int32_t childCount;
    int32_t *children; /* from the request's memory; the host frees it */
} ItemInfo;

typedef struct LegacyItemInfo { /* 296 bytes */
    char name[260];
    char text[20];
    int32_t size;
    int32_t reserved[3];
} LegacyItemInfo;

typedef struct ExRequest {
    void *hostHandle;
    HostMemory *memory; /* everything handed back to the host comes from here */
} ExRequest;

typedef struct MetadataName {
    int32_t type; /* 1 = NUL-terminated 8-bit string */
    char *name;
} MetadataName;

/* A field that occurs more than once has its values joined by this. */
#define EML_METADATA_JOIN "#####"

typedef struct MetadataEntry { /* 24 bytes on a 32-bit target */
    int32_t valueType;
    int32_t reserved;
    int32_t entryCode;
    char *name;
    char *value;
    int32_t valueLength;
} MetadataEntry;

typedef struct MetadataList {
    int32_t reserved[3];
    int32_t count;
    MetadataEntry **entries;
} MetadataList;

typedef struct ReaderContext ReaderContext; /* opaque to the host */

/* ---- The entry table ----------------------------------------------------
 * Seven function-pointer slots; a host casts each slot to the typedef of
 * the table it asked for. */
typedef void (EML_CALL *EmlSlot)(void);

typedef struct ContainerReaderTable {
    EmlSlot slot[7];
} ContainerReaderTable;

enum {
    EML_SLOT_OPEN = 0,
    EML_SLOT_CLOSE = 1,
    /* legacy table */
    EML_SLOT_GET_SUBFILE_INFO = 2,
    EML_SLOT_EXTRACT_SUBFILE = 3,
    EML_SLOT_GET_SUBFILE_COUNT = 4,
    EML_SLOT_GET_TEXT = 5,
    EML_SLOT_GET_CHARSET = 6,
    /* Ex table */
    EML_SLOT_GET_CONTAINER_INFO = 2,
    EML_SLOT_GET_ITEM_INFO = 3,
    EML_SLOT_GET_METADATA = 4,
    EML_SLOT_EXTRACT_ITEM = 5,
    EML_SLOT_GET_TEXT_EX = 6
};

/* Legacy table slots */
typedef ReaderContext *(EML_CALL *EmlOpenFn)(HostStream *stream, HostServices *host, uint32_t flags);
typedef void (EML_CALL *EmlCloseFn)(ReaderContext *context);
typedef int32_t (EML_CALL *EmlGetSubfileInfoFn)(ReaderContext *context, int32_t index, LegacyItemInfo *info);
typedef int32_t (EML_CALL *EmlExtractSubfileFn)(ReaderContext *context, int32_t index, HostStream *output);
typedef int32_t (EML_CALL *EmlGetSubfileCountFn)(ReaderContext *context);
typedef int32_t (EML_CALL *EmlGetTextFn)(ReaderContext *context, uint8_t *buffer, uint32_t *outLength,
                                         int32_t *percent, uint32_t bufferSize);
typedef int32_t (EML_CALL *EmlGetCharsetFn)(ReaderContext *context, int32_t *out);

/* Ex table slots */
typedef ReaderContext *(EML_CALL *EmlOpenExFn)(HostStream *stream, HostServices *host, uint32_t flags,
                                               void *reserved1, void *reserved2, int32_t *status);
typedef int32_t (EML_CALL *EmlGetContainerInfoFn)(ReaderContext *context, ContainerInfo *info, ExRequest *request);
typedef int32_t (EML_CALL *EmlGetItemInfoFn)(ReaderContext *context, int32_t item, ItemInfo *info,
                                             ExRequest *request);
typedef int32_t (EML_CALL *EmlGetMetadataFn)(ReaderContext *context, int32_t item, int32_t nameCount,
                                             MetadataName **names, MetadataList *list, ExRequest *request);
typedef int32_t (EML_CALL *EmlExtractItemFn)(ReaderContext *context, int32_t item, HostStream *output,
                                             void *reserved1, void *reserved2, uint32_t options);
typedef int32_t (EML_CALL *EmlGetTextExFn)(ReaderContext *context, int32_t item, uint8_t *buffer,
                                           uint32_t *outLength, int32_t *percent, uint32_t bufferSize,
                                           uint32_t options);

/* The two exports. Each fills the host's table and returns it. */
typedef ContainerReaderTable *(EML_CALL *EmlGetInterfaceFn)(ContainerReaderTable *table);
EML_EXPORT ContainerReaderTable *EML_CALL emlGetContainerReaderInterface(ContainerReaderTable *table);
EML_EXPORT ContainerReaderTable *EML_CALL emlGetContainerReaderInterfaceEx(ContainerReaderTable *table);

/* ---- Layout checks ------------------------------------------------------ */
#if defined(__cplusplus)
#define EML_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EML_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C99 has no static assertion (glibc's headers supply one, others do not):
 * a false condition declares an array of negative size. Every check
 * redeclares the same array, which C allows. */
#define EML_STATIC_ASSERT(cond, msg) extern char emlLayoutCheck[(cond) ? 1 : -1]
#endif
#define EML_SLOT_OFFSET(n) ((n) * sizeof(void *))

EML_STATIC_ASSERT(sizeof(HostMemory) == EML_SLOT_OFFSET(4), "HostMemory is 4 slots");
EML_STATIC_ASSERT(offsetof(HostMemory, realloc) == EML_SLOT_OFFSET(3), "HostMemory.realloc at slot 3");
EML_STATIC_ASSERT(sizeof(HostServices) == EML_SLOT_OFFSET(214), "HostServices is 214 slots");
EML_STATIC_ASSERT(offsetof(HostServices, memory) == EML_SLOT_OFFSET(33), "HostServices.memory at slot 33");
EML_STATIC_ASSERT(offsetof(HostServices, convertTime) == EML_SLOT_OFFSET(211), "convertTime at slot 211");
EML_STATIC_ASSERT(offsetof(HostServices, lastError) == EML_SLOT_OFFSET(213), "lastError at slot 213");
EML_STATIC_ASSERT(sizeof(HostStream) == EML_SLOT_OFFSET(14), "HostStream is 14 slots");
EML_STATIC_ASSERT(offsetof(HostStream, byteCount) == EML_SLOT_OFFSET(2), "byteCount at slot 2");
EML_STATIC_ASSERT(offsetof(HostStream, open) == EML_SLOT_OFFSET(8), "open at slot 8");
EML_STATIC_ASSERT(offsetof(HostStream, seek) == EML_SLOT_OFFSET(11), "seek at slot 11");
EML_STATIC_ASSERT(offsetof(HostStream, close) == EML_SLOT_OFFSET(13), "close at slot 13");
EML_STATIC_ASSERT(sizeof(ContainerInfo) == 40, "ContainerInfo is 40 bytes");
EML_STATIC_ASSERT(offsetof(ContainerInfo, itemCount) == 12, "ContainerInfo.itemCount at 12");
EML_STATIC_ASSERT(offsetof(ContainerInfo, charset) == 32, "ContainerInfo.charset at 32");
EML_STATIC_ASSERT(sizeof(LegacyItemInfo) == 296, "LegacyItemInfo is 296 bytes");
EML_STATIC_ASSERT(offsetof(LegacyItemInfo, size) == 280, "LegacyItemInfo.size at 280");
EML_STATIC_ASSERT(sizeof(ContainerReaderTable) == EML_SLOT_OFFSET(7), "the table is 7 slots");
EML_STATIC_ASSERT(EML_TOK_DOC_START_SIZE + EML_TOK_PAGE_LAYOUT_SIZE + EML_TOK_TAB_STOPS_SIZE +
                      EML_TOK_TAB_STOP_SIZE * EML_PROLOGUE_TAB_STOPS + EML_TOK_PARA_FORMAT_SIZE +
                      EML_TOK_CHARSET_SIZE == EML_PROLOGUE_SIZE, "the prologue's tokens");
EML_STATIC_ASSERT(EML_TOK_TAB_STOPS_SIZE + EML_TOK_TAB_STOP_SIZE * EML_PROLOGUE_TAB_STOPS == EML_MIN_TEXT_BUFFER,
                  "the largest fixed-size token");
EML_STATIC_ASSERT(sizeof(MetadataEntry) == (sizeof(void *) == 4 ? 24 : 40), "MetadataEntry size");

#ifdef __cplusplus
}
#endif

#endif /* EMLREADER_H */
