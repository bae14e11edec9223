// block_reader.cpp - fuzz target for the block reader, called directly on
// a reader context whose input stream delivers reads of input-chosen sizes
// (short reads anywhere, a read of 0 now and then). After every readBlock
// and readByte it checks that nothing was lost, duplicated or reordered
// (the blocks delivered plus the held-back bytes are the stream's bytes,
// less only the first line-mode blocks that held no line end), that every
// block ends in a NUL at bufferEnd, that the carry stays below a block,
// that no stream read asks for more than 4096 bytes or past a readByte
// limit, and that a readByte limit below 1 never touches the stream.
//
// Input: a message as it stands (line mode, whole-block reads, reads of
// 4096, 1, 7 and 4095 bytes in turn), or
//   0xff, mode, delimiter length, call-schedule length, read-schedule
//   length, then the delimiter, the two schedules and the message.
// Mode bits: 0 start in raw mode, 1 let the call schedule switch modes.
// Call byte: low 2 bits 0-1 readBlock(4096), 2 readBlock(1 + 16 x rest),
// 3 a run of readByte with a limit (2 with rest 31: a request of 0); bit 7 selects raw mode when bit 1 of
// the mode allows switching. Read byte: 0 a whole read, else a short one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "emlhost_lib.h"
#include "frame/context.h"
#include "fuzz_input.h"
#include "structure/structure.h"

namespace {

[[noreturn]] void breach(const char *what, long long value = 0) { fuzzinput::breach("block reader", what, value); }

// An input stream whose n-th read delivers at most schedule[n % size] bytes.
struct ScheduledStream {
    HostStream stream{};
    std::string bytes;
    std::vector<int32_t> schedule;  // 0 = as many as asked
    size_t position = 0;
    size_t reads = 0;
    int32_t lastRequest = 0;

    static ScheduledStream *self(HostStream *s) { return static_cast<ScheduledStream *>(s->reserved0[0]); }
    static int32_t EML_CALL read(HostStream *s, void *destination, int32_t count) {
        ScheduledStream *me = self(s);
        me->lastRequest = count;
        if (count < 1 || count > 4096) breach("stream read of a size outside 1..4096", count);
        size_t n = static_cast<size_t>(count);
        if (!me->schedule.empty()) {
            const int32_t limit = me->schedule[me->reads % me->schedule.size()];
            if (limit > 0) n = std::min(n, static_cast<size_t>(limit));
        }
        ++me->reads;
        n = std::min(n, me->bytes.size() - me->position);
        std::memcpy(destination, me->bytes.data() + me->position, n);
        me->position += n;
        return static_cast<int32_t>(n);
    }
    static int32_t EML_CALL succeed(HostStream *) { return 1; }
    static int32_t EML_CALL seek(HostStream *s, int32_t offset, int32_t) {
        self(s)->position = static_cast<size_t>(std::max(offset, 0));
        return 1;
    }

