// robust_session.cpp - the checked session of robust_session.h: each
// method makes one slot call the way a host would (records pre-filled,
// sentinels in every out-parameter, a guard region after the token
// buffer), then checks what came back and frees what the host owns.
#include "robust_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "support/token_text.h"

namespace robust {

namespace {

// Fills text buffers and the guard region behind them before a call, so a byte that differs
// afterwards was written by the reader.
constexpr uint8_t kGuardByte = 0xa5;
constexpr uint32_t kFill32 = 0x5c5c5c5cu;
// The fill pattern as a signed field. It has to equal four kFill bytes, because fields that
// filledRecord set with memset are compared with it to see whether they were left alone.
constexpr int32_t kFillInt = static_cast<int32_t>(kFill32);
// Reserved arguments the reader must not read: an address nothing owns.
void *const kReservedArgument = reinterpret_cast<void *>(static_cast<uintptr_t>(0x10));

// The order is part of the check: checkMetadataList expects entry i of a default list to carry the
// name at index i, and its count of 7 has to match this array.
const char *const kDefaultNames[] = {"Bcc", "Cc", "From", "Priority", "Sent", "Subject", "To"};

template <typename Record>
Record filledRecord() {
    // The fill covers padding as well as fields, so whole records can be compared with memcmp
    // later. It also leaves pointer fields non-null, which is why callers clear those they want to
    // test after the call. Record must be a plain struct.
    Record record;
    std::memset(&record, kFill, sizeof record);
    return record;
}

template <typename Record>
bool sameBytes(const Record &a, const Record &b) {
    // A bytewise comparison, which shows a write to a field that no other check names. It relies
    // on both records coming from one filledRecord result.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool guardIntact(const std::vector<uint8_t> &buffer, size_t from) {
    // Looks at the bytes from index from to the end of the buffer. The part the caller was allowed
    // to fill lies before it and is not judged.
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                       [](uint8_t b) { return b == kGuardByte; });
}

std::string num(long long value) { return std::to_string(value); }

// Bytes that never enter a message name.
bool excludedFromName(unsigned char c) {
    // strchr also finds the terminating NUL of its list, but a zero byte has already been caught
    // by the first test.
    return c < 0x20 || std::strchr("\"*/:<>?\\|", static_cast<char>(c)) != nullptr;
}

bool endsWith(std::string_view text, std::string_view tail) {
    // The length is compared first, as the subtraction would wrap round for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A rendering in a transcript line: its status, whether it ended, and a
// fingerprint of its merged stream.
std::string outcomeNote(const RenderOutcome &outcome) {
    // Text runs are merged before hashing, so the note does not depend on where the buffer size
    // happened to split the text.
    return num(outcome.status) + (outcome.complete ? " complete " : " incomplete ") +
           hex(fingerprint(emltest::mergeTextRuns(outcome.stream)));
}

}  // namespace

Session::Session(const emlhost::Plugin &plugin, std::string message, const SessionOptions &options,
                 Findings &findings)
    : plugin_(plugin), options_(options), findings_(findings), tracing_(std::getenv("ROBUST_TRACE") != nullptr) {
    // Taken before the move below empties the string. The size is the yardstick for later limits
    // on item sizes, extracted bytes and rendered output.
    messageSize_ = message.size();
    input_ = emlhost::InputStream::fromBytes(std::move(message));
    // The faults are set first and then applied, and both happen before open() hands the stream to
    // the reader.
    input_->faults() = options.inputFaults;
    input_->applyFaults();
    // The reader's own memory and the request's memory count their allocations separately, so a
    // test can make one fail while the other keeps working. Both use the same setting for moving
    // blocks on reallocation.
    services_.memory().failNth(options.failServicesAllocNth);
    services_.memory().setMoveOnRealloc(options.moveOnRealloc);
    request_.memory().failNth(options.failRequestAllocNth);
    request_.memory().setMoveOnRealloc(options.moveOnRealloc);
}

// A session that was not closed by hand still gets its leak and input checks here. After an
// explicit close() this does nothing.
Session::~Session() { close(); }

void Session::note(const std::string &line) {
    // Trace lines go to stderr at once, whether or not a transcript is kept, so the last step
    // reached can be seen if the reader crashes.
    if (tracing_) std::fprintf(stderr, "  %s\n", line.c_str());
    if (options_.keepTranscript) {
        transcript_ += line;
        transcript_ += '\n';
    }
}

void Session::breach(const char *where, const std::string &what) { findings_.breach(where, what); }

void Session::checkStatus(Slot slot, int32_t status) {
    // This asks only whether the slot may give the status at all. Whether it fits the arguments of
    // the call is for each caller to check.
    if (!statusAllowed(slot, status)) breach(slotName(slot), "undocumented status " + num(status));
}

// The message is one item and the optional root folder another. With three attachments and a root
// folder there are five items: 0 is the folder, 1 the message and 2 to 4 the attachments.
int32_t Session::itemCount() const { return partCount_ + 1 + (rootItem() ? 1 : 0); }

bool Session::comparableRenderings() const {
    const emlhost::StreamFaults &f = options_.inputFaults;
    // A failure tied to the nth allocation, seek or read can strike one rendering and spare the
    // next, so two complete renderings need not agree. Request allocation failures do not matter
    // here, because the get-text calls are given no request.
    return options_.failServicesAllocNth == 0 && f.failSeekNth == 0 && f.failReadNth == 0 && f.failReadFrom == 0;
}

// ---- open and close --------------------------------------------------------

bool Session::open() {
    // With a sentinel in place, "nothing written" can be told from a real code. A successful open
    // has to leave it there.
    services_.setLastError(static_cast<int32_t>(kLastErrorSentinel));
    const char *where = options_.legacyOpen ? "emlOpen" : "emlOpenEx";
    // emlOpen has no status parameter, so on the legacy path this keeps the sentinel and the
    // outcome is read from lastError instead.
    int32_t status = kStatusSentinel;
    if (options_.legacyOpen) {
        context_ = plugin_.open()(input_->raw(), services_.raw(), options_.openFlags);
    } else {
        context_ = plugin_.openEx()(input_->raw(), services_.raw(), options_.openFlags, kReservedArgument,
                                    kReservedArgument, &status);
    }
    // Set for a refused open as well. close() then marks the session closed and returns, as there
    // is no context to give back.
    opened_ = true;
    const int32_t lastError = services_.lastError();
    if (!context_) {
        // On the legacy path this can be the sentinel itself, when the reader refused without
        // writing lastError.
        openStatus_ = options_.legacyOpen ? lastError : status;
        checkOpenFailure(status, options_.legacyOpen);
        note(std::string(where) + ": refused, status " + num(status) + " lastError " + num(lastError));
        return false;
    }
    openStatus_ = STATUS_OK;
    // The status variable is for failures alone: after success it must still hold the sentinel,
    // not STATUS_OK.
    if (!options_.legacyOpen && status != kStatusSentinel)
        breach(where, "a successful open wrote the status variable (" + num(status) + ")");
    if (lastError != kLastErrorSentinel) breach(where, "a successful open wrote lastError " + num(lastError));
    // Exactly one open is expected, on both paths. Zero is as much a breach as two.
    if (input_->opens() != 1) breach(where, "input opened " + num(input_->opens()) + " times");
    // This count becomes the baseline for the session: itemCount(), the range checks and the child
    // numbering are built on it, and subfileCount() reports a later change.
    partCount_ = plugin_.getSubfileCount()(context_);
    if (partCount_ < 0) breach("emlGetSubfileCount", "negative count " + num(partCount_));
    note(std::string(where) + ": ok, " + num(partCount_) + " attachments");
    return true;
}

void Session::checkOpenFailure(int32_t status, bool legacy) {
    const char *where = legacy ? "emlOpen" : "emlOpenEx";
    const int32_t lastError = services_.lastError();
    // If the input has no close function, the number of closes says nothing about the reader, so
    // that check is dropped.
    const bool closeSlot = !options_.inputFaults.noClose;
    if (legacy) {
        // Only lastError tells: 2, 22, 7 from the scan, or nothing written.
        if (lastError != kLastErrorSentinel && lastError != STATUS_NO_MEMORY && lastError != STATUS_STREAM_ERROR &&
            lastError != STATUS_BAD_FORMAT)
            breach(where, "refusal with lastError " + num(lastError));
        // The legacy outcome is folded into the three statuses of emlOpenEx, so the input checks
        // below serve both calls. STATUS_BAD_FORMAT and an untouched lastError both become
        // STATUS_OPEN_FAILED.
        status = lastError == STATUS_NO_MEMORY      ? STATUS_NO_MEMORY
                 : lastError == STATUS_STREAM_ERROR ? STATUS_STREAM_ERROR
                                                    : STATUS_OPEN_FAILED;
    } else {
        checkStatus(Slot::OpenEx, status);
        // The status and lastError must tell the same story: the no-memory and stream-error
        // statuses each need the equal code in lastError.
        if (status == STATUS_NO_MEMORY && lastError != STATUS_NO_MEMORY)
            breach(where, "no memory without STATUS_NO_MEMORY in lastError");
        if (status == STATUS_STREAM_ERROR && lastError != STATUS_STREAM_ERROR)
            breach(where, "stream error without STATUS_STREAM_ERROR in lastError");
        // A failed scan may leave lastError alone or set STATUS_BAD_FORMAT. Another code here
        // would contradict the status.
        if (status == STATUS_OPEN_FAILED && lastError != kLastErrorSentinel && lastError != STATUS_BAD_FORMAT)
            breach(where, "failed scan wrote lastError " + num(lastError));
    }
    // Running out of memory for the context comes before the input is used, so neither an open nor
    // a close may have been counted. For the other failures the reader must have closed the input
    // exactly once.
    if (status == STATUS_NO_MEMORY) {
        if (input_->opens() != 0 || input_->closes() != 0) breach(where, "input touched without a context");
    } else if (closeSlot && input_->closes() != 1) {
        breach(where, "failed open closed the input " + num(input_->closes()) + " times");
    }
    // A refused open returns no context, so the host has no later call with which to release
    // blocks. Everything must be gone already.
    checkReaderOwnsNothing(where);
}

void Session::checkReaderOwnsNothing(const char *where) {
    // Live blocks in the services memory belong to the reader. They are expected to be gone once
    // the context is closed or was refused, so this check would fail in the middle of a session.
    if (services_.memory().liveBlocks() != 0)
        breach(where, num(services_.memory().liveBlocks()) + " reader-owned blocks left (" +
                          num(static_cast<long long>(services_.memory().liveBytes())) + " bytes)");
    if (services_.memory().badFrees() != 0) breach(where, "reader freed a block it does not own");
    // Request blocks pass to the host when a call returns them, so the reader has no business
    // freeing one wrongly there. Blocks still live at this point were not released by the method
    // that made the call.
    if (request_.memory().badFrees() != 0) breach(where, "reader freed a block of the request's memory");
    if (request_.memory().liveBlocks() != 0)
        breach(where, num(request_.memory().liveBlocks()) + " request blocks not handed back to the host");
}

void Session::close() {
    // Makes repeated calls harmless: the second one, and the destructor after an explicit close,
    // stop here without touching the plug-in.
    if (closed_ || !opened_) return;
    closed_ = true;
    if (!context_) return;
    plugin_.close()(context_);
    // Cleared so that probeBadArguments skips the groups that need an open context.
    context_ = nullptr;
    // Comes after the plug-in's close call, since the reader may hold its blocks until then.
    checkReaderOwnsNothing("emlClose");
    if (!options_.inputFaults.noClose && input_->closes() != 1)
        breach("emlClose", "input closed " + num(input_->closes()) + " times");
    note("emlClose");
}

void Session::releaseRequestBlocks(const char *where, const std::vector<const void *> &blocks) {
    std::set<const void *> seen;
    for (const void *block : blocks) {
        if (!block) continue;
        // The set catches a pointer that appears twice, such as one string used for both name and
        // value. It is reported and then freed once, so the host's own cleanup does not add a bad
        // free.
        if (!seen.insert(block).second) {
            breach(where, "one block handed back twice");
            continue;
        }
        // A pointer the memory does not own is left alone here, because freeing it would be an
        // error of the host. The block checks in the callers report such pointers.
        if (request_.memory().owns(block)) request_.free(const_cast<void *>(block));
    }
    // Once the listed blocks are freed, a live block is one the reader allocated without returning
    // it. An empty list therefore means that the call may leave nothing allocated.
    if (request_.memory().liveBlocks() != 0)
        breach(where, num(request_.memory().liveBlocks()) + " request blocks allocated but not handed back");
}

// ---- Ex table: catalogue -------------------------------------------------

int32_t Session::containerInfo() {
    ContainerInfo info = filledRecord<ContainerInfo>();
    const ContainerInfo before = info;
    // The record goes in full of filler, so the checks can tell which fields the reader wrote.
    const int32_t status = plugin_.getContainerInfo()(context_, &info, request_.raw());
    checkStatus(Slot::ContainerInfo, status);
    const char *where = "emlGetContainerInfo";
    // STATUS_BAD_ARGUMENT passes checkStatus because the slot may give it, but the arguments here
    // are all valid, so in this place it is a breach.
    if (status == STATUS_BAD_ARGUMENT) breach(where, "a well-formed call answered STATUS_BAD_ARGUMENT");
    if (status == STATUS_OK) {
        if (info.itemCount != itemCount())
            breach(where, "itemCount " + num(info.itemCount) + ", expected " + num(itemCount()));
        // charset() is a checked call of its own, so the two entry points are compared with each
        // other and not only with the table of known numbers.
        if (info.charset != charset()) breach(where, "charset differs from emlGetCharset");
        if (info.charsetOut != 0) breach(where, "the field after charset is not 0");
        for (int32_t v : info.reserved0)
            if (v != kFillInt) breach(where, "untouched field written");
        for (int32_t v : info.reserved1)
            if (v != kFillInt) breach(where, "untouched field written");
    } else if (!sameBytes(info, before)) {
        breach(where, "failed call changed the record");
    }
    // This record carries no blocks for the host, so a block left in the request's memory is a
    // breach whatever the status was.
    releaseRequestBlocks(where, {});
    note("containerInfo: " + num(status) + (status == STATUS_OK ? " items " + num(info.itemCount) : ""));
    return status;
}

int32_t Session::itemInfo(int32_t item) {
    ItemInfo info = filledRecord<ItemInfo>();
    // Both pointers start as null, so a non-null value after the call came from the reader and can
    // be checked and freed.
    info.name = nullptr;
    info.children = nullptr;
    // kFill32 is 0x5c5c5c5c, with bit 0 clear, so the field goes in as 0x5c5c5c5d. A message item
    // must bring it back to exactly kFill32, which shows in one comparison that bit 0 was cleared
    // and the other bits were kept.
    info.flags = kFill32 | 1u;  // bit 0 set: the message item must clear it
    const ItemInfo before = info;
    const int32_t status = plugin_.getItemInfo()(context_, item, &info, request_.raw());
    checkStatus(Slot::ItemInfo, status);
    const char *where = "emlGetItemInfo";
    const bool inRange = item >= 0 && item < itemCount();
    // The range and the status are tested both ways: an item outside 0 to itemCount() - 1 must be
    // refused as a bad argument, and an item inside it must not be.
    if (!inRange && status != STATUS_BAD_ARGUMENT)
        breach(where, "item " + num(item) + " of " + num(itemCount()) + " answered " + num(status));
    if (inRange && status == STATUS_BAD_ARGUMENT) breach(where, "item " + num(item) + " refused as a bad argument");
    // Only an attachment can fail (no tables); the folder and the message always answer.
    if (status == STATUS_FAILED && (item == messageItem() || (rootItem() && item == 0)))
        breach(where, "item " + num(item) + " (folder or message) answered STATUS_FAILED");
    if (status == STATUS_BAD_ARGUMENT && !sameBytes(info, before)) breach(where, "refused call changed the record");
    // Done for failed calls as well, since a call can hand over the name and then fail. Such
    // blocks belong to the host too and are freed below.
    if (info.name) {
        const std::string fault = stringBlockFault(request_.memory(), info.name);
        if (!fault.empty()) breach(where, "name: " + fault);
    }
    if (info.children) {
        // A negative childCount is raised to 0 before the conversion to size_t, which would
        // otherwise turn -1 into an enormous size and report the wrong fault.
        const std::string fault =
            arrayBlockFault(request_.memory(), info.children, sizeof(int32_t) * static_cast<size_t>(std::max(
                                                                                      info.childCount, 0)));
        if (!fault.empty()) breach(where, "children: " + fault);
    }
    if (status == STATUS_OK) checkItemRecord(item, status, before, info);
    std::string line = "itemInfo " + num(item) + ": " + num(status);
    if (status == STATUS_OK && options_.keepTranscript) {
        line += " kind " + num(info.kind) + " size " + num(info.size) + " parent " + num(info.parent);
        // Ownership is tested again before the text is read, because a faulty pointer was reported
        // above but not cleared.
        if (info.name && request_.memory().owns(info.name)) line += " name \"" + printable(info.name, 300) + "\"";
        if (info.children && request_.memory().owns(info.children)) {
            line += " children";
            for (int32_t i = 0; i < info.childCount; ++i) line += " " + num(info.children[i]);
        }
    }
    // The transcript line is complete by now. Freeing earlier would leave it reading the name and
    // the children from released blocks.
    releaseRequestBlocks(where, {info.name, info.children});
    note(line);
    return status;
}

void Session::checkItemRecord(int32_t item, int32_t, const ItemInfo &before, const ItemInfo &after) {
    const char *where = "emlGetItemInfo";
    for (size_t i = 0; i < 3; ++i)
        if (after.reserved0[i] != before.reserved0[i]) breach(where, "untouched field written");
    // The kind of fault was already reported by itemInfo. Here the block check only decides
    // whether the name can be read, and a null name is a breach of its own after STATUS_OK.
    const bool nameOk = after.name && stringBlockFault(request_.memory(), after.name).empty();
    if (!nameOk) breach(where, "no usable name");
    const std::string name = nameOk ? std::string(after.name) : std::string();
    // False for a null pointer and for a block too small for childCount numbers. Code below reads
    // the array only when this is true.
    const bool childrenOk = after.children && arrayBlockFault(request_.memory(), after.children,
                                                              sizeof(int32_t) * static_cast<size_t>(
                                                                                    std::max(after.childCount, 0)))
                                                  .empty();
    // These fields should still hold the filler on a root folder, which has no size, charset or
    // date of its own to report.
    const bool leftAlone = after.size == before.size && after.charset == before.charset &&
                           after.charsetOut == before.charsetOut && after.date[0] == before.date[0] &&
                           after.date[1] == before.date[1];

    // The root folder's record is fixed: the name "root/", one child numbered 1, no parent and
    // flags 0. Nothing in it depends on the message, so it is checked against constants.
    if (rootItem() && item == 0) {
        if (after.kind != ITEM_FOLDER) breach(where, "root item is not a folder");
        if (nameOk && name != "root/") breach(where, "root folder named \"" + printable(name) + "\"");
        if (after.childCount != 1 || !childrenOk || after.children[0] != 1) breach(where, "root folder's children");
        if (after.parent != -1 || after.flags != 0) breach(where, "root folder's parent or flags");
        if (!leftAlone) breach(where, "root folder's size, charset or date written");
        return;
    }
    if (item == messageItem()) {
        // The root folder moves the item numbers up by one. The message's parent is then 0, the
        // folder, and without a folder it is -1.
        const int32_t shift = rootItem() ? 1 : 0;
        if (after.kind != ITEM_MESSAGE) breach(where, "message item has kind " + num(after.kind));
        if (after.flags != kFill32) breach(where, "message flags: bit 0 not cleared or other bits changed");
        if (after.parent != shift - 1) breach(where, "message parent " + num(after.parent));
        if (treeView()) {
            checkTreeChildren(item, after, childrenOk);
        } else {
            // In the flat view all attachments hang directly below the message, so its childCount
            // must be the full attachment count.
            if (after.childCount != partCount_) breach(where, "message childCount " + num(after.childCount));
            if (partCount_ > 0) {
                if (!childrenOk) {
                    breach(where, "message children missing");
                } else {
                    // The children are numbered without gaps after the message. Two attachments
                    // are items 1 and 2 without a root folder, and items 2 and 3 with one.
                    for (int32_t k = 0; k < partCount_; ++k)
                        if (after.children[k] != k + 1 + shift)
                            breach(where, "message child " + num(k) + " numbered wrong");
                }
            } else if (after.children) {
                breach(where, "children written for a message without attachments");
            }
        }
        if (!knownCharset(after.charset) || after.charsetOut != 0) breach(where, "message charset fields");
        // The message has at least one byte and no more than the input held. The lower bound is
        // tested first, so the conversion to size_t sees a positive number.
        if (after.size < 1 || static_cast<size_t>(after.size) > messageSize_)
            breach(where, "message size " + num(after.size) + " for " + num(static_cast<long long>(messageSize_)) +
                              " bytes");
        if (nameOk) checkMessageName(after.name, rootItem() ? "root/" : "");
        return;
    }
    // The attachments folder wins when both options are set: an attachment is then named below
    // "Attachments/" and not below "root/". The prefix is empty when neither is in use.
    const std::string prefix = (options_.openFlags & OPEN_ATTACHMENTS_FOLDER) ? "Attachments/"
                               : rootItem()                                  ? "root/"
                                                                             : "";
    if (treeView() && after.kind == ITEM_MESSAGE) {
        // An attached message: a message item of its own, below an earlier one.
        if (after.flags != kFill32) breach(where, "attached message flags: bit 0 not cleared or others changed");
        // The parent is the top message or an item before this one. An item can therefore be
        // neither its own parent nor the child of a later item.
        if (after.parent < messageItem() || after.parent >= item) breach(where, "attached message parent");
        checkTreeChildren(item, after, childrenOk);
        if (!knownCharset(after.charset) || after.charsetOut != 0) breach(where, "attached message charset fields");
        // Zero is accepted here, unlike for the top message.
        if (after.size < 0 || static_cast<size_t>(after.size) > messageSize_) breach(where, "attached message size");
        if (nameOk) checkMessageName(after.name, prefix);
        return;
    }
    if (after.kind != ITEM_ATTACHMENT) breach(where, "attachment item has kind " + num(after.kind));
    // In the tree view an attachment's parent is the message or an attached
    // message before it, and its name is never cut.
    if (treeView() ? after.parent < messageItem() || after.parent >= item : after.parent != messageItem())
        breach(where, "attachment parent " + num(after.parent));
    // compare() stops at the end of a short name, so a name shorter than the prefix simply fails
    // to match. In the flat view up to 259 bytes may follow the prefix, as many as a 260-byte
    // field holds beside its NUL.
    if (nameOk && (name.compare(0, prefix.size(), prefix) != 0 || (!treeView() && name.size() > prefix.size() + 259)))
        breach(where, "attachment name \"" + printable(name) + "\"");
    // The sizes -1 and 0 pass without a look at the message. The conversion to size_t is made for
    // positive sizes alone, as -1 would turn into the largest value and be reported.
    if (after.size < -1 || (after.size > 0 && static_cast<size_t>(after.size) > messageSize_))
        breach(where, "attachment size " + num(after.size));
    // An attachment keeps the flags as they went in, with bit 0 still set, so the comparison is
    // with before and not with kFill32. The children pointer must stay null.
    if (after.flags != before.flags || after.charset != before.charset || after.charsetOut != before.charsetOut ||
        after.date[0] != before.date[0] || after.date[1] != before.date[1] || after.childCount != before.childCount ||
        after.children)
        breach(where, "attachment fields that stay untouched were written");
}

// The tree view's message items list their own items: item numbers after
// the message's, in increasing order, no more than there are items.
void Session::checkTreeChildren(int32_t item, const ItemInfo &info, bool childrenOk) {
    const char *where = "emlGetItemInfo";
    // No message item can list more children than there are attachments. The early return also
    // keeps the loop below from running on a count that makes no sense.
    if (info.childCount < 0 || info.childCount > partCount_) {
        breach(where, "message item " + num(item) + " childCount " + num(info.childCount));
        return;
    }
    if (info.childCount == 0) {
        if (info.children) breach(where, "children written for a message item without items");
        return;
    }
    if (!childrenOk) {
        breach(where, "message item " + num(item) + " children missing");
        return;
    }
    // Starting from the item's own number makes the first child come after its parent, and each
    // later one after its sibling. For item 1, the children 2 and 5 pass, while 5 then 2, or 2
    // twice, is a breach. This also rules out loops in the tree.
    int32_t previous = item;
    for (int32_t k = 0; k < info.childCount; ++k) {
        if (info.children[k] <= previous || info.children[k] >= itemCount())
            breach(where, "message item " + num(item) + " child " + num(k) + " numbered " + num(info.children[k]));
        previous = info.children[k];
    }
}

void Session::checkMessageName(const char *text, std::string_view prefix) {
    const std::string_view name(text);
    const char *where = "emlGetItemInfo";
    // The 6 stands for the five bytes of ".mail" and at least one byte of name before them. With
    // the prefix "root/", the shortest accepted name has 11 bytes.
    if (name.substr(0, prefix.size()) != prefix || !endsWith(name, ".mail") ||
        name.size() < prefix.size() + 6) {
        breach(where, "message name \"" + printable(name) + "\"");
        return;
    }
    // What is left between prefix and ending: "root/Hello.mail" has 15 bytes, and taking off 5 for
    // the prefix and 5 for the ending leaves "Hello". The length test above keeps the subtraction
    // from wrapping.
    const std::string_view core = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (core == "zueml") return;
    if (treeView()) {
        // Eight whole characters of up to four bytes, and the ESC ( B that
        // closes a name cut inside ISO-2022-JP text; bytes of multi-byte
        // characters may be anything but control bytes, escapes aside.
        if (core.size() > 8 * 4 + 3)
            breach(where, "message name longer than 8 characters: \"" + printable(name) + "\"");
        for (char c : core)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\x1b')
                breach(where, "control byte in message name \"" + printable(name) + "\"");
        return;
    }
    // The flat view counts bytes, not characters, so the limit is 8 here against 35 bytes in the
    // tree view. It also applies the full list of excluded characters.
    if (core.size() > 8) breach(where, "message name longer than 8 characters: \"" + printable(name) + "\"");
    for (char c : core)
        if (excludedFromName(static_cast<unsigned char>(c)))
            breach(where, "excluded character in message name \"" + printable(name) + "\"");
}

void Session::itemInfoAll() {
    // Starts one below the first item and ends one past the last, so both refusals are exercised
    // along with the valid items. For a plain message without a root folder, that means items -1,
    // 0 and 1.
    for (int32_t item = -1; item <= itemCount(); ++item) itemInfo(item);
}

// ---- Ex table: extraction --------------------------------------------------

int32_t Session::extractItem(int32_t item, const emlhost::StreamFaults *outputFaults) {
    emlhost::OutputStream output;
    // Without faults the output behaves normally, and checkOutputStream then applies its stricter
    // set of checks.
    if (outputFaults) {
        output.faults() = *outputFaults;
        output.applyFaults();
    }
    const int32_t status = plugin_.extractItem()(context_, item, output.raw(), kReservedArgument, kReservedArgument,
                                                 0xffffffffu);
    checkStatus(Slot::ExtractItem, status);
    const char *where = "emlExtractItem";
    // The item number as it would be without a root folder: the message is 0 and the attachments
    // start at 1. With a root folder, item 3 becomes 2, which is the attachment at index 1.
    int32_t mapped = item;
    bool rootFolder = false;
    if (rootItem()) {
        rootFolder = item == 0;
        mapped = item - 1;
    }
    // True when the reader made no open, write or close on the output. The three cases that
    // extract nothing demand this along with their status.
    const bool untouched = output.opens() == 0 && output.writeSizes().empty() && output.closes() == 0;
    if (rootFolder) {
        // The root folder is a valid item with no content, so it succeeds without using the
        // output.
        if (status != STATUS_OK || !untouched) breach(where, "root folder: status " + num(status) + " or output touched");
    } else if (mapped < 1) {
        // The message item and negative numbers are refused as arguments, whereas a number past
        // the last attachment is a failed extraction. The two cases must not give the same status.
        if (status != STATUS_BAD_ARGUMENT || !untouched)
            breach(where, "item " + num(item) + " (not an attachment) answered " + num(status));
    } else if (mapped - 1 >= partCount_) {
        if (status != STATUS_FAILED || !untouched)
            breach(where, "item " + num(item) + " past the last attachment answered " + num(status));
    } else {
        checkOutputStream(where, status, output, outputFaults);
    }
    if (status == STATUS_BAD_ARGUMENT && !rootFolder && mapped >= 1) breach(where, "attachment refused as bad argument");
    note("extractItem " + num(item) + ": " + num(status) + " bytes " +
         num(static_cast<long long>(output.bytesWritten())) + " " + hex(fingerprint(output.bytes())));
    return status;
}

void Session::checkOutputStream(const char *where, int32_t status, const emlhost::OutputStream &output,
                                const emlhost::StreamFaults *faults) {
    uint64_t total = 0;
    for (int32_t size : output.writeSizes()) {
        if (size < 1 || size > 4096) breach(where, "write of " + num(size) + " bytes");
        // A negative size was reported just above. Counting it as 0 keeps it from wrapping the
        // unsigned total and setting off misleading breaches below.
        total += static_cast<uint64_t>(std::max(size, 0));
    }
    // An attachment's bytes come out of the message, so the message size is an upper limit for the
    // whole extraction.
    if (total > messageSize_) breach(where, "wrote more bytes than the message holds");
    if (!output.writeSizes().empty() && output.opens() == 0) breach(where, "wrote to an output it never opened");
    const bool untouched = output.opens() == 0 && output.writeSizes().empty() && output.closes() == 0;
    if (!faults) {
        // On a working output the opens and closes must balance, even when the extraction fails.
        // An output that was not opened passes with zero of both.
        if (output.opens() != output.closes())
            breach(where, "output opened " + num(output.opens()) + " times, closed " + num(output.closes()));
        // byteCount is the reader's own figure in the output record, while total was added up by
        // the host from the writes it received. On success they must agree.
        if (status == STATUS_OK && output.opens() > 0 && static_cast<uint64_t>(output.byteCount()) != total)
            breach(where, "byteCount " + num(output.byteCount()) + " but " + num(static_cast<long long>(total)) +
                              " bytes written");
        if (status == STATUS_FAILED && !output.writeSizes().empty()) breach(where, "failed extraction wrote bytes");
        return;
    }
    const emlhost::StreamFaults &f = *faults;
    // Just these faults have a definite outcome to check. With other faults set, the checks on
    // write sizes, total and open order above are the ones that apply.
    const bool strict = f.noOpen || f.failOpen || f.failSeekNth != 0 || f.noWrite || f.failClose;
    if (!strict) return;
    if (f.noOpen && status != STATUS_FAILED) breach(where, "output without open answered " + num(status));
    // With one of these faults, success is believable only if the output was not used at all, for
    // then the fault had no chance to strike.
    if (status == STATUS_OK && !untouched) breach(where, "a failing output stream gave STATUS_OK");
    // An output that failed to open, failed to rewind or cannot be written must not be closed by
    // the reader. A failing close is left out, as there the close has to be attempted.
    if ((f.failOpen || f.failSeekNth != 0 || f.noWrite) && output.closes() != 0)
        breach(where, "output closed after it failed to open or rewind");
    if (output.closes() > output.opens()) breach(where, "output closed more often than opened");
}

void Session::extractAll() {
    for (int32_t item = -1; item <= itemCount(); ++item) extractItem(item);
}

// ---- get-text ----------------------------------------------------------------

int32_t Session::textCallChecked(Slot slot, int32_t item, uint32_t bufferSize, uint32_t options, int32_t &percent,
                                 std::string *output) {
    const char *where = slotName(slot);
    // The reader is told bufferSize, but the buffer goes on for kGuardSize more bytes. An overrun
    // lands in this tail and is found there, without damaging the host's memory.
    std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize) + kGuardSize, kGuardByte);
    uint32_t outLength = kOutLengthSentinel;
    // The reader works on a copy, so the value before the call stays available for comparison. It
    // is passed back to the caller at the end, for calls that were expected to do work.
    int32_t pct = percent;
    // The legacy function takes neither an item nor options, so both are used on the Ex path
    // alone.
    const int32_t status =
        slot == Slot::GetTextEx
            ? plugin_.getTextEx()(context_, item, buffer.data(), &outLength, &pct, bufferSize, options)
            : plugin_.getText()(context_, buffer.data(), &outLength, &pct, bufferSize);
    checkStatus(slot, status);
    if (tracing_)
        std::fprintf(stderr, "  %s item %d size %u options %u: status %d length %d percent %d -> %d\n", where, item,
                     bufferSize, options, status, outLength == kOutLengthSentinel ? -1 : static_cast<int>(outLength),
                     percent, pct);
    // Checked for every status, including refusals.
    if (!guardIntact(buffer, bufferSize)) breach(where, "wrote past the caller's buffer of " + num(bufferSize));
    // Nothing was written if the whole buffer still holds the guard byte, the length still holds
    // its sentinel and the percent is unchanged. It is worked out here but demanded only in the
    // cases picked below.
    const bool writesNothing = std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kGuardByte; }) &&
                               outLength == kOutLengthSentinel && pct == percent;
    bool expectNothing = false;
    // The order of these cases is the order of precedence: a buffer that is too small is refused
    // even for the root folder, which would otherwise answer STATUS_OK.
    if (bufferSize < EML_MIN_TEXT_BUFFER) {
        expectNothing = true;
        if (status != STATUS_BAD_ARGUMENT) breach(where, "buffer of " + num(bufferSize) + " not refused");
    } else if (slot == Slot::GetTextEx && rootItem() && item == 0) {
        // The root folder has no text. The call succeeds, yet it sets neither a length nor a
        // percent, so a host must not rely on them.
        expectNothing = true;
        if (status != STATUS_OK) breach(where, "root folder answered " + num(status));
    } else if (slot == Slot::GetTextEx && item != messageItem()) {
        expectNothing = true;
        if (status != STATUS_BAD_ARGUMENT) breach(where, "item " + num(item) + " answered " + num(status));
    } else if (status == STATUS_BAD_ARGUMENT) {
        breach(where, "a well-formed call answered STATUS_BAD_ARGUMENT");
    }
    // Returning here leaves the caller's percent and collected output as they were.
    if (expectNothing) {
        if (!writesNothing) breach(where, "a call that does nothing wrote to the buffer, length or percent");
        return status;
    }
    // A length can come with a failing status too, and the bytes it announces are then checked and
    // collected in the same way.
    if (outLength != kOutLengthSentinel) {
        // Must be settled before the view is made, because a length beyond the buffer would send
        // tokenFault past its end.
        if (outLength > bufferSize) {
            breach(where, "out length " + num(outLength) + " above buffer size " + num(bufferSize));
        } else {
            const std::string_view tokens(reinterpret_cast<const char *>(buffer.data()), outLength);
            // Each call's output is checked by itself, so a token split between two calls is a
            // fault even if the joined stream would be well formed.
            const std::string fault = tokenFault(tokens);
            if (!fault.empty()) breach(where, "output of one call: " + fault);
            if (output) output->append(tokens);
        }
    } else if (status == STATUS_OK) {
        breach(where, "STATUS_OK without an out length");
    }
    // A failed call that left the percent alone is not judged on it. After success, or after a
    // change, the value must lie between 0 and 100.
    if (pct != percent || status == STATUS_OK) {
        if (pct < 0 || pct > 100) breach(where, "percent " + num(pct));
    }
    percent = pct;
    return status;
}

