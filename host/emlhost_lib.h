// emlhost_lib.h - the host library: what a document-filtering host gives
// the plug-in (memory, streams, services, a date callback), a loader that
// opens the plug-in as a host does and fills both entry tables, and a small
// RAII wrapper over one opened message. Tests, tools, fuzzers and
// benchmarks use it; it never links the plug-in's internals.
//
// Fault injection: memory can fail its N-th allocation or reallocation;
// streams can fail open, the N-th seek, the N-th read or close, and can
// deliver short reads of a chosen size.
#ifndef EMLHOST_LIB_H
#define EMLHOST_LIB_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "emlreader.h"

namespace emlhost {

// ---- Memory ---------------------------------------------------------------
// A HostMemory that counts live blocks and bytes and can fail on demand.
// The callbacks find the object through reserved0 of the HostMemory they
// receive, so a copy of raw() may be embedded elsewhere (HostServices).
class Memory {
public:
    Memory();
    ~Memory();  // frees any blocks still live (tests check liveBlocks() before)
    Memory(const Memory &) = delete;
    Memory &operator=(const Memory &) = delete;

    HostMemory *raw() { return &memory_; }

    // Fail the n-th alloc or realloc call from now on (1 = the next one);
    // 0 turns failure off. Calls are counted together.
    void failNth(long n);
    // Fail every call from the n-th on (a persistent out-of-memory).
    void failFrom(long n);
    // Every realloc moves the block to a new address (the worst host).
    void setMoveOnRealloc(bool move) { moveOnRealloc_ = move; }

    long liveBlocks() const { return static_cast<long>(blocks_.size()); }
    size_t liveBytes() const { return liveBytes_; }
    size_t peakBytes() const { return peakBytes_; }
    void resetPeak() { peakBytes_ = liveBytes_; }
    long allocCalls() const { return calls_; }  // alloc + realloc calls made so far
    long failures() const { return failures_; }
    // A free of a block this memory never handed out (or freed twice).
    long badFrees() const { return badFrees_; }
    bool owns(const void *block) const { return blocks_.count(const_cast<void *>(block)) != 0; }
    size_t blockSize(const void *block) const;  // 0 if not owned

private:
    static void *EML_CALL allocThunk(HostMemory *memory, size_t size);
    static void EML_CALL freeThunk(HostMemory *memory, void *block);
    static void *EML_CALL reallocThunk(HostMemory *memory, void *block, size_t size);
    bool shouldFail();

    HostMemory memory_;  // reserved0 points back at this object
    std::unordered_map<void *, size_t> blocks_;
    size_t liveBytes_ = 0;
    size_t peakBytes_ = 0;
    long calls_ = 0;
    long failNth_ = 0;   // absolute call number that fails, 0 = none
    long failFrom_ = 0;  // absolute call number from which all fail, 0 = none
    long failures_ = 0;
    long badFrees_ = 0;
    bool moveOnRealloc_ = false;
};

// ---- Services -------------------------------------------------------------
// The HostServices object handed to open: the reader's own memory, the
// date callback, and lastError.
class Services {
public:
    Services();
    Services(const Services &) = delete;
    Services &operator=(const Services &) = delete;

    HostServices *raw() { return &services_; }
    Memory &memory() { return *memory_; }  // services_.memory is a copy of memory_->raw()
    int32_t lastError() const { return static_cast<int32_t>(services_.lastError); }
    void setLastError(int32_t value) { services_.lastError = value; }

private:
    std::unique_ptr<Memory> memory_;
    HostServices services_;
};

// Stores the calendar time as a signed 64-bit count of seconds since
// 1970-01-01 UTC: low 32 bits in date[0], high 32 bits in date[1].
void EML_CALL convertTime(int32_t calendarTime, void *date);
int64_t dateSeconds(const uint32_t date[2]);

// An ExRequest with a counting memory of its own; blocks handed back to
// the host through it are freed by the request's destructor.
class Request {
public:
    Request();
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;
    ExRequest *raw() { return &request_; }
    Memory &memory() { return memory_; }
    void free(void *block);  // frees a block the reader handed back

private:
    Memory memory_;
    ExRequest request_;
    int handle_ = 0;
};

// ---- Streams --------------------------------------------------------------
struct StreamFaults {
    bool noOpen = false;      // open slot left null
    bool noRead = false;      // read slot left null
    bool noWrite = false;     // write slot left null
    bool noSeek = false;      // seek slot left null
    bool noClose = false;     // close slot left null
    bool failOpen = false;    // open returns 0
    bool failClose = false;   // close returns 0
    long failSeekNth = 0;     // the n-th seek (1-based) returns 0
    long failReadNth = 0;     // the n-th read returns 0 (as an end of data)
    long failReadFrom = 0;    // every read from the n-th on returns 0
    int32_t shortRead = 0;    // > 0: reads deliver at most this many bytes...
    long shortReadFrom = 1;   // ...from this read on (1 = every read)
};

// An input HostStream. reserved0[0] of the C struct points back at the object.
class InputStream {
public:
    virtual ~InputStream();
    InputStream(const InputStream &) = delete;
    InputStream &operator=(const InputStream &) = delete;
    HostStream *raw() { return &stream_; }
    StreamFaults &faults() { return faults_; }
    void applyFaults();  // call after changing faults() to (un)set the slots
    // While set, every read reports the end of the data: a host whose
    // output failed stops the reader's pass within its block (the reader
    // ignores what writes return).
    void endData(bool ended) { ended_ = ended; }