    ScheduledStream() {
        stream.reserved0[0] = this;
        stream.open = &succeed;
        stream.read = &read;
        stream.seek = &seek;
        stream.close = &succeed;
    }
};

// What the reader must have handed out so far: the stream's bytes less
// the dropped blocks, against the blocks it delivered plus its carry.
// Checked incrementally: each new block against the expected bytes at its
// place, and the carry against what follows.
class Ledger {
public:
    void streamRead(std::string_view fresh) { expected_.append(fresh); }
    void delivered(const uint8_t *block, int32_t length) {
        const auto n = static_cast<size_t>(length);
        if (delivered_ + n > expected_.size() || std::memcmp(expected_.data() + delivered_, block, n) != 0)
            breach("block differs from the stream's bytes at its place", static_cast<long long>(delivered_));
        delivered_ += n;
    }
    void check(const ReaderContext &c) const {
        if (c.carryLength < 0 || c.carryLength > 4095) breach("carryLength out of range", c.carryLength);
        const auto held = static_cast<size_t>(c.carryLength);
        if (delivered_ + held != expected_.size())
            breach("bytes lost or duplicated", static_cast<long long>(expected_.size() - delivered_));
        if (std::memcmp(expected_.data() + delivered_, c.carry, held) != 0) breach("carry differs from the stream");
    }
    size_t deliveredBytes() const { return delivered_; }

private:
    std::string expected_;  // bytes read from the stream and not dropped
    size_t delivered_ = 0;  // bytes delivered in blocks, a prefix of expected_
};

struct Plan {
    bool rawMode = false;
    bool switchModes = false;
    std::string delimiter;
    std::vector<uint8_t> calls = {0};
    std::vector<int32_t> reads = {0, 1, 7, 4095};
    std::string message;
};

Plan readPlan(const uint8_t *data, size_t size) {
    fuzzinput::Reader in(data, size);
    Plan plan;
    if (!in.hasControl()) {
        plan.message = std::string(in.rest());
        return plan;
    }
    in.byte();
    const uint8_t mode = in.byte();
    plan.rawMode = (mode & 1u) != 0;
    plan.switchModes = (mode & 2u) != 0;
    const size_t delimiterLength = in.byte() % static_cast<size_t>(eml::kDelimiterSize);
    const size_t callCount = 1 + in.byte() % 32u;
    const size_t readCount = in.byte() % 32u;
    plan.delimiter = std::string(in.bytes(delimiterLength));
    const std::string_view calls = in.bytes(callCount);
    plan.calls.assign(calls.begin(), calls.end());
    if (plan.calls.empty()) plan.calls = {0};
    plan.reads.clear();
    for (char r : in.bytes(readCount)) plan.reads.push_back(fuzzinput::shortReadSize(static_cast<uint8_t>(r)));
    plan.message = std::string(in.rest());
    return plan;
}

void checkBlock(const ReaderContext &c, int32_t length) {
    if (c.bufferEnd != c.buffer + length) breach("bufferEnd is not the end of the block", length);
    if (*c.bufferEnd != 0) breach("block not followed by a NUL", length);
}

// One readBlock; returns its result.
int32_t readOneBlock(ReaderContext &c, ScheduledStream &s, Ledger &ledger, int32_t wanted) {
    const size_t streamBefore = s.position;
    const int32_t bytesBefore = c.bytesRead;
    uint8_t *const endBefore = c.bufferEnd;
    const int32_t got = eml::readBlock(&c, wanted);
    if (got < 0 || got > wanted || got > eml::kBlockSize) breach("readBlock result out of range", got);
    const std::string_view fresh = std::string_view(s.bytes).substr(streamBefore, s.position - streamBefore);
    if (got > 0) {
        checkBlock(c, got);
        if (c.bytesRead != bytesBefore + got) breach("bytesRead does not count the block", c.bytesRead);
        ledger.streamRead(fresh);
        ledger.delivered(c.buffer, got);
    } else if (!fresh.empty()) {
        // A line-mode block without a line end, read before the line end is
        // known, is dropped whole (nothing is held back then), and the
        // previous block stays as it was.
        if (!(c.rawMode == 0 && c.eolLength == 0)) breach("bytes read but no block delivered");
        if (c.bytesRead != bytesBefore || c.bufferEnd != endBefore) breach("a dropped block changed the state");
    } else {
        // The end of the data: an empty block.
        if (c.bytesRead != bytesBefore) breach("bytesRead changed at the end of the data");
        checkBlock(c, 0);
    }
    if (c.eolLength < 0 || c.eolLength > 2) breach("eolLength out of range", c.eolLength);
    ledger.check(c);
    return got;
}

// A run of readByte calls under one limit; returns false at the end of data.
bool readBytes(ReaderContext &c, ScheduledStream &s, Ledger &ledger, int32_t count, int32_t limit) {
    for (int32_t i = 0; i < count; ++i) {
        const size_t readsBefore = s.reads;
        const size_t streamBefore = s.position;
        const int32_t bytesBefore = c.bytesRead;
        const int32_t value = eml::readByte(&c, limit);
        if (value < -1 || value > 255) breach("readByte result out of range", value);
        if (limit < 1 && s.reads != readsBefore) breach("readByte below limit 1 read the stream", limit);
        if (s.reads != readsBefore && s.lastRequest > limit - bytesBefore)
            breach("readByte asked the stream for more than its limit allows", s.lastRequest);
        if (c.bytesRead > bytesBefore) {
            const int32_t got = c.bytesRead - bytesBefore;
            checkBlock(c, got);
            ledger.streamRead(std::string_view(s.bytes).substr(streamBefore, s.position - streamBefore));
            ledger.delivered(c.buffer, got);
            ledger.check(c);
        } else if (s.position != streamBefore) {
            if (!(c.rawMode == 0 && c.eolLength == 0)) breach("readByte read bytes that no block delivered");
        }
        if (limit >= 1 && c.bytesRead > std::max(limit, bytesBefore)) breach("readByte went past its limit", c.bytesRead);
        if (value >= 0) {
            if (c.cursor <= c.buffer || c.cursor > c.bufferEnd) breach("cursor outside the block");
            if (c.cursor[-1] != value) breach("readByte returned a byte other than the one before cursor", value);
        }
        if (value < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Plan plan = readPlan(data, size);
    emlhost::Services services;
    ScheduledStream stream;
    stream.bytes = plan.message;
    stream.schedule = plan.reads;
    // The context on a heap block of its own size, so that a write past it
    // is caught by the address sanitizer.
    auto context = std::make_unique<ReaderContext>();
    ReaderContext &c = *context;
    std::memset(&c, 0, sizeof c);
    c.host = services.raw();
    c.stream = &stream.stream;
    c.rawMode = plan.rawMode ? 1 : 0;
    c.bufferEnd = c.buffer;
    c.cursor = c.buffer;
    std::memcpy(c.delimiter, plan.delimiter.data(), plan.delimiter.size());
    c.delimiterLength = static_cast<int32_t>(plan.delimiter.size());

    Ledger ledger;
    int idle = 0;
    // Enough steps to read the whole message one byte at a time, twice over.
    const size_t steps = 2 * plan.message.size() + 64;
    for (size_t step = 0; step < steps && idle < 4; ++step) {
        const uint8_t call = plan.calls[step % plan.calls.size()];
        if (plan.switchModes) c.rawMode = (call & 0x80u) ? 1 : 0;
        const size_t before = ledger.deliveredBytes();
        const size_t streamBefore = stream.position;
        switch (call & 3u) {
        case 0:
        case 1: readOneBlock(c, stream, ledger, eml::kBlockSize); break;
        case 2: {
            const int32_t steps16 = (call >> 2) & 0x1f;
            if (steps16 == 0x1f) {
                // A request below 1 reads nothing and changes nothing.
                const size_t readsBefore = stream.reads;
                uint8_t *const endBefore = c.bufferEnd;
                const int32_t carryBefore = c.carryLength;
                if (eml::readBlock(&c, 0) != 0 || stream.reads != readsBefore || c.bufferEnd != endBefore ||
                    c.carryLength != carryBefore)
                    breach("readBlock of 0 bytes did something");
            } else {
                readOneBlock(c, stream, ledger, 1 + 16 * steps16);
            }
            break;
        }
        default: {
            // Limits around the bytes read so far, including ones at or
            // below it and below 1.
            const int32_t offsets[] = {-2, 0, 1, 5, 300, 5000, 0x7fff, 0};
            const int32_t limit = ((call >> 4) & 7u) == 7u ? 0 : c.bytesRead + offsets[(call >> 4) & 7u];
            readBytes(c, stream, ledger, 1 + ((call >> 2) & 3) * 50, limit);
            break;
        }
        }
        idle = (ledger.deliveredBytes() == before && stream.position == streamBefore) ? idle + 1 : 0;
    }
    return 0;
}