int32_t Session::textExCall(int32_t item, uint32_t bufferSize, uint32_t options, int32_t &percent,
                            std::string *output) {
    return textCallChecked(Slot::GetTextEx, item, bufferSize, options, percent, output);
}

int32_t Session::textCall(uint32_t bufferSize, int32_t &percent, std::string *output) {
    // The zeros for item and options only fill the shared signature and do not reach the reader.
    return textCallChecked(Slot::GetText, 0, bufferSize, 0, percent, output);
}

RenderOutcome Session::renderLoop(Slot slot, uint32_t bufferSize, uint32_t options) {
    const char *where = slotName(slot);
    RenderOutcome outcome;
    // The percent that a call returns is handed to the next one, so it serves both as the reader's
    // progress report and as the sign of the end.
    int32_t percent = 0;
    int stalled = 0;
    // Far above what any message can render to (about 12 output bytes per
    // input byte at most): past it the rendering does not end.
    const size_t cap = 24 * messageSize_ + 8192;
    // The loop ends on a status other than STATUS_OK, at 100 percent, after three calls without
    // progress or once the output passes the cap. Just the second of these marks the outcome
    // complete.
    while (true) {
        const size_t before = outcome.stream.size();
        const int32_t previous = percent;
        // The restart option is added to the first Ex call, so the rendering begins at the top
        // whatever was read before. It is stripped from later calls even if the caller asked for
        // it, since it would start the text again and the loop would not finish.
        const uint32_t callOptions = (slot == Slot::GetTextEx && outcome.calls == 0) ? (options | OPT_RESTART)
                                                                                     : (options & ~OPT_RESTART);
        outcome.status = textCallChecked(slot, messageItem(), bufferSize, callOptions, percent, &outcome.stream);
        ++outcome.calls;
        if (outcome.status != STATUS_OK) break;
        if (percent == 100) {
            outcome.complete = true;
            break;
        }
        // The first call is exempt, because its earlier value is the loop's own 0 and not
        // something the reader reported.
        if (percent < previous && outcome.calls > 1) breach(where, "percent went down within a rendering");
        // Either new bytes or a changed percent counts as progress and resets the counter. One or
        // two idle calls are tolerated, and the third in a row ends the loop with a breach.
        stalled = (outcome.stream.size() == before && percent == previous) ? stalled + 1 : 0;
        if (stalled >= 3) {
            breach(where, "rendering makes no progress (percent " + num(percent) + ")");
            break;
        }
        // This catches a reader that keeps producing bytes, which the idle counter cannot see. For
        // a message of 1000 bytes the cap is 24 * 1000 + 8192 = 32192 bytes.
        if (outcome.stream.size() > cap) {
            breach(where, "rendering does not end: " + num(static_cast<long long>(outcome.stream.size())) +
                              " bytes from a message of " + num(static_cast<long long>(messageSize_)));
            break;
        }
    }
    return outcome;
}

