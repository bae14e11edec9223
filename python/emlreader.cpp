// emlreader.cpp - the Python module emlreader: messages opened through the
// reader plug-in, loaded by the host library's loader and found as emlhost
// finds it; items, text, extraction and header fields as emlhost shows
// them (its name decoding, charset conversion and file-writing rules are
// the ones linked in, not copies).
//
// Threads: the GIL is let go while the reader works. Each Message runs one
// reader call at a time under its own lock, always taken without the GIL
// (a stream over a Python file object takes the GIL inside the reader's
// reads). An open iter_text() renders on a thread of its own that hands
// over one chunk at a time; any other call on the message stops it first,
// and the iterator then raises at its next step.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "attachments.h"
#include "batch_job.h"
#include "charset_table.h"
#include "choose.h"
#include "emlhost_lib.h"
#include "file_output.h"
#include "inputs.h"
#include "items.h"
#include "message_text.h"
#include "session.h"
#include "status_text.h"
#include "streams.h"
#include "text_render.h"

#ifndef EMLREADER_PLUGIN_FILE_NAME
// Fallback for a build that does not define the name. choosePlugin() looks for a file of this name
// in kPluginFolder beside the module.
#define EMLREADER_PLUGIN_FILE_NAME "libemlreader.so"
#endif

namespace emlreader_python {

namespace fs = std::filesystem;
using emlhost::Message;
using emlhost::Plugin;
namespace tool = emlhost::tool;

namespace {

// Messages up to this size have their text rendered whole by iter_text().
constexpr size_t kInlineTextBytes = size_t{1} << 20;

// Where an installed module keeps the plug-in: beside it, in a folder of
// its own (site-packages/emlreader.libs/).
constexpr const char *kPluginFolder = "emlreader.libs";

// The exception classes are made by the Python source in kExceptions, so they are looked up by
// name in the module when needed. The GIL must be held. status becomes the exception's status
// attribute, with nullopt arriving there as None.
[[noreturn]] void raise(const char *type, const std::string &text, std::optional<int32_t> status = std::nullopt) {
    const py::object kind = py::module_::import("emlreader").attr(type);
    const py::object error = kind(text, status ? py::object(py::int_(*status)) : py::object(py::none()));
    PyErr_SetObject(kind.ptr(), error.ptr());
    throw py::error_already_set();
}

// PyErr_SetFromErrnoWithFilename reads errno, so the code is put there first. Python then picks
// the subclass of OSError that fits: ENOENT raises FileNotFoundError and EISDIR raises
// IsADirectoryError, both with path as their filename.
[[noreturn]] void raiseOsError(int code, const std::string &path) {
    errno = code;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

fs::path moduleFolder() {
    const std::string file = py::module_::import("emlreader").attr("__file__").cast<std::string>();
    return tool::pathFromUtf8(file).parent_path();
}

// The plug-in as emlhost finds it (plugin= as its --plugin, then
// $EMLREADER_PLUGIN, then the installed library, then the build tree's),
// with the module's own folder in place of emlhost's installed prefix.
// Loaded once per choice and kept while a message uses it.
std::shared_ptr<const Plugin> choosePlugin(const std::optional<std::string> &option) {
    // Touched with the GIL held. The module does not move: its folder is
    // looked at once.
    static std::map<std::string, std::shared_ptr<const Plugin>> loaded;
    // Three states: nullopt means the folder was not looked at yet, an empty string means the
    // plug-in is not there, and anything else is its path. Keeping the empty string spares a
    // second look after a miss.
    static std::optional<std::string> besideModule;
    std::string choice = option.value_or("");
    const char *fromEnvironment = std::getenv("EMLREADER_PLUGIN");
    // The module's folder counts only when neither plugin= nor the environment names a plug-in. An
    // environment variable set to an empty string is taken as unset here.
    if (choice.empty() && !(fromEnvironment && *fromEnvironment)) {
        if (!besideModule) {
            const fs::path beside = moduleFolder() / kPluginFolder / EMLREADER_PLUGIN_FILE_NAME;
            std::error_code code;
            besideModule = fs::is_regular_file(beside, code) ? tool::pathToUtf8(beside) : std::string();
        }
        choice = *besideModule;
    }
    // A choice from the environment gets a "$" before it, so it does not share an entry with the
    // same path given as plugin=. With the variable at /a/x.so the key is "$/a/x.so", and changing
    // the variable later gives a new key and so a new load.
    const std::string key = !choice.empty() ? choice : fromEnvironment ? std::string("$") + fromEnvironment : "";
    if (const auto found = loaded.find(key); found != loaded.end()) return found->second;
    std::string error;
    std::unique_ptr<Plugin> plugin = tool::loadPlugin(choice, error);
    // A failure is raised before anything goes into the map, so the next call tries the load again
    // instead of meeting a remembered error.
    if (!plugin) raise("Error", error);
    return loaded[key] = std::shared_ptr<const Plugin>(std::move(plugin));
}

py::object optionalInt(const std::optional<int32_t> &value) {
    return value ? py::object(py::int_(*value)) : py::object(py::none());
}

// Gives a datetime in UTC with its time zone set, or None when the item has no date. Any exception
// from fromtimestamp also turns into None, so an odd date does not keep a caller from reading the
// item.
py::object awareDate(const std::optional<int64_t> &seconds) {
    if (!seconds) return py::none();
    const py::module_ datetime = py::module_::import("datetime");
    try {
        return datetime.attr("datetime").attr("fromtimestamp")(*seconds, datetime.attr("timezone").attr("utc"));
    } catch (py::error_already_set &) {
        return py::none();  // beyond the years datetime can hold
    }
}

// An output stream that fills a bytes object made for the item's size as
// the message gives it (decoding never makes an item larger), moving to
// memory of its own only when more comes. Written without the GIL: the
// object is not seen by anything else until it is handed back.
class BytesOutput {
public:
    // Needs the GIL, because it allocates a Python object. A null source pointer asks for a bytes
    // object whose contents are not yet set. take() must therefore cut it down to what was really
    // written before anyone sees it.
    explicit BytesOutput(size_t expected) {
        bytes_ = py::reinterpret_steal<py::object>(
            PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(expected)));
        if (!bytes_) throw py::error_already_set();
        room_ = expected;
        // The callbacks are plain C function pointers and can capture nothing, so the stream
        // carries the object's address in a reserved slot, from which of() gets it back. The read
        // slot stays null, since this stream is for output.
        stream_.reserved0[0] = this;
        stream_.open = [](HostStream *) -> int32_t { return 1; };
        stream_.close = [](HostStream *) -> int32_t { return 1; };
        // There is nothing to rewind once bytes were placed. A seek to the start succeeds while
        // used_ is still 0, and any other seek reports failure.
        stream_.seek = [](HostStream *stream, int32_t offset, int32_t origin) -> int32_t {
            return offset == 0 && origin == 0 && of(stream).used_ == 0 ? 1 : 0;
        };
        stream_.write = [](HostStream *stream, const void *source, int32_t count) -> int32_t {
            if (!source || count <= 0) return 0;
            of(stream).append(static_cast<const char *>(source), static_cast<size_t>(count));
            return count;
        };
    }
    // The GIL is taken in case the holder runs without it, and taking it twice on one thread is
    // allowed. bytes_ is emptied inside the body because the members are destroyed after gil has
    // gone out of scope, when dropping a Python reference would no longer be covered.
    ~BytesOutput() {
        py::gil_scoped_acquire gil;
        bytes_ = py::object();
    }
    // A copy would carry a stream whose reserved slot still points at the first object, so its
    // writes would land there.
    BytesOutput(const BytesOutput &) = delete;
    BytesOutput &operator=(const BytesOutput &) = delete;

    HostStream *raw() { return &stream_; }

    // With the GIL: the bytes written.
    py::bytes take() {
        // Python shares one empty bytes object, so with no room asked for, the result is built
        // from overflow_ and bytes_ is left alone.
        if (room_ == 0) return py::bytes(overflow_);
        if (!overflow_.empty()) {
            std::string whole(PyBytes_AS_STRING(bytes_.ptr()), room_);
            whole += overflow_;
            return py::bytes(whole);
        }
        if (used_ == room_) return py::reinterpret_steal<py::bytes>(bytes_.release());
        PyObject *object = bytes_.release().ptr();
        // The resize may move the object, so it gets the address of the pointer. On failure it
        // frees the object itself and sets MemoryError, which leaves nothing to release here.
        if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(used_)) != 0) throw py::error_already_set();
        return py::reinterpret_steal<py::bytes>(object);
    }

private:
    static BytesOutput &of(HostStream *stream) { return *static_cast<BytesOutput *>(stream->reserved0[0]); }
    void append(const char *data, size_t count) {
        // The inner min keeps the subtraction from going below zero. With room_ 10, used_ 8 and
        // count 5, fits is 2: two bytes go into bytes_ and the remaining three into overflow_.
        // Once bytes_ is full, fits is 0 and whole writes go to overflow_.
        const size_t fits = std::min(count, room_ - std::min(room_, used_));
        std::memcpy(PyBytes_AS_STRING(bytes_.ptr()) + used_, data, fits);
        used_ += fits;
        if (fits < count) overflow_.append(data + fits, count - fits);
    }