    long opens() const { return opens_; }
    long closes() const { return closes_; }
    long seeks() const { return seeks_; }
    long reads() const { return reads_; }
    uint64_t bytesDelivered() const { return delivered_; }
    uint64_t position() const { return position_; }
    bool isOpen() const { return open_; }

    // Bytes in memory (moved in) or a file (read through a 64 KiB buffer).
    static std::unique_ptr<InputStream> fromBytes(std::string bytes);
    // Null (errno set) if it cannot be opened; with followLinks false a
    // symbolic link is refused (see platform::openForReading).
    static std::unique_ptr<InputStream> fromFile(const std::string &path, bool followLinks = true);

protected:
    InputStream();
    // Source of the bytes: place up to count bytes at position into
    // destination and return how many (0 at the end).
    virtual size_t readAt(uint64_t position, void *destination, size_t count) = 0;
    virtual uint64_t size() const = 0;
    virtual bool openSource() { return true; }
    virtual void closeSource() {}

private:
    static int32_t EML_CALL openThunk(HostStream *stream);
    static int32_t EML_CALL readThunk(HostStream *stream, void *destination, int32_t count);
    static int32_t EML_CALL seekThunk(HostStream *stream, int32_t offset, int32_t origin);
    static int32_t EML_CALL closeThunk(HostStream *stream);

    HostStream stream_;  // reserved0[0] points back at this object
    StreamFaults faults_;
    long opens_ = 0, closes_ = 0, seeks_ = 0, reads_ = 0;
    uint64_t position_ = 0;
    uint64_t delivered_ = 0;
    bool open_ = false;
    bool ended_ = false;

    friend class GeneratedStream;
};

// An input stream whose bytes are produced on the fly by a function, for
// messages too large to hold (a 2 GiB message, benchmarks).
class GeneratedStream : public InputStream {
public:
    using Generator = size_t (*)(void *state, uint64_t position, void *destination, size_t count);
    GeneratedStream(uint64_t size, Generator generator, void *state);

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override;
    uint64_t size() const override { return size_; }

private:
    uint64_t size_;
    Generator generator_;
    void *state_;
};

// An output HostStream that collects what is written and records the size
// of every write. With discard set it only counts (benchmarks).
class OutputStream {
public:
    OutputStream();
    OutputStream(const OutputStream &) = delete;
    OutputStream &operator=(const OutputStream &) = delete;
    HostStream *raw() { return &stream_; }
    StreamFaults &faults() { return faults_; }
    void applyFaults();
    void setDiscard(bool discard) { discard_ = discard; }

    const std::string &bytes() const { return bytes_; }
    const std::vector<int32_t> &writeSizes() const { return writeSizes_; }
    uint64_t bytesWritten() const { return written_; }
    int32_t byteCount() const { return static_cast<int32_t>(stream_.byteCount); }
    long opens() const { return opens_; }
    long closes() const { return closes_; }
    long seeks() const { return seeks_; }
    bool isOpen() const { return open_; }
    void clear();  // forget what was written, keep the faults

private:
    static int32_t EML_CALL openThunk(HostStream *stream);
    static int32_t EML_CALL writeThunk(HostStream *stream, const void *source, int32_t count);
    static int32_t EML_CALL seekThunk(HostStream *stream, int32_t offset, int32_t origin);
    static int32_t EML_CALL closeThunk(HostStream *stream);