// Prints the first token where two merged renderings part, with the tokens
// around it, so that a breach can be read without a debugger.
void Session::traceDifference(const std::string &first, const std::string &second) const {
    std::vector<emlhost::Token> a, b;
    emlhost::parseTokens(first, a);
    emlhost::parseTokens(second, b);
    // The index moves on while type and payload agree. If one stream is the beginning of the
    // other, it stops at the shorter one's end, and that is reported as the place where they part.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at].type == b[at].type && a[at].payload == b[at].payload) ++at;
    auto show = [](const std::vector<emlhost::Token> &tokens, size_t from, size_t to) {
        std::string out;
        // The upper end is cut to the number of tokens, so a stream that ended early prints fewer
        // lines, or none.
        for (size_t i = from; i < to && i < tokens.size(); ++i) {
            const emlhost::Token &t = tokens[i];
            out += "    " + std::to_string(i) + ": type " + std::to_string(t.type) + " \"" +
                   printable(t.payload, 120) + "\"\n";
        }
        return out;
    };
    // Shows three tokens before the difference, the differing one and three after: a split at 10
    // prints 7 to 13. The condition keeps the subtraction from wrapping when the split is near the
    // start.
    const size_t from = at > 3 ? at - 3 : 0;
    const std::string head = "  renderings part at token " + std::to_string(at) + " of " + std::to_string(a.size()) +
                             "/" + std::to_string(b.size());
    std::fprintf(stderr, "%s\n  earlier:\n%s  this one:\n%s", head.c_str(), show(a, from, at + 4).c_str(),
                 show(b, from, at + 4).c_str());
}