    HostStream stream_{};
    py::object bytes_;
    size_t room_ = 0;
    size_t used_ = 0;  // bytes placed in bytes_
    std::string overflow_;
};

class StringSink final : public tool::TextSink {
public:
    void write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

}  // namespace

class MessageObject;

// One item as the message lists it.
struct ItemObject {
    // Null in the copies the message keeps for itself, set in those handed to Python. A message
    // that owned items pointing back at it would never be freed.
    std::shared_ptr<MessageObject> owner;
    tool::ItemView view;
    std::string name;  // UTF-8, as emlhost shows it
};

// One iter_text() in progress: the rendering thread and the one chunk it
// hands over at a time. A small message (the text of most) is rendered
// whole at the first step instead, its chunks kept: a thread per message
// would cost more than its rendering.
class TextRun final : public tool::TextSink {
public:
    TextRun(MessageObject &owner, bool headers) : owner_(owner), headers_(headers) {}
    // Destroying a std::thread that is still joinable ends the process, so the thread is joined
    // here if nobody did so before.
    ~TextRun() override { stop(); }

    // Without the GIL: the next chunk, or nothing when the rendering ended
    // (see result()) or was stopped (see stopped()).
    std::optional<std::string> next();
    bool stopped() const { return stopped_.load(); }
    const tool::RenderResult &result() const { return result_; }
    // Without the GIL: ends the rendering and waits for its thread.
    void stop();

    // Called by the renderer, either inside next() on the caller's thread (inline) or on the
    // rendering thread. On the latter it waits until the chunk before was taken, so a slow reader
    // holds the rendering back instead of letting text pile up.
    void write(std::string_view bytes) override {
        // No lock and no waiting here: the thread that renders is the one that will take the
        // chunks afterwards, so waiting for a taker would never end. Other threads that step the
        // run are held at threadMutex_ meanwhile.
        if (inline_) {
            pending_.emplace_back(bytes);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !hasChunk_ || stopped_.load(); });
        // After a stop the chunk is dropped and the call returns at once, which lets a renderer
        // blocked in the wait above leave and its thread be joined.
        if (stopped_.load()) return;
        chunk_.assign(bytes);
        hasChunk_ = true;
        changed_.notify_all();
    }
    // A stop is reported to the renderer as a failed output, the way it can learn that further
    // text has no taker.
    bool failed() const override { return stopped_.load(); }

