// status_text.cpp - names and meanings of the status codes.
#include "status_text.h"

#include "emlreader.h"

namespace emlhost::tool {

// The number is kept for codes outside the list too, so an unlisted 999 reads "unknown status
// (999)".
std::string statusName(int32_t status) {
    const char *name = nullptr;
    switch (status) {
        case STATUS_OK: name = "STATUS_OK"; break;
        case STATUS_NO_MEMORY: name = "STATUS_NO_MEMORY"; break;
        case STATUS_FAILED: name = "STATUS_FAILED"; break;
        case STATUS_BAD_FORMAT: name = "STATUS_BAD_FORMAT"; break;
        case STATUS_OPEN_FAILED: name = "STATUS_OPEN_FAILED"; break;
        case STATUS_STREAM_ERROR: name = "STATUS_STREAM_ERROR"; break;
        case STATUS_BAD_ARGUMENT: name = "STATUS_BAD_ARGUMENT"; break;
        default: name = "unknown status"; break;
    }
    return std::string(name) + " (" + std::to_string(status) + ")";
}

// Each text is a lower-case clause without a final full stop, because the two describe functions
// below place it after a colon and may append codes in brackets.
std::string statusMeaning(int32_t status) {
    switch (status) {
        case STATUS_OK: return "success";
        case STATUS_NO_MEMORY: return "the reader ran out of memory (free some, or run fewer jobs at once)";
        case STATUS_FAILED:
            return "the reader could not read the message (a read or seek failed, or the operation is not "
                   "available); check that the file is complete and readable";
        case STATUS_BAD_FORMAT: return "the reader rejected the message's format";
        case STATUS_OPEN_FAILED: return "the reader could not open the message";
        case STATUS_STREAM_ERROR:
            return "the message could not be read or rewound; check that the file is complete and readable";
        case STATUS_BAD_ARGUMENT:
            return "the reader refused the request (no such item, or not for this item; emlhost list shows the "
                   "items)";
        default: return "a status the reader's interface does not define";
    }
}

namespace {

// Starts with a space so that callers can append it directly to a sentence; without verbose it is
// empty and the sentence stays as it was.
std::string codes(int32_t status, int32_t lastError, bool verbose) {
    if (!verbose) return "";
    return " [status " + statusName(status) + ", lastError " + statusName(lastError) + "]";
}

}  // namespace

std::string describeOpenFailure(int32_t status, int32_t lastError, bool verbose) {
    const std::string why = codes(status, lastError, verbose);
    // Must come before the plain STATUS_OPEN_FAILED test, which would also match and give the
    // wrong reason. Here lastError tells input that is not accepted as a message from one that
    // could not be taken apart.
    if (status == STATUS_OPEN_FAILED && lastError == STATUS_BAD_FORMAT)
        return "not a MIME message the reader accepts (it is empty, its first 4096 bytes hold no line end, or it "
               "names an attachment without any MIME section); check that it is a mail message" +
               why;
    // Reached with any lastError other than STATUS_BAD_FORMAT.
    if (status == STATUS_OPEN_FAILED)
        return "the reader could not take the message apart (a multipart header without a usable boundary, or no "
               "memory for its tables)" +
               why;
    if (status == STATUS_STREAM_ERROR)
        return "the reader could not read or rewind the message; check that the file is complete and readable" + why;
    // Worded for opening, so it differs from the general text in statusMeaning for the same code.
    if (status == STATUS_NO_MEMORY)
        return "the reader ran out of memory while opening it (free some, or run fewer jobs at once)" + why;
    // The remaining codes share the general wording: STATUS_BAD_FORMAT gives "the reader did not
    // open the message: the reader rejected the message's format", followed by the codes when
    // verbose.
    return "the reader did not open the message: " + statusMeaning(status) + why;
}

// Takes one status and no lastError, unlike describeOpenFailure. The rendering loops call it
// without verbose, so their message ends after the meaning, as in "rendering the text: the reader
// rejected the message's format".
std::string describeSlotFailure(const std::string &what, int32_t status, bool verbose) {
    return what + ": " + statusMeaning(status) + (verbose ? " [" + statusName(status) + "]" : "");
}

}  // namespace emlhost::tool