RenderOutcome Session::renderEx(uint32_t bufferSize, uint32_t options) {
    RenderOutcome outcome = renderLoop(Slot::GetTextEx, bufferSize, options);
    const char *where = "emlGetTextEx";
    // An incomplete rendering stopped at a place that depends on the failure, so there is nothing
    // to hold it against.
    if (outcome.complete && bufferSize >= EML_MIN_TEXT_BUFFER) {
        if (!emltest::startsWithPrologue(outcome.stream)) {
            breach(where, "rendering does not start with the document prologue");
        } else if (comparableRenderings()) {
            // The prologue's charset may change once the header pass has
            // taken the message's charset, so it is left out. Everything
            // else is re-read by every rendering: all complete renderings of
            // a context must be the same, whatever the buffer size.
            // A charset parameter is taken once, by whichever pass meets it
            // first; a metadata pass may learn the message's charset after
            // a rendering missed it, and the body's charset switch then
            // differs. Renderings are compared under the same charset.
            const std::string merged = emltest::mergeTextRuns(
                std::string_view(outcome.stream).substr(EML_PROLOGUE_SIZE));
            // Renderings with and without headers are kept apart, as are those made under
            // different charsets. The shift moves the charset above the low eight bits, and the
            // restart option stays out of the key because it does not change the text. charset()
            // is asked after the rendering, when that pass may have learned the charset.
            const uint32_t key = (options & OPT_NO_HEADERS) | static_cast<uint32_t>(charset()) << 8;
            auto found = renderings_.find(key);
            // The first complete rendering under a key becomes the reference and is not replaced
            // later. Merged runs are stored, so a text cut into different pieces by another buffer
            // size still compares equal.
            if (found == renderings_.end()) {
                renderings_.emplace(key, merged);
            } else if (found->second != merged) {
                if (tracing_) traceDifference(found->second, merged);
                breach(where, "rendering at buffer size " + num(bufferSize) +
                                  " differs from an earlier complete rendering (" +
                                  num(static_cast<long long>(merged.size())) + " vs " +
                                  num(static_cast<long long>(found->second.size())) + " merged bytes)");
            }
        }
    }
    note("renderEx " + num(bufferSize) + "/" + num(options) + ": " + outcomeNote(outcome));
    return outcome;
}