    HostStream stream_;  // reserved0[0] points back at this object
    StreamFaults faults_;
    std::string bytes_;
    std::vector<int32_t> writeSizes_;
    uint64_t written_ = 0;
    uint64_t position_ = 0;  // where the next write lands (set by seek)
    long opens_ = 0, closes_ = 0, seeks_ = 0;
    bool open_ = false;
    bool discard_ = false;
};

// ---- Loader ---------------------------------------------------------------
// Opens the plug-in as a host would (dlopen / LoadLibrary), looks up the
// two exports and fills both tables.
class Plugin {
public:
    // Loads the library at path; on failure ok() is false and error() says why.
    explicit Plugin(const std::string &path);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool ok() const { return handle_ != nullptr && legacyFilled_ && exFilled_; }
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }

    // The default location: $EMLREADER_PLUGIN if set, else the library
    // built beside the running executable's build tree (set at compile time).
    static std::string defaultPath();

    const ContainerReaderTable &legacy() const { return legacy_; }
    const ContainerReaderTable &ex() const { return ex_; }

    // Typed slots.
    EmlOpenFn open() const { return reinterpret_cast<EmlOpenFn>(legacy_.slot[EML_SLOT_OPEN]); }
    EmlCloseFn close() const { return reinterpret_cast<EmlCloseFn>(legacy_.slot[EML_SLOT_CLOSE]); }
    EmlGetSubfileInfoFn getSubfileInfo() const {
        return reinterpret_cast<EmlGetSubfileInfoFn>(legacy_.slot[EML_SLOT_GET_SUBFILE_INFO]);
    }
    EmlExtractSubfileFn extractSubfile() const {
        return reinterpret_cast<EmlExtractSubfileFn>(legacy_.slot[EML_SLOT_EXTRACT_SUBFILE]);
    }
    EmlGetSubfileCountFn getSubfileCount() const {
        return reinterpret_cast<EmlGetSubfileCountFn>(legacy_.slot[EML_SLOT_GET_SUBFILE_COUNT]);
    }
    EmlGetTextFn getText() const { return reinterpret_cast<EmlGetTextFn>(legacy_.slot[EML_SLOT_GET_TEXT]); }
    EmlGetCharsetFn getCharset() const {
        return reinterpret_cast<EmlGetCharsetFn>(legacy_.slot[EML_SLOT_GET_CHARSET]);
    }
    EmlOpenExFn openEx() const { return reinterpret_cast<EmlOpenExFn>(ex_.slot[EML_SLOT_OPEN]); }
    EmlCloseFn closeEx() const { return reinterpret_cast<EmlCloseFn>(ex_.slot[EML_SLOT_CLOSE]); }
    EmlGetContainerInfoFn getContainerInfo() const {
        return reinterpret_cast<EmlGetContainerInfoFn>(ex_.slot[EML_SLOT_GET_CONTAINER_INFO]);
    }
    EmlGetItemInfoFn getItemInfo() const {
        return reinterpret_cast<EmlGetItemInfoFn>(ex_.slot[EML_SLOT_GET_ITEM_INFO]);
    }
    EmlGetMetadataFn getMetadata() const {
        return reinterpret_cast<EmlGetMetadataFn>(ex_.slot[EML_SLOT_GET_METADATA]);
    }
    EmlExtractItemFn extractItem() const {
        return reinterpret_cast<EmlExtractItemFn>(ex_.slot[EML_SLOT_EXTRACT_ITEM]);
    }
    EmlGetTextExFn getTextEx() const { return reinterpret_cast<EmlGetTextExFn>(ex_.slot[EML_SLOT_GET_TEXT_EX]); }

    // The raw exports, for tests of the table functions themselves.
    EmlGetInterfaceFn legacyExport() const { return legacyExport_; }
    EmlGetInterfaceFn exExport() const { return exExport_; }

private:
    void *handle_ = nullptr;
    std::string path_;
    std::string error_;
    EmlGetInterfaceFn legacyExport_ = nullptr;
    EmlGetInterfaceFn exExport_ = nullptr;
    ContainerReaderTable legacy_{};
    ContainerReaderTable ex_{};
    bool legacyFilled_ = false;
    bool exFilled_ = false;
};

// The process-wide plug-in at defaultPath(), loaded once (tests and tools).
const Plugin &defaultPlugin();

// ---- One opened message ---------------------------------------------------
// Opens through the Ex table (or the legacy one) and closes in its
// destructor. The services and the input stream are owned by the message
// unless given from outside.
struct TextResult {
    int32_t status = STATUS_OK;
    std::string tokens;                  // all calls' output, concatenated
    std::vector<uint32_t> callLengths;   // out length of every call
    std::vector<int32_t> percents;       // percent after every call
    bool guardIntact = true;             // no call wrote, or claimed to write, past bufferSize
    bool complete = false;               // the last call reported percent 100
};

