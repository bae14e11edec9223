// robust_session.h - one opened message driven through the plug-in's two
// tables, with every host invariant checked after every call: the status
// is one the slot documents, the token output is whole tokens and stays
// inside the caller's buffer, every block handed back lies inside a block
// of the request's memory and is accounted for, records keep the fields
// the reader must leave alone, and after close the reader owns nothing.
// The fuzz targets, the fault-injection sweeps and the concurrency test
// all drive the plug-in through this class.
#ifndef EML_TESTS_SUPPORT_ROBUST_SESSION_H
#define EML_TESTS_SUPPORT_ROBUST_SESSION_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emlhost_lib.h"
#include "robust_checks.h"

namespace robust {

struct SessionOptions {
    uint32_t openFlags = 0;
    bool legacyOpen = false;             // open through the legacy table
    emlhost::StreamFaults inputFaults;   // faults of the message's input stream
    long failServicesAllocNth = 0;       // the reader's own memory: fail the n-th call
    long failRequestAllocNth = 0;        // the request's memory: fail the n-th call
    bool moveOnRealloc = false;
    bool keepTranscript = true;          // record every call and its result
};

// One requested metadata name.
struct NameRequest {
    std::string name;
    int32_t type = 1;
};

// How the names reach the metadata slot: as given (none = a null array
// and count 0), or in one of the forms that also select the default list.
enum class MetadataShape { AsGiven, ZeroCount, NegativeCount, NullNames };

struct RenderOutcome {
    int32_t status = STATUS_OK;
    bool complete = false;       // percent reached 100 with every call STATUS_OK
    long calls = 0;
    std::string stream;          // all calls' output, concatenated
};

class Session {
public:
    Session(const emlhost::Plugin &plugin, std::string message, const SessionOptions &options, Findings &findings);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Opens through the chosen table; false when open refused the message.
    bool open();
    bool isOpen() const { return context_ != nullptr; }
    int32_t openStatus() const { return openStatus_; }
    int32_t lastError() const { return services_.lastError(); }
    // Closes (idempotent) and checks that no reader-owned block is left.
    void close();

    // Item numbers of the Ex table for this message.
    int32_t partCount() const { return partCount_; }
    int32_t itemCount() const;
    int32_t messageItem() const { return rootItem() ? 1 : 0; }
    bool rootItem() const { return (options_.openFlags & OPEN_ROOT_ITEM) != 0; }

    // Ex table.
    int32_t containerInfo();
    int32_t itemInfo(int32_t item);
    void itemInfoAll();  // -1 to the item count, both out-of-range ends included
    int32_t extractItem(int32_t item, const emlhost::StreamFaults *outputFaults = nullptr);
    void extractAll();   // -1 to the item count
    // One get-text call; percent is read and written as a host would.
    int32_t textExCall(int32_t item, uint32_t bufferSize, uint32_t options, int32_t &percent, std::string *output);
    // A whole rendering: a restart, then calls until percent 100 or a status.
    RenderOutcome renderEx(uint32_t bufferSize, uint32_t options);
    // names empty: the default list.
    int32_t metadata(int32_t item, const std::vector<NameRequest> &names,
                     MetadataShape shape = MetadataShape::AsGiven);

    // Legacy table.
    int32_t subfileCount();
    int32_t charset();
    int32_t subfileInfo(int32_t index);
    int32_t extractSubfile(int32_t index);
    int32_t textCall(uint32_t bufferSize, int32_t &percent, std::string *output);
    RenderOutcome renderLegacy(uint32_t bufferSize);  // calls until percent 100 or a status

    // Calls every slot with each pointer argument it takes null in turn, and
    // with a get-text buffer below the minimum; which selects a subset.
    void probeBadArguments(unsigned which);

    emlhost::Memory &servicesMemory() { return services_.memory(); }
    emlhost::Memory &requestMemory() { return request_.memory(); }
    emlhost::InputStream &input() { return *input_; }
    const std::string &transcript() const { return transcript_; }
    size_t messageSize() const { return messageSize_; }

private:
    void note(const std::string &line);
    void breach(const char *where, const std::string &what);
    void checkStatus(Slot slot, int32_t status);
    void checkOpenFailure(int32_t status, bool legacy);
    void checkReaderOwnsNothing(const char *where);
    void releaseRequestBlocks(const char *where, const std::vector<const void *> &blocks);
    void checkItemRecord(int32_t item, int32_t status, const ItemInfo &before, const ItemInfo &after);
    void checkMessageName(const char *name, std::string_view prefix);
    void checkTreeChildren(int32_t item, const ItemInfo &info, bool childrenOk);
    bool treeView() const { return (options_.openFlags & OPEN_MIME_TREE) != 0; }
    void checkMetadataList(int32_t status, bool defaults, const std::vector<NameRequest> &names,
                           const MetadataList &list);
    int32_t textCallChecked(Slot slot, int32_t item, uint32_t bufferSize, uint32_t options, int32_t &percent,
                            std::string *output);
    void checkOutputStream(const char *where, int32_t status, const emlhost::OutputStream &output,
                           const emlhost::StreamFaults *faults);
    bool comparableRenderings() const;
    void traceDifference(const std::string &first, const std::string &second) const;
    RenderOutcome renderLoop(Slot slot, uint32_t bufferSize, uint32_t options);

    const emlhost::Plugin &plugin_;
    SessionOptions options_;
    Findings &findings_;
    emlhost::Services services_;
    emlhost::Request request_;
    std::unique_ptr<emlhost::InputStream> input_;
    size_t messageSize_ = 0;
    ReaderContext *context_ = nullptr;
    bool opened_ = false;
    bool closed_ = false;
    int32_t openStatus_ = 0;
    int32_t partCount_ = 0;
    std::string transcript_;
    // First complete rendering of each header option and message charset,
    // after the prologue, text runs merged: every later complete rendering
    // under the same charset must equal it.
    std::map<uint32_t, std::string> renderings_;
    bool tracing_ = false;  // ROBUST_TRACE set: every call is printed to stderr
};

// Sentinels written before a call into what the reader must not touch.
constexpr intptr_t kLastErrorSentinel = 0x5eed;
constexpr int32_t kStatusSentinel = -0x5eed;
constexpr uint32_t kOutLengthSentinel = 0xdeadbeefu;
constexpr uint8_t kFill = 0x5c;
constexpr size_t kGuardSize = 64;

}  // namespace robust

#endif  // EML_TESTS_SUPPORT_ROBUST_SESSION_H