RenderOutcome Session::renderLegacy(uint32_t bufferSize) {
    // Legacy renderings get the checks of each call and of the loop, but they are not compared
    // with earlier ones.
    RenderOutcome outcome = renderLoop(Slot::GetText, bufferSize, 0);
    note("renderLegacy " + num(bufferSize) + ": " + outcomeNote(outcome));
    return outcome;
}

// ---- metadata ----------------------------------------------------------------

int32_t Session::metadata(int32_t item, const std::vector<NameRequest> &names, MetadataShape shape) {
    std::vector<std::string> texts;
    // Sized in full before the loop, so the addresses collected in pointers stay valid.
    std::vector<MetadataName> records(names.size());
    std::vector<MetadataName *> pointers;
    // The records point into these strings. Growing the vector would move them, and a short string
    // keeps its characters inside the object, so earlier pointers would be left dangling.
    texts.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        texts.push_back(names[i].name);
        records[i].type = names[i].type;
        records[i].name = texts.back().data();
        pointers.push_back(&records[i]);
    }
    MetadataName placeholder{1, nullptr};
    if (pointers.empty()) pointers.push_back(&placeholder);  // never read: the count selects the defaults
    int32_t nameCount = static_cast<int32_t>(names.size());
    MetadataName **namesArgument = names.empty() ? nullptr : pointers.data();
    // Apart from AsGiven, each shape is another way to ask for the default names: a count of zero,
    // a negative count or no array. For the first two the array stays non-null, so the count alone
    // has to decide.
    switch (shape) {
    case MetadataShape::AsGiven: break;
    case MetadataShape::ZeroCount: nameCount = 0; namesArgument = pointers.data(); break;
    case MetadataShape::NegativeCount: nameCount = -3; namesArgument = pointers.data(); break;
    // The count is raised to at least 1, so that the null array alone has to select the defaults
    // even when no names were given.
    case MetadataShape::NullNames: nameCount = std::max(nameCount, 1); namesArgument = nullptr; break;
    }
    const bool defaults = nameCount <= 0 || !namesArgument;
    MetadataList list = filledRecord<MetadataList>();
    // The filler would look like a pointer, and the checks below treat a non-null value as an
    // array the reader delivered.
    list.entries = nullptr;
    const MetadataList before = list;
    const int32_t status = plugin_.getMetadata()(context_, item, nameCount, namesArgument, &list, request_.raw());
    checkStatus(Slot::Metadata, status);
    const char *where = "emlGetMetadata";
    std::vector<const void *> blocks;
    std::string line = "metadata " + num(item) + ": " + num(status);
    if (item != messageItem()) {
        // Unlike the other catalogue calls, this one accepts items that are not the message: it
        // answers STATUS_OK and leaves the list exactly as it was.
        if (status != STATUS_OK || !sameBytes(list, before))
            breach(where, "item " + num(item) + " (not the message) answered " + num(status) + " or wrote the list");
    } else {
        if (status == STATUS_BAD_ARGUMENT) breach(where, "a well-formed call answered STATUS_BAD_ARGUMENT");
        // For a default list an empty vector is passed even if names were given, since the reader
        // was told to ignore them and their types must not be judged.
        checkMetadataList(status, defaults, defaults ? std::vector<NameRequest>() : names, list);
        if (list.entries && request_.memory().owns(list.entries)) {
            blocks.push_back(list.entries);
            const size_t room = request_.memory().blockSize(list.entries) / sizeof(MetadataEntry *);
            // The walk is bounded by both the block's real size and the reported count. A wrong or
            // negative count was reported by checkMetadataList, and here it must not lead outside
            // the array.
            const size_t count = std::min(room, static_cast<size_t>(std::max(list.count, 0)));
            for (size_t i = 0; i < count; ++i) {
                MetadataEntry *entry = list.entries[i];
                // An entry that is null or not owned is skipped, because its name and value could
                // not be read from it.
                if (!entry || !request_.memory().owns(entry)) continue;
                blocks.push_back(entry);
                // The name and value are collected while the entry is still allocated. Either may
                // be null after a partial failure, and releaseRequestBlocks passes over nulls.
                blocks.push_back(entry->name);
                blocks.push_back(entry->value);
                if (options_.keepTranscript && entry->name && request_.memory().owns(entry->name)) {
                    line += " " + printable(entry->name, 64) + "=";
                    // Values enter the transcript as a hash, which keeps the lines short and still
                    // shows a change.
                    if (entry->value && request_.memory().owns(entry->value))
                        line += hex(fingerprint(std::string_view(entry->value)));
                }
            }
        }
    }
    // Runs for every item and status, so a call that failed halfway must still have put all its
    // blocks where the host can find them.
    releaseRequestBlocks(where, blocks);
    note(line);
    return status;
}

