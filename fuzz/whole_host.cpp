// whole_host.cpp - fuzz target: a message opened through either table and
// driven through every slot of both, in an order the input chooses, with
// the host's invariants checked after every call (robust_session.h). Any
// breach aborts, so the fuzzer keeps the input.
//
// Input: a message as it stands (the default plan below), or
//   0xff, flags, short-read size, short-read start, buffer size (2 bytes,
//   little-endian), get-text options, fault, name length, program length,
//   then the program bytes, the requested metadata name, and the message.
// Each program byte is one operation: low nibble the operation, high
// nibble its argument. Bit 3 of the get-text options opens the message in
// the tree view (OPEN_MIME_TREE); a message as it stands is put through
// both views.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emlhost_lib.h"
#include "fuzz_input.h"
#include "support/robust_session.h"

namespace {

enum Op : uint8_t {
    kContainerInfo,
    kItemInfo,       // item = arg - 2
    kItemInfoAll,
    kExtract,        // item = arg - 2
    kExtractAll,
    kTextCall,       // one Ex get-text call, percent carried over; arg: option bits and item choice
    kRenderAll,      // restart and render to the end; arg: buffer size choice, no-headers
    kMetadataDefault,
    kMetadataNamed,
    kLegacyCounts,
    kLegacyInfo,     // index = arg - 2; 15 = every index
    kLegacyExtract,  // index = arg - 2; 15 = every index
    kLegacyTextCall, // one legacy get-text call, percent carried over; arg: buffer size, bit 3 percent 0
    kLegacyRenderAll,
    kBadArguments,
    kFaultyOutput,   // extraction into an output stream that fails; arg: fault, item
};

struct Plan {
    robust::SessionOptions session;
    bool bothViews = false;  // run once as the flags say, then in the tree view too
    uint32_t bufferSize = 4096;
    uint32_t textOptions = 0;
    std::string name = "Subject";
    std::vector<uint8_t> program;
    std::string message;
};

constexpr uint8_t op(Op code, unsigned arg = 0) { return static_cast<uint8_t>(code | (arg << 4)); }

// What a real message is put through: the whole call sequence of a host,
// then the legacy table and the bad-argument probes.
const std::vector<uint8_t> kDefaultProgram = {
    op(kContainerInfo),   op(kItemInfoAll),         op(kExtractAll),    op(kRenderAll, 0),
    op(kRenderAll, 3),    op(kMetadataDefault),     op(kMetadataNamed, 3), op(kTextCall, 0),
    op(kItemInfoAll),     op(kLegacyCounts),        op(kLegacyInfo, 15),  op(kLegacyExtract, 15),
    op(kLegacyRenderAll), op(kBadArguments, 7),     op(kRenderAll, 8),
};

uint32_t bufferSizeChoice(const Plan &plan, unsigned choice) {
    static const uint32_t sizes[] = {0, EML_MIN_TEXT_BUFFER, EML_MIN_TEXT_BUFFER + 1, 97, 1000, 4096, 65536, 4095};
    return choice == 0 ? plan.bufferSize : sizes[choice & 7u];
}

void applyInputFault(Plan &plan, unsigned kind) {
    emlhost::StreamFaults &f = plan.session.inputFaults;
    switch (kind) {
    case 1: f.noClose = true; break;
    case 2: f.failOpen = true; break;
    case 3: f.noSeek = true; break;
    case 4: f.noRead = true; break;
    case 5: f.noOpen = true; break;
    case 6: f.failClose = true; break;
    default: break;
    }
}

void applyFault(Plan &plan, uint8_t b) {
    if (b == 0) return;
    const long n = (b & 63) + 1;
    switch (b >> 6) {
    case 0: plan.session.failServicesAllocNth = b & 63; break;
    case 1: plan.session.failRequestAllocNth = n; break;
    case 2: plan.session.inputFaults.failSeekNth = n; break;
    default: plan.session.inputFaults.failReadNth = n; break;
    }
}

Plan readPlan(const uint8_t *data, size_t size) {
    fuzzinput::Reader in(data, size);
    Plan plan;
    if (!in.hasControl()) {
        // A message as it stands: the item flags and the view vary with its size.
        static const uint32_t flags[] = {0, OPEN_ROOT_ITEM, OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER,
                                         OPEN_ATTACHMENTS_FOLDER};
        plan.session.openFlags = flags[size % 4];
        plan.bothViews = true;
        plan.program = kDefaultProgram;
        plan.message = std::string(in.rest());
        return plan;
    }
    in.byte();
    const uint8_t flags = in.byte();
    constexpr uint32_t kKnownFlags = OPEN_ROOT_ITEM | OPEN_ATTACHMENTS_FOLDER | OPEN_MIME_TREE;
    plan.session.openFlags = ((flags & 1u) ? OPEN_ROOT_ITEM : 0u) | ((flags & 2u) ? OPEN_ATTACHMENTS_FOLDER : 0u) |
                             ((flags & 8u) ? 0xfff0ffffu & ~kKnownFlags : 0u);
    plan.session.legacyOpen = (flags & 4u) != 0;
    plan.session.moveOnRealloc = (flags & 16u) != 0;
    applyInputFault(plan, flags >> 5);
    plan.session.inputFaults.shortRead = fuzzinput::shortReadSize(in.byte());
    plan.session.inputFaults.shortReadFrom = 1 + in.byte() % 3;
    plan.bufferSize = 40 + in.word() % 8200u;
    const uint8_t options = in.byte();
    plan.textOptions = (options & 3u) | ((options & 4u) ? 0x7ff0u : 0u);
    if (options & 8u) plan.session.openFlags |= OPEN_MIME_TREE;
    applyFault(plan, in.byte());
    const size_t nameLength = in.byte() % 80u;
    const size_t programLength = in.byte() % 48u;
    const std::string_view program = in.bytes(programLength);
    plan.program.assign(program.begin(), program.end());
    const std::string_view name = in.bytes(nameLength);
    plan.name = std::string(name.substr(0, name.find('\0')));  // a C string ends at its first NUL
    plan.message = std::string(in.rest());
    return plan;
}

std::vector<robust::NameRequest> namedRequest(const Plan &plan, unsigned arg) {
    std::vector<robust::NameRequest> names = {{plan.name, 1}};
    if (arg & 1u) names.insert(names.end(), {{"Subject", 1}, {"to:", 1}});
    if (arg & 2u) names.insert(names.end(), {{"Sent", 1}, {"PRIORITY", 1}, {"X-Unknown-Field", 1}});
    if (arg & 4u) names[(arg >> 3) % names.size()].type = (arg & 8u) ? 0 : 2;
    return names;
}

// The percent variables a host keeps between single get-text calls, one
// per table; they carry over from call to call as a host's would.
struct Progress {
    int32_t ex = 0;
    int32_t legacy = 0;
};

void run(robust::Session &s, const Plan &plan, Progress &progress, uint8_t code) {
    const unsigned arg = code >> 4;
    switch (static_cast<Op>(code & 15u)) {
    case kContainerInfo: s.containerInfo(); break;
    case kItemInfo: s.itemInfo(static_cast<int32_t>(arg) - 2); break;
    case kItemInfoAll: s.itemInfoAll(); break;
    case kExtract: s.extractItem(static_cast<int32_t>(arg) - 2); break;
    case kExtractAll: s.extractAll(); break;
    case kTextCall: {
        int32_t item = s.messageItem();
        if (arg & 4u) item = (arg & 8u) ? item + 1 : item - 1;
        const uint32_t options = plan.textOptions ^ (arg & 3u);
        if (options & OPT_RESTART) progress.ex = 0;
        s.textExCall(item, plan.bufferSize, options, progress.ex, nullptr);
        break;
    }
    case kRenderAll:
        s.renderEx(bufferSizeChoice(plan, arg & 7u), (plan.textOptions & ~OPT_RESTART) ^ ((arg & 8u) ? OPT_NO_HEADERS : 0u));
        break;
    case kMetadataDefault: {
        const int32_t others[] = {s.messageItem() - 1, s.messageItem() + 1, -1, s.itemCount()};
        const int32_t item = arg < 12 ? s.messageItem() : others[arg - 12];
        s.metadata(item, {}, static_cast<robust::MetadataShape>(arg % 4));
        break;
    }
    case kMetadataNamed: s.metadata(s.messageItem(), namedRequest(plan, arg)); break;
    case kLegacyCounts:
        s.subfileCount();
        s.charset();
        break;
    case kLegacyInfo:
        if (arg == 15) {
            for (int32_t i = -1; i <= s.partCount(); ++i) s.subfileInfo(i);
        } else {
            s.subfileInfo(static_cast<int32_t>(arg) - 2);
        }
        break;
    case kLegacyExtract:
        if (arg == 15) {
            for (int32_t i = -1; i <= s.partCount(); ++i) s.extractSubfile(i);
        } else {
            s.extractSubfile(static_cast<int32_t>(arg) - 2);
        }
        break;
    case kLegacyTextCall:
        if (arg & 8u) progress.legacy = 0;  // a host starting over with a fresh variable
        s.textCall(bufferSizeChoice(plan, arg & 7u), progress.legacy, nullptr);
        break;
    case kLegacyRenderAll: s.renderLegacy(bufferSizeChoice(plan, arg & 7u)); break;
    case kBadArguments: s.probeBadArguments(arg == 0 ? 7u : arg); break;
    case kFaultyOutput: {
        emlhost::StreamFaults faults;
        switch (arg & 7u) {
        case 0: faults.noOpen = true; break;
        case 1: faults.failOpen = true; break;
        case 2: faults.failSeekNth = 1; break;
        case 3: faults.noWrite = true; break;
        case 4: faults.failClose = true; break;
        case 5: faults.noSeek = true; break;
        case 6: faults.noClose = true; break;
        default: break;
        }
        s.extractItem(s.messageItem() + 1 + static_cast<int32_t>(arg >> 3), &faults);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const emlhost::Plugin &plugin = emlhost::defaultPlugin();
    if (!plugin.ok()) {
        std::fprintf(stderr, "cannot load the plug-in %s: %s\n", plugin.path().c_str(), plugin.error().c_str());
        std::abort();
    }
    return 0;
}

static void runPlan(const Plan &plan, uint32_t extraFlags) {
    robust::Findings findings(true);
    robust::SessionOptions options = plan.session;
    options.openFlags |= extraFlags;
    options.keepTranscript = false;
    robust::Session session(emlhost::defaultPlugin(), plan.message, options, findings);
    if (!session.open()) {
        session.probeBadArguments(1);
        return;
    }
    Progress progress;
    const bool tracing = std::getenv("ROBUST_TRACE") != nullptr;
    for (uint8_t code : plan.program) {
        if (tracing) std::fprintf(stderr, "op %u arg %u\n", code & 15u, code >> 4u);
        run(session, plan, progress, code);
    }
    session.close();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Plan plan = readPlan(data, size);
    runPlan(plan, 0);
    if (plan.bothViews) runPlan(plan, OPEN_MIME_TREE);
    return 0;
}