private:
    void render();
    bool renderInline();

    // A plain reference, so the message must outlive the run's use of it. TextIterator sees to
    // that by holding the message and stopping the run before it lets go.
    MessageObject &owner_;
    bool headers_;
    bool inline_ = false;              // rendered whole at the first step
    std::deque<std::string> pending_;  // its chunks, not yet handed out
    // Guards chunk_, hasChunk_, finished_ and result_, which the rendering thread and the reader
    // of the chunks share; changed_ is signalled whenever one of the conditions waited for may
    // have changed.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string chunk_;
    bool hasChunk_ = false;
    bool finished_ = false;
    std::atomic<bool> stopped_{false};
    tool::RenderResult result_;
    std::mutex threadMutex_;  // starting and joining the thread
    std::thread thread_;
    bool started_ = false;
};

// Owns the open message and puts its uses in order. reader_ covers reader calls, runMutex_ covers
// which text run is the current one, and generation_ goes up with each use, so that an iterator
// can tell that another call came after it.
class MessageObject {
public:
    MessageObject(std::shared_ptr<const Plugin> plugin, std::unique_ptr<emlhost::InputStream> input, uint32_t flags)
        : plugin_(std::move(plugin)) {
        {
            py::gil_scoped_release release;
            // No lock is needed yet, since no other thread can know this object before its
            // constructor returns.
            message_ = std::make_unique<Message>(*plugin_, std::move(input), flags);
            if (message_->ok()) charset_ = tool::messageCharset(*message_);
        }
        if (!message_->ok()) {
            const int32_t status = message_->status();
            const std::string text = tool::describeOpenFailure(status, message_->lastError(), true);
            // The destructor does not run for a constructor that throws, so the message is dropped
            // here, without the GIL. Its status and last error are read before that, as they are
            // gone afterwards.
            close();
            raise("OpenError", text, status);
        }
    }
    // Must run with the GIL held, because close() begins by letting it go.
    ~MessageObject() { close(); }
    MessageObject(const MessageObject &) = delete;
    MessageObject &operator=(const MessageObject &) = delete;

    // May be called again: without a run and a message there is nothing left to stop or free.
    void close() {
        py::gil_scoped_release release;
        // Has to come before reader_ is taken. The rendering thread holds reader_ for the whole
        // rendering and may be waiting in write() for someone to take its chunk; waiting for
        // reader_ first would then never end.
        stopText();
        std::lock_guard<std::mutex> lock(reader_);
        ++generation_;
        message_.reset();
        closed_.store(true);
    }
    bool closed() const { return closed_.load(); }
    int32_t charset() const { return charset_; }

    // Runs work on the reader under the message's lock, without the GIL,
    // after stopping an open iter_text(). work must not raise; raising is
    // done once the GIL is back.
    template <class Work>
    auto call(Work &&work) -> decltype(work(std::declval<Message &>())) {
        using Result = decltype(work(std::declval<Message &>()));
        // Stays empty when the message was closed, which is how the code after the lock knows to
        // raise. Since it holds work's result, work must return a value and not void.
        std::optional<Result> result;
        {
            py::gil_scoped_release release;
            stopText();
            std::lock_guard<std::mutex> lock(reader_);
            // Makes an iterator opened earlier out of date. Stopping its run is not enough: a
            // small text already rendered whole counts as finished and is not marked stopped, so
            // the iterator notices by this number.
            ++generation_;
            if (message_) result.emplace(work(*message_));
        }
        if (!result) raise("Error", "the message is closed");
        return std::move(*result);
    }

    // A new iter_text(), which stops the one before it.
    std::shared_ptr<TextRun> startText(bool headers, uint64_t &generation) {
        py::gil_scoped_release release;
        stopText();
        std::lock_guard<std::mutex> lock(runMutex_);
        generation = ++generation_;
        run_ = std::make_shared<TextRun>(*this, headers);
        return run_;
    }
    uint64_t generation() const { return generation_.load(); }
    void textEnded(const TextRun *run) {
        std::lock_guard<std::mutex> lock(runMutex_);
        // A later iter_text() may have put its own run here already; the comparison keeps an old
        // iterator that ends late from removing it.
        if (run_.get() == run) run_.reset();
    }

    py::list items(const std::shared_ptr<MessageObject> &self);
    std::map<std::string, emlhost::NameAllocator> &allocators() { return allocators_; }

private:
    friend class TextRun;
    // The run is taken out under runMutex_ but stopped after the lock is released, since stop()
    // may wait for a thread to end and other calls need runMutex_ in the meantime.
    void stopText() {
        std::shared_ptr<TextRun> run;
        {
            std::lock_guard<std::mutex> lock(runMutex_);
            run = std::move(run_);
        }
        if (run) run->stop();
    }

    // Members are destroyed in reverse order of declaration, so this one has to stay above
    // message_.
    std::shared_ptr<const Plugin> plugin_;  // outlives message_
    std::unique_ptr<Message> message_;
    int32_t charset_ = EML_CHARSET_DEFAULT;
    std::mutex reader_;  // one reader call at a time
    std::mutex runMutex_;
    std::shared_ptr<TextRun> run_;  // the open iter_text(), if any
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> closed_{false};
    std::optional<std::vector<ItemObject>> items_;              // read once; with the GIL
    std::map<std::string, emlhost::NameAllocator> allocators_;  // by folder; under reader_
};

