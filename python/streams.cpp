// streams.cpp - input streams over Python buffers and file objects.
#include "streams.h"

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace emlreader_python {

namespace {

// The reader refuses messages of 2 GiB or more: a spool stops just past it.
constexpr uint64_t kSpoolLimit = (uint64_t{1} << 31) + 1;
constexpr size_t kSpoolPiece = size_t{1} << 16;

}  // namespace

BufferStream::BufferStream(const py::object &source) {
    // A failed export throws before construction completes, so the destructor never runs and
    // releases nothing.
    if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
}

BufferStream::~BufferStream() {
    // PyBuffer_Release needs the GIL, and the thread destroying the stream may not hold it.
    py::gil_scoped_acquire gil;
    PyBuffer_Release(&view_);
}

size_t BufferStream::readAt(uint64_t position, void *destination, size_t count) {
    const auto length = static_cast<uint64_t>(view_.len);
    if (position >= length) return 0;
    // The check above keeps this subtraction from wrapping. With 10 bytes, position 8 and count 4,
    // n is 2.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, length - position));
    std::memcpy(destination, static_cast<const char *>(view_.buf) + position, n);
    return n;
}

FileObjectStream::FileObjectStream(py::object file) : file_(std::move(file)) {
    start_ = file_.attr("tell")().cast<uint64_t>();
    // Whence 2 seeks to the end, and seek returns the new position, so the length comes without
    // reading. Starting at 100 in a 250-byte file gives size 150; starting past the end gives 0.
    const uint64_t end = file_.attr("seek")(0, 2).cast<uint64_t>();
    size_ = end > start_ ? end - start_ : 0;
    file_.attr("seek")(start_);
}

FileObjectStream::~FileObjectStream() {
    py::gil_scoped_acquire gil;
    // Members are destroyed after this body, when gil has already been given back, so the
    // reference is dropped here.
    file_ = py::object();
}

// An exception from the object ends the data: the reader then says the
// message is cut short, which is what the host sees of it.
size_t FileObjectStream::readAt(uint64_t position, void *destination, size_t count) {
    if (position >= size_) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, size_ - position));
    py::gil_scoped_acquire gil;
    try {
        file_.attr("seek")(start_ + position);
        // The memoryview wraps destination without copying, so readinto fills the caller's memory
        // directly.
        py::object view = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(static_cast<char *>(destination), static_cast<Py_ssize_t>(count), PyBUF_WRITE));
        if (!view) throw py::error_already_set();
        const py::object got = file_.attr("readinto")(view);
        // Once released, a view the object kept can no longer reach destination, which is only
        // lent for this call.
        view.attr("release")();
        if (got.is_none()) return 0;
        const auto n = got.cast<Py_ssize_t>();
        // The object's count is not taken at its word: a negative one becomes 0 and one above the
        // request is cut to count.
        return n > 0 ? std::min(static_cast<size_t>(n), count) : 0;
    } catch (py::error_already_set &) {
        PyErr_Clear();
        return 0;
    }
}

SpooledStream::SpooledStream(const py::object &file) {
    file_.reset(emlhost::platform::openAnonymousTemporary());
    if (!file_) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
    const py::object read = file.attr("read");
    // The limit is tested before each read, so the last piece may carry size_ beyond it.
    while (size_ < kSpoolLimit) {
        const py::bytes piece = read(kSpoolPiece);
        const std::string_view bytes = piece;
        // An empty piece marks the end of the data.
        if (bytes.empty()) break;
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        size_ += bytes.size();
    }
    // Flushing here makes a delayed write error, such as a full disk, fail the constructor.
    if (std::fflush(file_.get()) != 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        throw py::error_already_set();
    }
}

size_t SpooledStream::readAt(uint64_t position, void *destination, size_t count) {
    return emlhost::platform::readAt(file_.get(), position, destination, count);
}

std::unique_ptr<emlhost::InputStream> streamOverFileObject(const py::object &file) {
    // An object without a seekable method is spooled.
    const bool seekable = py::hasattr(file, "seekable") && file.attr("seekable")().cast<bool>();
    if (seekable) return std::make_unique<FileObjectStream>(file);
    return std::make_unique<SpooledStream>(file);
}

}  // namespace emlreader_python