void Session::checkMetadataList(int32_t status, bool defaults, const std::vector<NameRequest> &names,
                                const MetadataList &list) {
    const char *where = "emlGetMetadata";
    const size_t expected = defaults ? 7 : names.size();
    for (int32_t v : list.reserved)
        if (v != kFillInt) breach(where, "untouched field of the list written");
    // The count must be set even if the call failed, and it is the number asked for, not the
    // number of entries that were created.
    if (list.count != static_cast<int32_t>(expected)) {
        breach(where, "count " + num(list.count) + ", expected " + num(static_cast<long long>(expected)));
        return;
    }
    // Leaving out the array is accepted when memory ran out and for no other status.
    if (!list.entries) {
        if (status != STATUS_NO_MEMORY) breach(where, "no entries array with status " + num(status));
        return;
    }
    // Once the array is known to have room for the expected pointers, the loop below can read each
    // slot without a further size check.
    const std::string arrayFault = arrayBlockFault(request_.memory(), list.entries, expected * sizeof(MetadataEntry *));
    if (!arrayFault.empty()) {
        breach(where, "entries array: " + arrayFault);
        return;
    }
    // Entries are made in order and the work stops at the first failure. These flags record that a
    // failure was seen, after which the remaining slots have to be null.
    bool sawNull = false;
    bool sawNameless = false;
    // The value expected means that no name has a wrong type. With the types 1, 1, 2, 1 it becomes
    // 2: entry 2 may exist but without a name, entry 3 must be null, and the status cannot be
    // STATUS_OK.
    size_t firstBadType = expected;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].type != 1) {
            firstBadType = i;
            break;
        }
    if (firstBadType < expected && status == STATUS_OK) breach(where, "a name of type other than 1 gave STATUS_OK");
    for (size_t i = 0; i < expected; ++i) {
        const MetadataEntry *entry = list.entries[i];
        const std::string at = "entry " + std::to_string(i) + ": ";
        if (!entry) {
            sawNull = true;
            if (status == STATUS_OK) breach(where, at + "null after STATUS_OK");
            continue;
        }
        // Covers both kinds of failure: a slot that stayed null and an entry whose name could not
        // be made.
        if (sawNull || sawNameless) breach(where, at + "created after an entry that failed");
        const std::string entryFault = arrayBlockFault(request_.memory(), entry, sizeof(MetadataEntry));
        if (!entryFault.empty()) {
            breach(where, at + entryFault);
            continue;
        }
        if (entry->reserved != 0 || entry->entryCode != 7) breach(where, at + "reserved or entryCode wrong");
        if (i > firstBadType) breach(where, at + "created after a name of another type");
        if (!entry->name) {
            sawNameless = true;
            if (status == STATUS_OK) breach(where, at + "no name after STATUS_OK");
        } else {
            const std::string fault = stringBlockFault(request_.memory(), entry->name);
            if (!fault.empty()) {
                breach(where, at + "name: " + fault);
            } else {
                // Choosing between a temporary and a stored name yields a temporary string, and
                // binding it to a const reference keeps it alive to the end of the block.
                const std::string &wanted = defaults ? std::string(kDefaultNames[i]) : names[i].name;
                // Going through c_str() cuts the wanted name at its first NUL, which is all the
                // reader could see of it, since the request carries a plain C string without a
                // length.
                if (std::string_view(wanted.c_str()) != std::string_view(entry->name)) breach(where, at + "name is not the one requested");
            }
            if (i == firstBadType) breach(where, at + "a name of another type was copied");
        }
        // Type 0 marks an entry without a value, so the pointer must be null and the length 0.
        // Type 1 is the other kind accepted, and it needs a real string.
        if (entry->valueType == 0) {
            if (entry->value || entry->valueLength != 0) breach(where, at + "value without valueType 1");
        } else if (entry->valueType == 1) {
            const std::string fault = stringBlockFault(request_.memory(), entry->value);
            if (!fault.empty()) {
                // valueLength counts the bytes before the NUL, so "abc" must give 3. A negative
                // length is compared as 0 and then caught by its own test, which keeps an empty
                // value from hiding it. The block check above makes strlen stay inside the block.
                breach(where, at + "value: " + fault);
            } else if (std::strlen(entry->value) != static_cast<size_t>(std::max(entry->valueLength, 0)) ||
                       entry->valueLength < 0) {
                breach(where, at + "valueLength " + num(entry->valueLength) + " but the value holds " +
                                  num(static_cast<long long>(std::strlen(entry->value))) + " bytes");
            } else if (static_cast<size_t>(entry->valueLength) > 2 * messageSize_ + 16) {
                breach(where, at + "value longer than the message could give");
            }
        } else {
            breach(where, at + "valueType " + num(entry->valueType));
        }
    }
}