struct ItemRecord {
    int32_t status = STATUS_OK;
    ItemInfo info{};
    std::string name;                    // copy of info.name (empty if null)
    std::vector<int32_t> children;       // copy of info.children
    // False if a name or child list was not a block of the request's
    // memory (then it is neither copied nor freed).
    bool blocksFromRequest = true;
};
// info.name and info.children are null in a returned record: the blocks
// were copied and freed through the request.

struct MetadataField {
    std::string name;
    bool found = false;
    std::string value;
};

class Message {
public:
    // Opens the stream (null: no stream) with the Ex open, or the legacy one;
    // see ok(), status(), lastError(). With a plug-in that did not load,
    // nothing is called and status() is STATUS_FAILED.
    Message(const Plugin &plugin, std::unique_ptr<InputStream> input, uint32_t flags = 0, bool legacyOpen = false);
    ~Message();
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    bool ok() const { return context_ != nullptr; }
    ReaderContext *context() const { return context_; }
    int32_t status() const { return status_; }  // open's status variable (Ex), or 0
    int32_t lastError() const { return services_.lastError(); }
    Services &services() { return services_; }
    InputStream &input() { return *input_; }  // only when a stream was given
    const Plugin &plugin() const { return plugin_; }
    uint32_t flags() const { return flags_; }
    void close();  // closes now (idempotent)

    // Convenience wrappers over the slots.
    int32_t subfileCount() const;
    int32_t charset(int32_t *out = nullptr) const;
    int32_t containerInfo(ContainerInfo &info, Request &request) const;
    ItemRecord itemInfo(int32_t item, Request &request) const;
    int32_t itemCount() const;  // from container info, -1 on failure
    int32_t extract(int32_t item, OutputStream &output) const;  // Ex numbering
    // Renders the message item through emlGetTextEx in calls of bufferSize
    // bytes, checking a guard region after the buffer after every call;
    // stops at percent 100, a status other than STATUS_OK, or maxCalls.
    // options go with the first call; later calls get them without
    // OPT_RESTART (OPT_NO_HEADERS is set anew on every call).
    TextResult renderText(uint32_t bufferSize = 65536, uint32_t options = 0, long maxCalls = 10000000) const;
    // Default list (names empty) or the given names; status in *status.
    // One field per entry handed back, in order; every block is freed.
    std::vector<MetadataField> metadata(const std::vector<std::string> &names, int32_t *status = nullptr) const;

private:
    const Plugin &plugin_;
    Services services_;
    std::unique_ptr<InputStream> input_;
    ReaderContext *context_ = nullptr;
    int32_t status_ = 0;
    uint32_t flags_ = 0;
    bool legacy_ = false;
    int32_t messageItem() const;  // the message's Ex item number under flags_
};

// ---- Token stream reading (tests, tools) -----------------------------------
// The one reader of the get-text token stream on the host side: emlhost's
// text loop, the robustness checks, the tests and the benchmarks split
// streams with readToken (inline: emlhost walks every token of a rendering
// through it).
struct Token {
    uint8_t type = 0;
    uint32_t length = 0;        // total length as stored (1 for TOK_SHORT)
    std::string_view payload;   // bytes after the length field (text bytes for TOK_TEXT)
    // TOK_TEXT length, TOK_TAB_STOPS count, and for the fixed-size tokens
    // with a payload word its first one (TOK_CHARSET number, TOK_CHAR_ATTR
    // word); 0 otherwise.
    uint32_t value = 0;
};

// Why a token is not well-formed.
enum class TokenFault : uint8_t {
    None,
    CutLengthField,    // fewer than EML_TOK_HEADER_SIZE bytes left
    LengthOutOfRange,  // total length below the header or past the end
    WrongFixedSize,    // a fixed-size type with another total length
    TextLength,        // TOK_TEXT whose byte count disagrees with its total
    TabStopCount,      // TOK_TAB_STOPS whose count disagrees with its total
};

// The total size of a fixed-size token type; 0 for the variable-size
// (TOK_TEXT, TOK_TAB_STOPS), the one-byte and the unknown types.
constexpr uint32_t fixedTokenSize(uint8_t type) {
    switch (type) {
    case TOK_PARA_FORMAT: return EML_TOK_PARA_FORMAT_SIZE;
    case TOK_TAB: return EML_TOK_TAB_SIZE;
    case TOK_CHAR_ATTR: return EML_TOK_CHAR_ATTR_SIZE;
    case TOK_PARA_END: return EML_TOK_PARA_END_SIZE;
    case TOK_DOC_START: return EML_TOK_DOC_START_SIZE;
    case TOK_PAGE_LAYOUT: return EML_TOK_PAGE_LAYOUT_SIZE;
    case TOK_CHARSET: return EML_TOK_CHARSET_SIZE;
    default: return 0;
    }
}