// Body of the rendering thread, which runs without the GIL. It keeps reader_ until the text is
// through, then publishes the outcome under mutex_: result_ before finished_, so whoever sees
// finished_ set finds the result complete.
void TextRun::render() {
    tool::RenderResult result;
    {
        std::lock_guard<std::mutex> lock(owner_.reader_);
        // The message may have been closed between the start of this thread and its turn at the
        // lock.
        if (!owner_.message_) {
            result.ok = false;
            result.error = "the message is closed";
        } else if (!stopped_.load()) {
            tool::RenderSettings settings;
            settings.noHeaders = !headers_;
            result = tool::renderText(*owner_.message_, settings, *this);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    result_ = std::move(result);
    finished_ = true;
    changed_.notify_all();
}

// Under the reader's lock, so that nothing comes between the size and the
// rendering; false when the message is too big for it.
bool TextRun::renderInline() {
    std::lock_guard<std::mutex> lock(owner_.reader_);
    tool::RenderResult result;
    if (owner_.message_) {
        const tool::ItemView message = tool::itemInfo(*owner_.message_, 0);
        // A message of 1048576 bytes is still rendered inline, one byte more or an unknown size
        // goes to the thread. Nothing has been written or marked by then, and returning lets go of
        // reader_, which the new thread needs.
        if (!message.size || *message.size > static_cast<int64_t>(kInlineTextBytes)) return false;
        // Must be set before the rendering starts: write() looks at it to decide between pending_
        // and the hand-over, and the hand-over would block here for good.
        inline_ = true;
        tool::RenderSettings settings;
        settings.noHeaders = !headers_;
        result = tool::renderText(*owner_.message_, settings, *this);
    } else {
        // inline_ stays false in this case. next() then takes its other path, finds finished_ set,
        // returns nothing, and the iterator raises the error kept in result_.
        result.ok = false;
        result.error = "the message is closed";
    }
    std::lock_guard<std::mutex> state(mutex_);
    result_ = std::move(result);
    finished_ = true;
    return true;
}

std::optional<std::string> TextRun::next() {
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // The start happens once and under the same mutex as the join in stop(). If stop() came
        // first, stopped_ is set and no thread is started; if the start came first, stop() finds
        // the thread and joins it.
        if (!started_ && !stopped_.load()) {
            started_ = true;
            if (!renderInline()) thread_ = std::thread([this] { render(); });
        }
    }
    // Can be read without a lock: it changes only under threadMutex_ during the first step, and
    // every caller has passed through that mutex just above.
    if (inline_) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Chunks still waiting are given up once the run was stopped.
        if (pending_.empty() || stopped_.load()) return std::nullopt;
        std::string chunk = std::move(pending_.front());
        pending_.pop_front();
        return chunk;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return hasChunk_ || finished_ || stopped_.load(); });
    // The chunk is looked at before finished_, because the renderer can end while its last chunk
    // still waits here. Returning on finished_ first would lose the end of the text.
    if (hasChunk_ && !stopped_.load()) {
        std::string chunk = std::move(chunk_);
        chunk_.clear();
        hasChunk_ = false;
        changed_.notify_all();
        return chunk;
    }
    return std::nullopt;
}

// Call it without the GIL: the rendering thread may need the GIL to read from a Python file
// object, and joining it while holding the GIL would block both. A second call finds nothing to
// join.
void TextRun::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A run that came to its own end is not marked as stopped, so that its result is still
        // reported. Setting the flag under mutex_ keeps a waiting thread from checking it just
        // before the change and then sleeping through the signal.
        if (!finished_) stopped_.store(true);
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

// The Python side of an iter_text().
class TextIterator {
public:
    TextIterator(std::shared_ptr<MessageObject> owner, bool headers) : owner_(std::move(owner)) {
        run_ = owner_->startText(headers, generation_);
    }
    ~TextIterator() { finish(); }

    // Two threads may step one iterator: each keeps the run it steps.
    py::str next() {
        // The copy keeps the run alive while the GIL is released below, when finish() on another
        // thread may empty run_.
        const std::shared_ptr<TextRun> run = run_;
        // Once the iterator has ended or raised its error, run_ is empty and further steps keep
        // ending, as Python expects of an iterator.
        if (!run) throw py::stop_iteration();
        std::optional<std::string> chunk;
        if (owner_->generation() == generation_) {
            py::gil_scoped_release release;
            // Empty chunks are passed over, so each string handed out has text in it.
            do chunk = run->next();
            while (chunk && chunk->empty());
        }
        if (chunk) return py::str(chunk->data(), chunk->size());
        // Nothing came, and this tells why: another use of the message cut the run short, or the
        // rendering ended by itself. The first is checked before the result is read, because a run
        // that was cut short has no outcome worth reporting.
        if (run->stopped() || owner_->generation() != generation_) {
            finish();
            raise("Error", "the message was used by another call while iter_text() was open");
        }
        // Copied before finish(), which gives up the iterator's hold on the run.
        const tool::RenderResult result = run->result();
        finish();
        if (!result.ok) raise("Error", result.error, result.status);
        throw py::stop_iteration();
    }

private:
    // Ends the run once: moving run_ out happens with the GIL held, so of two threads just one
    // gets it. The GIL is then let go before stop(), which may have to wait for a thread that
    // needs it.
    void finish() {
        if (!run_) return;
        std::shared_ptr<TextRun> run = std::move(run_);
        py::gil_scoped_release release;
        run->stop();
        owner_->textEnded(run.get());
    }

    std::shared_ptr<MessageObject> owner_;
    std::shared_ptr<TextRun> run_;
    uint64_t generation_ = 0;
};

// The items are read once; each access hands out Item objects that keep
// the message alive (the message holds no Python object, so no cycle).
py::list MessageObject::items(const std::shared_ptr<MessageObject> &self) {
    // A failure below leaves items_ unset, so the next access reads the list again.
    if (!items_) {
        struct Listing {
            tool::ItemCount count;
            std::vector<tool::ItemView> views;
        };
        // Count and descriptions are taken in one call, so no other use of the message comes
        // between them. Problems are carried out as status values, because work must not raise.
        Listing listing = call([](Message &message) {
            Listing result;
            result.count = tool::countItems(message);
            if (result.count.status != STATUS_OK) return result;
            result.views.reserve(static_cast<size_t>(result.count.count));
            for (int32_t number = 0; number < result.count.count; ++number)
                result.views.push_back(tool::itemInfo(message, number));
            return result;
        });
        if (listing.count.status != STATUS_OK)
            raise("Error", tool::describeSlotFailure("its items could not be listed", listing.count.status, true),
                  listing.count.status);
        std::vector<ItemObject> items;
        items.reserve(listing.views.size());
        for (tool::ItemView &view : listing.views) {
            // One item that cannot be described fails the whole list rather than leaving a gap,
            // since items are known by their number.
            if (view.status != STATUS_OK)
                raise("Error",
                      "item " + std::to_string(view.number) + ": " +
                          tool::describeSlotFailure("could not be described", view.status, true),
                      view.status);
            // The name is made first, as the next statement moves view, and with it rawName, away.
            std::string name = emlhost::messageTextToUtf8(view.rawName, listing.count.charset);
            items.push_back(ItemObject{nullptr, std::move(view), std::move(name)});
        }
        items_ = std::move(items);
    }
    // Checked even when the list was read earlier, so a closed message does not go on handing out
    // items from memory.
    if (closed()) raise("Error", "the message is closed");
    py::list list;
    for (const ItemObject &item : *items_) list.append(ItemObject{self, item.view, item.name});
    return list;
}

