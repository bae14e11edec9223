// streams.h - the input streams the module opens messages from besides
// files on disk: a Python buffer (bytes, bytearray, memoryview) read in
// place, a seekable binary file object read through its own seek and
// readinto, and a file object that cannot seek, copied once into an
// anonymous temporary file (the reader seeks).
#ifndef EMLREADER_PYTHON_STREAMS_H
#define EMLREADER_PYTHON_STREAMS_H

#include <pybind11/pybind11.h>

#include <cstdio>
#include <memory>

#include "emlhost_lib.h"

namespace emlreader_python {

namespace py = pybind11;

// The buffer stays exported (a bytearray cannot be resized) for as long as
// the stream lives.
class BufferStream final : public emlhost::InputStream {
public:
    explicit BufferStream(const py::object &source);  // raises BufferError/TypeError
    ~BufferStream() override;

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override;
    uint64_t size() const override { return static_cast<uint64_t>(view_.len); }

private:
    Py_buffer view_{};
};

// The message starts at the object's position when it is opened; every read
// takes the GIL for the object's own calls.
class FileObjectStream final : public emlhost::InputStream {
public:
    explicit FileObjectStream(py::object file);  // raises what the object's calls raise
    ~FileObjectStream() override;

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override;
    uint64_t size() const override { return size_; }

private:
    py::object file_;
    uint64_t start_ = 0;
    uint64_t size_ = 0;
};

// A file with no name holding everything the object gave.
class SpooledStream final : public emlhost::InputStream {
public:
    explicit SpooledStream(const py::object &file);  // raises OSError or what the object raises

protected:
    size_t readAt(uint64_t position, void *destination, size_t count) override;
    uint64_t size() const override { return size_; }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_{nullptr, &std::fclose};
    uint64_t size_ = 0;
};

// The stream for a binary file object: over the object when it can seek,
// else over a spooled copy.
std::unique_ptr<emlhost::InputStream> streamOverFileObject(const py::object &file);

}  // namespace emlreader_python

#endif