// The little-endian u32 at offset (four bytes must be there).
inline uint32_t tokenWordAt(std::string_view bytes, size_t offset) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data() + offset);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// fixedTokenSize for every type byte, so that the reader checks a size
// with one load.
inline constexpr std::array<uint8_t, 256> kFixedTokenSizes = [] {
    std::array<uint8_t, 256> sizes{};
    for (size_t type = 0; type < sizes.size(); ++type)
        sizes[type] = static_cast<uint8_t>(fixedTokenSize(static_cast<uint8_t>(type)));
    return sizes;
}();

// Reads the token at offset (below stream.size()). On a fault, token holds
// the type and, once it was read, the length field. Unknown types are
// taken by their total length.
inline TokenFault readToken(std::string_view stream, size_t offset, Token &token) {
    token.type = static_cast<uint8_t>(stream[offset]);
    token.value = 0;
    token.payload = {};
    if (token.type == TOK_SHORT) {
        token.length = EML_TOK_SHORT_SIZE;
        return TokenFault::None;
    }
    token.length = 0;
    const size_t left = stream.size() - offset;
    if (left < EML_TOK_HEADER_SIZE) return TokenFault::CutLengthField;
    token.length = tokenWordAt(stream, offset + 1);
    if (token.length < EML_TOK_HEADER_SIZE || token.length > left) return TokenFault::LengthOutOfRange;
    // offset and length are checked above: no substr and its second check.
    const std::string_view body(stream.data() + offset, token.length);
    if (token.type == TOK_TEXT) {
        if (token.length < EML_TOK_TEXT_SIZE ||
            tokenWordAt(body, EML_TOK_HEADER_SIZE) != token.length - EML_TOK_TEXT_SIZE)
            return TokenFault::TextLength;
        token.value = token.length - EML_TOK_TEXT_SIZE;
        token.payload = std::string_view(body.data() + EML_TOK_TEXT_SIZE, token.value);
        return TokenFault::None;
    }
    const uint32_t fixed = kFixedTokenSizes[token.type];
    if (fixed != 0) {
        if (token.length != fixed) return TokenFault::WrongFixedSize;
        token.payload = std::string_view(body.data() + EML_TOK_HEADER_SIZE, fixed - EML_TOK_HEADER_SIZE);
        if (fixed >= EML_TOK_HEADER_SIZE + 4) token.value = tokenWordAt(body, EML_TOK_HEADER_SIZE);
        return TokenFault::None;
    }
    token.payload = std::string_view(body.data() + EML_TOK_HEADER_SIZE, token.length - EML_TOK_HEADER_SIZE);
    if (token.type == TOK_TAB_STOPS) {
        if (token.length < EML_TOK_TAB_STOPS_SIZE) return TokenFault::TabStopCount;
        const uint32_t stops = token.length - EML_TOK_TAB_STOPS_SIZE;
        token.value = tokenWordAt(body, EML_TOK_HEADER_SIZE);
        if (stops % EML_TOK_TAB_STOP_SIZE != 0 || token.value != stops / EML_TOK_TAB_STOP_SIZE)
            return TokenFault::TabStopCount;
    }
    return TokenFault::None;
}

// The fault in words ("length 4 with 9 bytes left"); left: the bytes from
// the token's offset to the end of the stream.
std::string tokenFaultText(TokenFault fault, const Token &token, size_t left);

// Splits a stream into tokens; false if it is not a whole number of
// well-formed tokens (a length below 5, past the end, a TOK_TEXT or
// TOK_TAB_STOPS whose inner count disagrees, a fixed-size token of another
// size). Unknown types are accepted by their total length.
bool parseTokens(std::string_view stream, std::vector<Token> &tokens);
// Readable dump: one line per token, e.g. "TEXT \"Subject:\"", "PARA_END",
// "CHAR_ATTR 0x8001", "CHARSET 7"; text bytes outside printable ASCII as
// \xNN. A malformed rest ends the dump with a "MALFORMED at offset N" line.
std::string dumpTokens(std::string_view stream);
// The text a person reads: labels and values, one line per TOK_PARA_END,
// TOK_TAB as a tab; adjacent TOK_TEXT merged. Prologue omitted.
std::string readableText(std::string_view stream);

// Reads a whole file; false if it cannot be read.
bool readFile(const std::string &path, std::string &bytes);

// Names of the codes ("STATUS_OK", "attachment"); "unknown ..." otherwise.
const char *statusName(int32_t status);
const char *itemKindName(int32_t kind);

}  // namespace emlhost

#endif  // EMLHOST_LIB_H