namespace {

std::shared_ptr<MessageObject> &ownerOf(ItemObject &item) {
    if (!item.owner) raise("Error", "the item belongs to no message");
    return item.owner;
}

py::bytes readItem(ItemObject &item) {
    // A missing, zero or negative size asks for no room, and whatever comes is gathered in the
    // output's overflow instead.
    const size_t expected = item.view.size && *item.view.size > 0 ? static_cast<size_t>(*item.view.size) : 0;
    // Made before the call because it needs the GIL, then filled without it. When the extraction
    // fails, the bytes that did arrive are dropped with it.
    BytesOutput output(expected);
    const int32_t number = item.view.number;
    const int32_t status = ownerOf(item)->call([&](Message &message) {
        return message.plugin().extractItem()(message.context(), number, output.raw(), nullptr, nullptr, 0);
    });
    if (status != STATUS_OK)
        raise(
            "Error",
            "item " + std::to_string(number) + ": " + tool::describeSlotFailure("could not be extracted", status, true),
            status);
    return output.take();
}

// emlhost extract's rules: the name decoded and made safe, distinct among
// the files this message saved into the folder and from the names already
// there (nothing is replaced); written under no name until complete.
py::object saveItem(ItemObject &item, const std::string &folderText) {
    const std::shared_ptr<MessageObject> &owner = ownerOf(item);
    const int32_t number = item.view.number;
    struct Saved {
        std::string error;
        std::string path;
        uint64_t size = 0;
        std::string sha256;
    };
    // The whole save runs inside call(), because the name allocators are guarded by the reader's
    // lock. Two threads saving items of one message thus take their names one after the other.
    Saved saved = owner->call([&](Message &message) {
        Saved result;
        const fs::path folder = tool::pathFromUtf8(folderText);
        tool::OutputError error;
        if (!tool::makeRootFolder(folder, error)) {
            result.error = error.text;
            return result;
        }
        // The absolute path makes both spellings of a folder share one allocator: in /work, "out"
        // and "/work/out" both give the key "/work/out".
        const std::string key = tool::pathToUtf8(fs::absolute(folder));
        auto [slot, added] = owner->allocators().try_emplace(key);
        // The folder is listed at the first save into it by this message; later saves go by the
        // names the allocator has gathered. With code given, a folder that cannot be opened yields
        // no entries instead of an exception.
        if (added) {
            std::error_code code;
            for (const fs::directory_entry &entry : fs::directory_iterator(folder, code))
                slot->second.reserve(tool::pathToUtf8(entry.path().filename()));
        }
        tool::ExtractionSettings settings;
        settings.verbose = true;
        // The SHA-256 is part of the SavedFile returned at the end.
        settings.hash = true;
        const tool::ExtractionReport report = tool::extractAttachments(message, {number}, folder, slot->second,
                                                                       settings);
        // A single item was asked for, so the first entry of either list is the one that matters.
        // An error wins over a written file, and a report with neither is turned into an error so
        // that the caller does not get an empty path.
        if (!report.errors.empty())
            result.error = report.errors.front();
        else if (!report.written.empty()) {
            const tool::WrittenFile &written = report.written.front();
            result.path = tool::pathToUtf8(folder / tool::pathFromUtf8(written.name));
            result.size = written.size;
            result.sha256 = written.sha256;
        } else
            result.error = "item " + std::to_string(number) + " was not written";
        return result;
    });
    if (!saved.error.empty()) raise("Error", saved.error);
    return py::module_::import("emlreader").attr("SavedFile")(saved.path, saved.size, saved.sha256);
}

py::dict metadata(MessageObject &message, const py::args &arguments) {
    std::vector<std::string> names;
    // Converted while the GIL is still held; an argument that is not a string raises here, before
    // the reader is used.
    for (const py::handle &name : arguments) names.push_back(name.cast<std::string>());
    const int32_t charset = message.charset();
    struct Fields {
        int32_t status = STATUS_OK;
        std::vector<std::pair<std::string, std::vector<std::string>>> values;
    };
    Fields fields = message.call([&](Message &reader) {
        Fields result;
        // Fields the message does not have are left out, so they are absent from the dict rather
        // than None. The conversion to UTF-8 is done here too, without the GIL.
        for (emlhost::MetadataField &field : reader.metadata(names, &result.status))
            if (field.found)
                result.values.emplace_back(emlhost::messageTextToUtf8(field.name, charset, emlhost::EncodedWords::Keep),
                                           emlhost::metadataValuesToUtf8(field.value, charset));
        return result;
    });
    if (fields.status != STATUS_OK)
        raise("Error", tool::describeSlotFailure("its header fields could not be read", fields.status, true),
              fields.status);
    py::dict dict;
    for (auto &[name, values] : fields.values) {
        // The type depends on the count: a field with one value gives a str, one with three values
        // gives a list of three str.
        if (values.size() == 1)
            dict[py::str(name)] = py::str(values.front());
        else
            dict[py::str(name)] = py::cast(values);
    }
    return dict;
}

// Gathers the whole text in memory within one call, on the caller's thread. Nothing can come
// between its chunks, unlike iter_text().
py::str text(MessageObject &message, bool headers) {
    struct Rendered {
        tool::RenderResult result;
        std::string text;
    };
    Rendered rendered = message.call([&](Message &reader) {
        Rendered out;
        StringSink sink;
        tool::RenderSettings settings;
        settings.noHeaders = !headers;
        out.result = tool::renderText(reader, settings, sink);
        out.text = std::move(sink.text);
        return out;
    });
    if (!rendered.result.ok) raise("Error", rendered.result.error, rendered.result.status);
    return py::str(rendered.text.data(), rendered.text.size());
}

py::bytes tokens(MessageObject &message, bool headers) {
    emlhost::TextResult result = message.call(
        [&](Message &reader) { return reader.renderText(65536, OPT_RESTART | (headers ? 0u : OPT_NO_HEADERS)); });
    if (result.status != STATUS_OK)
        raise("Error", tool::describeSlotFailure("rendering the text", result.status, true), result.status);
    return py::bytes(result.tokens);
}

// ---- Inputs as emlhost finds them -----------------------------------------

struct InputObject {
    tool::MessageInput input;
    std::string folder;  // below the output folder, with '/'
};

// The order of the tests decides what a source is. A str or path-like object names a file, while
// bytes hold the message itself. An object with both a buffer and read(), such as an mmap, is
// taken as a buffer.
std::unique_ptr<emlhost::InputStream> streamFor(const py::handle &source) {
    if (py::isinstance<InputObject>(source)) {
        const InputObject &chosen = source.cast<const InputObject &>();
        std::string error;
        auto stream = tool::openMessageInput(chosen.input, error);
        if (!stream) raise("Error", chosen.input.label + ": " + error);
        return stream;
    }
    const bool isPath = py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__");
    if (isPath) {
        const std::string path = py::module_::import("os").attr("fsdecode")(source).cast<std::string>();
        std::error_code code;
        // Asked beforehand so that a folder raises IsADirectoryError, whatever opening one as a
        // file would do on this platform.
        if (fs::is_directory(tool::pathFromUtf8(path), code)) raiseOsError(EISDIR, path);
        // Cleared so that a value left by an earlier call is not blamed for this failure. If
        // opening fails without setting it, ENOENT stands in.
        errno = 0;
        auto stream = emlhost::InputStream::fromFile(path);
        if (!stream) raiseOsError(errno != 0 ? errno : ENOENT, path);
        return stream;
    }
    if (PyObject_CheckBuffer(source.ptr()))
        return std::make_unique<BufferStream>(py::reinterpret_borrow<py::object>(source));
    if (py::hasattr(source, "read")) return streamOverFileObject(py::reinterpret_borrow<py::object>(source));
    throw py::type_error("open() takes a path, bytes or a binary file object, not " +
                         py::str(py::type::of(source).attr("__name__")).cast<std::string>());
}

std::shared_ptr<MessageObject> openSource(const py::object &source, bool tree,
                                          const std::optional<std::string> &plugin) {
    // The plug-in comes first: when it cannot be loaded, the source is not opened or read at all.
    std::shared_ptr<const Plugin> chosen = choosePlugin(plugin);
    return std::make_shared<MessageObject>(std::move(chosen), streamFor(source), tree ? OPEN_MIME_TREE : 0u);
}

py::tuple findMessages(const std::vector<std::string> &arguments, bool followLinks,
                       const std::optional<std::string> &exclude, const std::vector<std::string> &reserved) {
    tool::InputSet inputs;
    std::vector<fs::path> folders;
    // Without exclude the current folder serves as the root for naming, but the walk is not told
    // of an output folder to leave out.
    const fs::path root = tool::pathFromUtf8(exclude.value_or("."));
    {
        py::gil_scoped_release release;
        tool::WalkSettings walk;
        walk.followLinks = followLinks;
        if (exclude) walk.outputFolder = root;
        // Between one and six threads: hardware_concurrency() may return 0 when it does not know,
        // which gives 1; 4 stays 4 and 16 becomes 6.
        walk.threads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
        inputs = tool::collectInputs(arguments, walk);
        std::vector<fs::path> names(reserved.begin(), reserved.end());
        folders = tool::assignFolders(inputs.messages, root, names);
    }
    py::list messages;
    py::list problems;
    for (size_t i = 0; i < inputs.messages.size(); ++i) {
        tool::MessageInput &input = inputs.messages[i];
        if (input.spool) {  // a pipe's copy lives in this process only
            problems.append(input.label + ": read from a pipe; give a file");
            continue;
        }
        // With root "out" and a folder "out/a/b" this gives "a/b", with '/' on each platform. The
        // bytes are copied one by one into a std::string, because u8string is a type of its own in
        // C++20.
        const std::u8string relative = folders[i].lexically_relative(root).generic_u8string();
        messages.append(InputObject{std::move(input), std::string(relative.begin(), relative.end())});
    }
    for (const std::string &error : inputs.errors) problems.append(error);
    return py::make_tuple(messages, problems);
}

// The pickled form, which lets an Input go to another process. The order and number of the fields
// are a contract with inputFromState(), so a change here needs the same change there.
py::tuple inputState(const InputObject &chosen) {
    const tool::MessageInput &input = chosen.input;
    py::object range = py::none();
    if (input.range) range = py::make_tuple(input.range->start, input.range->end, input.range->quoted);
    return py::make_tuple(input.label, input.path, input.number, input.followLinks, tool::pathToUtf8(input.relative),
                          input.numberFolder, chosen.folder, range);
}

InputObject inputFromState(const py::tuple &state) {
    // Checked first, since the indexes below count on eight fields. A field of the wrong type
    // makes its cast raise.
    if (state.size() != 8) throw std::runtime_error("not the state of an emlreader.Input");
    InputObject chosen;
    tool::MessageInput &input = chosen.input;
    input.label = state[0].cast<std::string>();
    input.path = state[1].cast<std::string>();
    input.number = state[2].cast<size_t>();
    input.followLinks = state[3].cast<bool>();
    input.relative = tool::pathFromUtf8(state[4].cast<std::string>());
    input.numberFolder = state[5].cast<std::string>();
    chosen.folder = state[6].cast<std::string>();
    if (!state[7].is_none()) {
        const py::tuple range = state[7].cast<py::tuple>();
        input.range = tool::MboxMessage{range[0].cast<uint64_t>(), range[1].cast<uint64_t>(),
                                        range[2].cast<std::vector<uint64_t>>()};
    }
    return chosen;
}

// ---- emlhost batch's work, for the Dask example ----------------------------

// Words of UTF-8 text that comes in chunks cut anywhere: runs of bytes
// between ASCII white space.
class WordCount final : public tool::TextSink {
public:
    // A word starts at each byte that is not white space after one that
    // is: a loop without branches or carried state, which vectorises.
    void write(std::string_view bytes) override {
        const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
        const size_t size = bytes.size();
        // An empty chunk has no first or last byte to look at, and it must leave inWord_ as it
        // was.
        if (size == 0) return;
        // The first byte starts a word only if the chunk before did not end inside one. "ab cd"
        // counts 2 and leaves inWord_ set; "ef g" after it adds 1 for the "g", as "ef" goes on
        // from "cd".
        uint64_t starts = (space(data[0]) ^ 1u) & (inWord_ ? 0u : 1u);
        for (size_t i = 1; i < size; ++i) starts += space(data[i - 1]) & (space(data[i]) ^ 1u);
        words_ += starts;
        inWord_ = space(data[size - 1]) == 0;
    }
    uint64_t words() const { return words_; }

private:
    // Gives 1 or 0 for use in arithmetic. The subtraction maps tab to carriage return (9 to 13)
    // onto 0 to 4, and smaller bytes wrap to huge values that fail the test. Bytes of multi-byte
    // UTF-8 characters are 0x80 or more and never count as space.
    static unsigned space(unsigned char byte) {
        return static_cast<unsigned>(byte == ' ') | static_cast<unsigned>(static_cast<unsigned>(byte - '\t') < 5u);
    }
    uint64_t words_ = 0;
    bool inWord_ = false;
};

// What emlhost batch does for each of the messages, below out, by its own
// code, on threads threads without the GIL: per message its line of
// manifest.jsonl (no line end) and its files as (item, name, size,
// sha256, words), words only for message.txt.
py::list batchMessages(const std::vector<InputObject> &entries, const std::string &outText, bool headers,
                       const std::optional<std::string> &plugin, unsigned threads) {
    const std::shared_ptr<const Plugin> chosen = choosePlugin(plugin);
    struct Done {
        std::string record;
        std::vector<tool::WrittenFile> files;
        uint64_t words = 0;
    };
    // Sized before the threads start, so each worker writes to the element of its own message
    // without a lock, and the results keep the order of entries whichever finishes first.
    std::vector<Done> done(entries.size());
    std::optional<tool::OutputError> stopped;
    {
        py::gil_scoped_release release;
        const tool::Run run{*chosen};
        tool::BatchOptions options;
        options.noHeaders = !headers;
        tool::BatchContext batch(run, options);
        const fs::path root = tool::pathFromUtf8(outText);
        std::vector<fs::path> folders;
        for (const InputObject &entry : entries) folders.push_back(root / tool::pathFromUtf8(entry.folder));
        std::map<fs::path, std::string> failedParents;
        // Done once before any worker runs, as the workers share failedParents. When it returns
        // false no message is processed.
        if (tool::makeParentFolders(batch, root, folders, failedParents)) {
            std::atomic<size_t> next{0};
            auto work = [&] {
                // Workers draw the next index from the shared counter, so a long message holds up
                // one thread and the others carry on with the rest.
                for (size_t i = next++; i < entries.size(); i = next++) {
                    WordCount words;
                    tool::JobResult result = tool::runJob(batch, entries[i].input, folders[i], failedParents, &words);
                    // A message that was not run keeps its empty record and file list in the
                    // result.
                    if (result.state == tool::JobResult::State::NotRun) continue;
                    done[i].record = tool::recordLine(entries[i].input, tool::pathFromUtf8(entries[i].folder), result);
                    if (!done[i].record.empty() && done[i].record.back() == '\n') done[i].record.pop_back();
                    done[i].files = std::move(result.files);
                    done[i].words = words.words();
                }
            };
            std::vector<std::thread> pool;
            // Counts from 1 because the calling thread works as well: 4 threads start 3 more, and
            // 0 or 1 start none.
            for (unsigned i = 1; i < std::max(1u, threads); ++i) pool.emplace_back(work);
            work();
            for (std::thread &thread : pool) thread.join();
        }
        // Read after the threads are joined, when no worker can still report a reason to stop.
        stopped = batch.stop.first();
    }
    // A stop discards the results gathered so far and raises instead, though files already written
    // stay where they are.
    if (stopped) raise("Error", stopped->text);
    py::list out;
    for (Done &message : done) {
        py::list files;
        for (const tool::WrittenFile &file : message.files)
            files.append(py::make_tuple(file.item, file.name, file.size, file.sha256,
                                        file.item == 0 && file.name == "message.txt"
                                            ? py::object(py::int_(message.words))
                                            : py::object(py::none())));
        out.append(py::make_tuple(std::move(message.record), files));
    }
    return out;
}

// The exceptions, in Python: a status of the reader, or None.
constexpr const char *kExceptions = R"(
class Error(Exception):
    """A failure of the reader or of the module; status is the reader's status code, or None."""

    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status