// ---- legacy table --------------------------------------------------------------

int32_t Session::subfileCount() {
    const int32_t count = plugin_.getSubfileCount()(context_);
    // The count was taken once at open and must not change, as the item numbers a host holds
    // depend on it.
    if (count != partCount_) breach("emlGetSubfileCount", "count changed from " + num(partCount_) + " to " + num(count));
    return count;
}

int32_t Session::charset() {
    // Filled beforehand, so the 0 expected below has to be written by the reader.
    int32_t out = kFillInt;
    const int32_t value = plugin_.getCharset()(context_, &out);
    if (out != 0) breach("emlGetCharset", "out value " + num(out));
    if (!knownCharset(value)) breach("emlGetCharset", "charset " + num(value) + " not in the table");
    return value;
}

int32_t Session::subfileInfo(int32_t index) {
    LegacyItemInfo info = filledRecord<LegacyItemInfo>();
    const int32_t status = plugin_.getSubfileInfo()(context_, index, &info);
    checkStatus(Slot::SubfileInfo, status);
    const char *where = "emlGetSubfileInfo";
    // The legacy numbering starts at 0 with the first attachment and knows no folder or message
    // item. Both ends of the range are refused with the same status.
    if ((index < 0 || index >= partCount_) && status != STATUS_FAILED)
        breach(where, "index " + num(index) + " of " + num(partCount_) + " answered " + num(status));
    std::string line = "subfileInfo " + num(index) + ": " + num(status);
    if (status == STATUS_OK) {
        // The search stays inside the name field, so a name without a terminator is found without
        // reading into the next field.
        const void *end = std::memchr(info.name, 0, sizeof info.name);
        if (!end) breach(where, "name not terminated inside its 260 bytes");
        // Since the record went in full of filler, a zero here shows that the reader emptied the
        // text itself.
        if (info.text[0] != 0) breach(where, "text field not emptied");
        if (info.reserved[0] != 0 || info.reserved[1] != 0 || info.reserved[2] != 0)
            breach(where, "last fields not 0");
        if (info.size < -1 || (info.size > 0 && static_cast<size_t>(info.size) > messageSize_))
            breach(where, "size " + num(info.size));
        // The name is printed only if its terminator was found, because printable() gets it as a C
        // string.
        if (end) line += " size " + num(info.size) + " name \"" + printable(info.name, 300) + "\"";
    }
    note(line);
    return status;
}

int32_t Session::extractSubfile(int32_t index) {
    emlhost::OutputStream output;
    const int32_t status = plugin_.extractSubfile()(context_, index, output.raw());
    checkStatus(Slot::ExtractSubfile, status);
    const char *where = "emlExtractSubfile";
    const bool untouched = output.opens() == 0 && output.writeSizes().empty() && output.closes() == 0;
    if (index < 0 || index >= partCount_) {
        // As in the Ex call, an index without an attachment must leave the output alone, but here
        // a negative index gives STATUS_FAILED and not STATUS_BAD_ARGUMENT.
        if (status != STATUS_FAILED || !untouched) breach(where, "index " + num(index) + " answered " + num(status));
    } else {
        // No faults are passed, so opens and closes must balance and the byte count has to match
        // the writes.
        checkOutputStream(where, status, output, nullptr);
    }
    note("extractSubfile " + num(index) + ": " + num(status) + " bytes " +
         num(static_cast<long long>(output.bytesWritten())) + " " + hex(fingerprint(output.bytes())));
    return status;
}

// ---- bad arguments ---------------------------------------------------------------