    @property
    def status_name(self):
        """The name of the status ("STATUS_FAILED"), or None."""
        return None if self.status is None else _status_name(self.status)


class OpenError(Error):
    """The reader refused to open the message."""


import collections as _collections


class SavedFile(_collections.namedtuple("SavedFile", "path size sha256")):
    """A file Item.save() wrote: its path, size and SHA-256 (hex); a path-like object."""

    __slots__ = ()

    def __fspath__(self):
        return self.path
)";

}  // namespace

}  // namespace emlreader_python

PYBIND11_MODULE(emlreader, m) {
    using namespace emlreader_python;
    m.doc() = "Internet mail messages (.eml) read through the emlreader plug-in.";
    m.attr("__version__") = EMLREADER_VERSION;
    m.def("_status_name", [](int32_t status) { return std::string(emlhost::statusName(status)); });
    // Running the source in the module's own namespace makes its classes attributes of the module,
    // where raise() and saveItem() look them up. It also lets status_name find _status_name.
    py::exec(kExceptions, m.attr("__dict__"));

    py::class_<ItemObject>(m, "Item", "One item of a message: the message itself, an attachment, a folder.")
        .def_property_readonly("number", [](const ItemObject &item) { return item.view.number; })
        .def_property_readonly("kind",
                               [](const ItemObject &item) { return std::string(tool::kindName(item.view.kind)); })
        .def_property_readonly("name", [](const ItemObject &item) { return item.name; })
        .def_property_readonly(
            "size", [](const ItemObject &item) { return optionalInt(item.view.size); },
            "The item's size in the message (encoded), or None.")
        .def_property_readonly("parent",
                               [](const ItemObject &item) {
                                   // A negative number stands for an item without a parent and is
                                   // shown as None.
                                   return item.view.parent < 0 ? py::object(py::none())
                                                               : py::object(py::int_(item.view.parent));
                               })
        .def_property_readonly("children", [](const ItemObject &item) { return item.view.children; })
        .def_property_readonly(
            "charset",
            [](const ItemObject &item) {
                return item.view.charset
                           ? py::object(py::str(std::string(emlhost::charsetNumberLabel(*item.view.charset))))
                           : py::object(py::none());
            })
        .def_property_readonly("charset_number", [](const ItemObject &item) { return optionalInt(item.view.charset); })
        .def_property_readonly("date", [](const ItemObject &item) { return awareDate(item.view.dateSeconds); })
        .def_property_readonly(
            "extractable", [](const ItemObject &item) { return tool::isExtractable(item.view); },
            "True for what emlhost extract and batch write: attachments and attached messages.")
        .def("read", &readItem, "The item's bytes, decoded.")
        .def("save", &saveItem, py::arg("folder"),
             "Writes the item into folder under a safe, distinct name; returns a SavedFile.")
        .def("__repr__", [](const ItemObject &item) {
            return "<emlreader.Item " + std::to_string(item.view.number) + " " + tool::kindName(item.view.kind) + " " +
                   py::repr(py::str(item.name)).cast<std::string>() + ">";
        });

    py::class_<TextIterator>(m, "TextIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &TextIterator::next);

    // Held by shared_ptr because items and iterators handed to Python share the message. It lives
    // until the last of them is gone, even if the Message object itself was dropped earlier.
    py::class_<MessageObject, std::shared_ptr<MessageObject>>(m, "Message", "A message opened through the reader.")
        .def_property_readonly("items", [](const std::shared_ptr<MessageObject> &self) { return self->items(self); })
        .def_property_readonly(
            "charset", [](MessageObject &self) { return std::string(emlhost::charsetNumberLabel(self.charset())); })
        .def_property_readonly("closed", &MessageObject::closed)
        .def("text", &text, py::arg("headers") = true)
        .def(
            "iter_text",
            [](std::shared_ptr<MessageObject> self, bool headers) {
                return std::make_unique<TextIterator>(std::move(self), headers);
            },
            py::arg("headers") = true)
        .def("metadata", &metadata)
        .def("tokens", &tokens, py::arg("headers") = true)
        .def("close", &MessageObject::close)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](MessageObject &self, const py::args &) {
            self.close();
            // False tells Python not to swallow an exception raised inside the with block.
            return false;
        });

    py::class_<InputObject>(m, "Input", "One message of the inputs, as find_messages() finds it.")
        .def_property_readonly("label", [](const InputObject &chosen) { return chosen.input.label; })
        .def_property_readonly("path", [](const InputObject &chosen) { return chosen.input.path; })
        .def_property_readonly("message",
                               [](const InputObject &chosen) {
                                   // Zero means the input carries no message number and is shown
                                   // as None.
                                   return chosen.input.number ? py::object(py::int_(chosen.input.number))
                                                              : py::object(py::none());
                               })
        .def_property_readonly("folder", [](const InputObject &chosen) { return chosen.folder; })
        .def(py::pickle(&inputState, &inputFromState))
        .def("__repr__", [](const InputObject &chosen) {
            return "<emlreader.Input " + py::repr(py::str(chosen.input.label)).cast<std::string>() + ">";
        });

    m.def("open", &openSource, py::arg("source"), py::arg("tree") = true, py::arg("plugin") = py::none(),
          "Opens a message from a path, bytes, or a binary file object.");
    m.def(
        "plugin_path", [](const std::optional<std::string> &plugin) { return choosePlugin(plugin)->path(); },
        py::arg("plugin") = py::none(), "The path of the plug-in open() loads (with the same plugin=).");
    m.def("batch", &batchMessages, py::arg("entries"), py::arg("out"), py::arg("headers") = true,
          py::arg("plugin") = py::none(), py::arg("threads") = 1,
          "emlhost batch's work for each Input below out, on threads threads: a list of (manifest line, "
          "files as (item, name, size, sha256, words of message.txt or None)).");
    py::class_<WordCount>(m, "WordCounter",
                          "Counts the words (runs of bytes between ASCII white space) of UTF-8 text fed in "
                          "chunks cut anywhere.")
        .def(py::init<>())
        .def(
            "feed",
            [](WordCount &count, const py::buffer &data) {
                const py::buffer_info info = data.request();
                // info.size counts elements, not bytes: ten elements of four bytes make a view of
                // 40 bytes.
                count.write(std::string_view(static_cast<const char *>(info.ptr),
                                             static_cast<size_t>(info.size * info.itemsize)));
            },
            py::arg("data"))
        .def_property_readonly("words", &WordCount::words);
    m.def("find_messages", &findMessages, py::arg("paths"), py::arg("follow_links") = false,
          py::arg("exclude") = py::none(), py::arg("reserved") = std::vector<std::string>{"manifest.jsonl"},
          "Every message of files, folders, mailboxes and Maildirs, as emlhost batch finds them: "
          "(list of Input, list of problems in words).");
}