void Session::probeBadArguments(unsigned which) {
    const emlhost::Plugin &p = plugin_;
    // Reports a wrong return value together with the expected one and carries on, so one run
    // covers all the selected probes.
    auto expect = [this](const char *where, int32_t got, int32_t wanted, const char *what) {
        if (got != wanted) breach(where, std::string(what) + ": " + num(got) + ", expected " + num(wanted));
    };
    ContainerInfo container = filledRecord<ContainerInfo>();
    const ContainerInfo containerBefore = container;
    ItemInfo item = filledRecord<ItemInfo>();
    const ItemInfo itemBefore = item;
    LegacyItemInfo legacy = filledRecord<LegacyItemInfo>();
    MetadataList list = filledRecord<MetadataList>();
    // Copies of the filled records are kept, so that a refused call which still wrote something
    // can be noticed afterwards.
    const MetadataList listBefore = list;
    emlhost::OutputStream output;
    std::vector<uint8_t> buffer(4096 + kGuardSize, kGuardByte);
    uint32_t outLength = kOutLengthSentinel;
    int32_t percent = 0;
    // Copies of the real request with one pointer taken out each. The rest stays valid, so that
    // pointer is the single reason for a refusal, and the session's own request is not altered.
    ExRequest noMemory = *request_.raw();
    noMemory.memory = nullptr;
    ExRequest noHandle = *request_.raw();
    noHandle.hostHandle = nullptr;

    // The bits of which select the groups, and 7 runs all three. This group needs no open message,
    // so it also works after a refused open or after close().
    if (which & 1u) {  // no context
        // The two tables answer a null context differently: the legacy calls that return a status
        // give STATUS_FAILED and the Ex calls STATUS_BAD_ARGUMENT. The count and the charset have
        // fixed fallback values instead.
        expect("emlGetSubfileCount", p.getSubfileCount()(nullptr), -1, "null context");
        int32_t out = kFillInt;
        expect("emlGetCharset", p.getCharset()(nullptr, &out), 7, "null context");
        // The out value must be written as 0 even when there is no context to read from.
        expect("emlGetCharset", out, 0, "null context out value");
        expect("emlGetCharset", p.getCharset()(nullptr, nullptr), 7, "null context and out pointer");
        expect("emlGetSubfileInfo", p.getSubfileInfo()(nullptr, 0, &legacy), STATUS_FAILED, "null context");
        expect("emlExtractSubfile", p.extractSubfile()(nullptr, 0, output.raw()), STATUS_FAILED, "null context");
        expect("emlGetText", p.getText()(nullptr, buffer.data(), &outLength, &percent, 4096), STATUS_FAILED,
               "null context");
        expect("emlGetContainerInfo", p.getContainerInfo()(nullptr, &container, request_.raw()), STATUS_BAD_ARGUMENT,
               "null context");
        expect("emlGetItemInfo", p.getItemInfo()(nullptr, 0, &item, request_.raw()), STATUS_BAD_ARGUMENT,
               "null context");
        expect("emlGetMetadata", p.getMetadata()(nullptr, 0, 0, nullptr, &list, request_.raw()), STATUS_BAD_ARGUMENT,
               "null context");
        expect("emlExtractItem", p.extractItem()(nullptr, 1, output.raw(), nullptr, nullptr, 0), STATUS_BAD_ARGUMENT,
               "null context");
        expect("emlGetTextEx", p.getTextEx()(nullptr, 0, buffer.data(), &outLength, &percent, 4096, 0),
               STATUS_BAD_ARGUMENT, "null context");
        // There is no result to compare. The probe is that closing nothing returns at all.
        p.close()(nullptr);
    }
    // Each call has one bad pointer and otherwise usable arguments, with the message item where an
    // item number is needed, so a refusal can be put down to that pointer.
    if (context_ && (which & 2u)) {  // null records and requests
        const int32_t message = messageItem();
        expect("emlGetSubfileInfo", p.getSubfileInfo()(context_, 0, nullptr), STATUS_FAILED, "null record");
        expect("emlExtractSubfile", p.extractSubfile()(context_, 0, nullptr), STATUS_FAILED, "null output");
        expect("emlGetContainerInfo", p.getContainerInfo()(context_, nullptr, request_.raw()), STATUS_BAD_ARGUMENT,
               "null record");
        expect("emlGetContainerInfo", p.getContainerInfo()(context_, &container, nullptr), STATUS_BAD_ARGUMENT,
               "null request");
        expect("emlGetContainerInfo", p.getContainerInfo()(context_, &container, &noMemory), STATUS_BAD_ARGUMENT,
               "request without memory");
        expect("emlGetContainerInfo", p.getContainerInfo()(context_, &container, &noHandle), STATUS_BAD_ARGUMENT,
               "request without host handle");
        expect("emlGetItemInfo", p.getItemInfo()(context_, message, nullptr, request_.raw()), STATUS_BAD_ARGUMENT,
               "null record");
        expect("emlGetItemInfo", p.getItemInfo()(context_, message, &item, nullptr), STATUS_BAD_ARGUMENT,
               "null request");
        expect("emlGetItemInfo", p.getItemInfo()(context_, message, &item, &noMemory), STATUS_BAD_ARGUMENT,
               "request without memory");
        expect("emlGetMetadata", p.getMetadata()(context_, message, 0, nullptr, nullptr, request_.raw()),
               STATUS_BAD_ARGUMENT, "null list");
        expect("emlGetMetadata", p.getMetadata()(context_, message, 0, nullptr, &list, nullptr), STATUS_BAD_ARGUMENT,
               "null request");
        expect("emlGetMetadata", p.getMetadata()(context_, message, 0, nullptr, &list, &noMemory),
               STATUS_BAD_ARGUMENT, "request without memory");
        // Item message + 1 is where the first attachment would be, so the item number is not one
        // that belongs to the folder or the message.
        expect("emlExtractItem", p.extractItem()(context_, message + 1, nullptr, nullptr, nullptr, 0),
               STATUS_BAD_ARGUMENT, "null output");
        // One comparison at the end covers all the refused calls that were given these records, as
        // a single write by one of them would stay visible.
        if (!sameBytes(container, containerBefore) || !sameBytes(item, itemBefore) || !sameBytes(list, listBefore))
            breach("bad arguments", "a refused call wrote a record");
    }
    if (context_ && (which & 4u)) {  // get-text pointers and sizes; state must not change
        const int32_t message = messageItem();
        expect("emlGetText", p.getText()(context_, nullptr, &outLength, &percent, 4096), STATUS_FAILED, "null buffer");
        expect("emlGetText", p.getText()(context_, buffer.data(), nullptr, &percent, 4096), STATUS_FAILED,
               "null out length");
        expect("emlGetText", p.getText()(context_, buffer.data(), &outLength, nullptr, 4096), STATUS_FAILED,
               "null percent");
        // One byte under the limit, to test its exact edge. For a small buffer the legacy call
        // answers STATUS_BAD_ARGUMENT, although it answers STATUS_FAILED for null pointers.
        expect("emlGetText", p.getText()(context_, buffer.data(), &outLength, &percent, EML_MIN_TEXT_BUFFER - 1),
               STATUS_BAD_ARGUMENT, "buffer below the minimum");
        expect("emlGetTextEx", p.getTextEx()(context_, message, nullptr, &outLength, &percent, 4096, 0),
               STATUS_BAD_ARGUMENT, "null buffer");
        expect("emlGetTextEx", p.getTextEx()(context_, message, buffer.data(), nullptr, &percent, 4096, 0),
               STATUS_BAD_ARGUMENT, "null out length");
        expect("emlGetTextEx", p.getTextEx()(context_, message, buffer.data(), &outLength, nullptr, 4096, 0),
               STATUS_BAD_ARGUMENT, "null percent");
        // The restart option is combined with a size that has to be refused, so asking to start
        // over must not get a call past the size check.
        expect("emlGetTextEx", p.getTextEx()(context_, message, buffer.data(), &outLength, &percent, 0, OPT_RESTART),
               STATUS_BAD_ARGUMENT, "buffer of 0 bytes");
        // The get-text probes share these variables, so this also covers the null-context calls
        // when both groups run. It looks at the whole buffer, guard region included.
        if (outLength != kOutLengthSentinel || percent != 0 ||
            !std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == kGuardByte; }))
            breach("bad arguments", "a refused get-text call wrote something");
    }
    // The output was passed to the null-context extractions, which must be refused before they
    // open it or write to it.
    if (output.opens() != 0 || !output.writeSizes().empty()) breach("bad arguments", "a refused call used the output");
    // A refused call has nothing to hand back, so the empty list turns a block left in the
    // request's memory into a breach.
    releaseRequestBlocks("bad arguments", {});
}

}  // namespace robust
