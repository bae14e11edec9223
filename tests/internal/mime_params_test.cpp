// mime_params_test.cpp - the MIME parameter parser against what Python's
// email package makes of the same field values (the committed table of
// mime_params_cases.h), the places where the reader differs on purpose,
// fields cut at every length and outputs of every room, and long values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mime_params_cases.h"
#include "structure/mime_params.h"

namespace {

using namespace eml::mime;
using paramtest::Expected;
using paramtest::ParamCase;
using namespace std::string_view_literals;

// A field in a heap block of exactly its size, so that the sanitizers see a
// read past its end.
struct Field {
    std::unique_ptr<uint8_t[]> bytes;
    FieldValue value;

    explicit Field(std::optional<std::string_view> text) {
        if (!text) return;
        bytes = std::make_unique<uint8_t[]>(text->size() ? text->size() : 1);
        if (!text->empty()) std::memcpy(bytes.get(), text->data(), text->size());
        value = fieldValue(bytes.get(), text->size());
    }
};

struct Got {
    bool found = false;
    std::string bytes;
    std::string charset;
};

template <typename Call>
Got collect(Call call) {
    std::vector<uint8_t> out(64 * 1024);
    const ParamValue value = call(out.data(), out.size());
    Got got;
    got.found = value.found;
    if (value.found) got.bytes.assign(reinterpret_cast<const char *>(out.data()), value.length);
    got.charset = value.charset;
    return got;
}

std::string typeOf(FieldValue field, std::string_view fallback = "text/plain") {
    char out[256];
    const size_t length = mediaType(field, fallback, out, sizeof out);
    return std::string(out, length);
}

Got nameOf(FieldValue type) {
    return collect([&](uint8_t *out, size_t room) { return findParam(type, "name", out, room); });
}

Got fileNameOf(FieldValue disposition, FieldValue type) {
    return collect([&](uint8_t *out, size_t room) { return fileName(disposition, type, out, room); });
}

std::optional<std::string> itemNameOf(FieldValue disposition, FieldValue type) {
    std::vector<uint8_t> out(64 * 1024);
    const ItemName name = itemName(disposition, type, out.data(), out.size());
    if (!name.found) return std::nullopt;
    return std::string(reinterpret_cast<const char *>(out.data()), name.length);
}

void expectValue(const Got &got, const Expected &want, bool withCharset, const std::string &what) {
    EXPECT_EQ(got.found, want.found) << what;
    if (!want.found) return;
    EXPECT_EQ(got.bytes, want.bytes) << what;
    if (withCharset) EXPECT_EQ(got.charset, want.charset) << what;
}

TEST(MimeParams, AgreesWithPythonOnEveryCaseOfTheTable) {
    for (const ParamCase &c : paramtest::kPythonCases) {
        const std::string what(c.what);
        const Field type(c.contentType), disposition(c.disposition);
        EXPECT_EQ(typeOf(type.value), c.type) << what;
        EXPECT_EQ(dispositionType(disposition.value), c.dispositionType) << what;
        expectValue(nameOf(type.value), c.name, true, what + " (name)");
        expectValue(collect([&](uint8_t *out, size_t room) { return boundaryParam(type.value, out, room); }),
                    c.boundary, false, what + " (boundary)");
        expectValue(collect([&](uint8_t *out, size_t room) {
                        return charsetParam(type.value, reinterpret_cast<char *>(out), room);
                    }),
                    c.charset, false, what + " (charset)");
        expectValue(fileNameOf(disposition.value, type.value), c.fileName, true, what + " (file name)");
        EXPECT_EQ(itemNameOf(disposition.value, type.value), c.itemName) << what;
    }
}

TEST(MimeParams, MissingTypeTakesTheCallersDefault) {
    EXPECT_EQ(typeOf(FieldValue{}, "message/rfc822"), "message/rfc822");
    // A field that is there but empty is no missing field: text/plain.
    const Field empty(""sv);
    EXPECT_EQ(typeOf(empty.value, "message/rfc822"), "text/plain");
}

// Where the reader reads a field otherwise than Python, on purpose (the
// reasons are beside the code).
TEST(MimeParams, DiffersFromPythonWhereItSaysSo) {
    {  // Python keeps the comment in the type and compares "text/html (x)".
        const Field type(" text/html (generated) ; charset=utf-8"sv);
        EXPECT_EQ(typeOf(type.value), "text/html");
        const Field disposition(" attachment (saved); filename=a.txt"sv);
        EXPECT_EQ(dispositionType(disposition.value), Disposition::Attachment);
    }
    {  // Python decodes an encoded word inside quotes; the host decodes it here.
        const Field type(" application/pdf; name=\"=?UTF-8?B?w6l0w6kucGRm?=\""sv);
        EXPECT_EQ(nameOf(type.value).bytes, "=?UTF-8?B?w6l0w6kucGRm?=");
        EXPECT_EQ(itemNameOf(FieldValue{}, type.value), "=?UTF-8?B?w6l0w6kucGRm?=");
    }
    {  // Python drops a bare value that begins with "=": no name at all.
        const Field type(" application/pdf; name==?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?="sv);
        const Field disposition(" attachment; filename==?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?="sv);
        EXPECT_EQ(itemNameOf(disposition.value, type.value), "=?utf-8?B?VGhpcyBpcyBhIHRlc3QucGRm?=");
        const Field sectioned(" text/plain; name*0==?utf-8?B?w6k=?="sv);
        EXPECT_FALSE(nameOf(sectioned.value).found);
    }
    {  // Python turns a byte that is not UTF-8 into U+FFFD; the bytes stay.
        const Field type(" text/plain; name=\"caf\351.txt\""sv);
        EXPECT_EQ(nameOf(type.value).bytes, "caf\351.txt");
    }
}

std::string repeated(std::string_view piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

TEST(MimeParams, LongValuesAreReadWhole) {
    const std::string long10k = repeated("0123456789", 1024);
    {
        const Field type(" multipart/mixed; boundary=" + long10k);
        const Got boundary = collect([&](uint8_t *out, size_t room) { return boundaryParam(type.value, out, room); });
        EXPECT_EQ(boundary.bytes, long10k);
    }
    {
        const Field type(" application/pdf; x=1;\r\n name=\"" + long10k + "\"");
        EXPECT_EQ(nameOf(type.value).bytes, long10k);
    }
    {  // 300 sections written from the last to the first: the first 256 in
        // field order (299 down to 44) are joined, in section order; all are
        // encoded, so the missing 0 to 43 leave no gap that stops the join.
        std::string field = " text/plain";
        for (int i = 299; i >= 0; --i) field += ";\r\n name*" + std::to_string(i) + "*=%41" + std::to_string(i % 10);
        std::string want;
        for (int i = 44; i <= 299; ++i) want += "A" + std::to_string(i % 10);
        const Field type(field);
        EXPECT_EQ(nameOf(type.value).bytes, want);
    }
}

// Every function on a copy of the field's first length bytes: in a block of
// exactly that size, and inside a longer block whose bytes after length
// would change the result if they were read.
void expectCutIndependent(std::string_view disposition, std::string_view type) {
    const std::string junk = "\";\\(=?'*name=x";
    for (size_t cut = 0; cut <= type.size(); ++cut) {
        const std::string prefix(type.substr(0, cut));
        const Field exact{std::string_view(prefix)};
        const std::string padded = prefix + junk;
        const FieldValue inside = fieldValue(reinterpret_cast<const uint8_t *>(padded.data()), prefix.size());
        const Field cd(disposition.substr(0, cut < disposition.size() ? cut : disposition.size()));
        const std::string at = "cut at " + std::to_string(cut);
        EXPECT_EQ(typeOf(exact.value), typeOf(inside)) << at;
        const Got name = nameOf(exact.value);
        const Got nameInside = nameOf(inside);
        EXPECT_EQ(name.found, nameInside.found) << at;
        EXPECT_EQ(name.bytes, nameInside.bytes) << at;
        EXPECT_EQ(name.charset, nameInside.charset) << at;
        EXPECT_EQ(collect([&](uint8_t *out, size_t room) { return boundaryParam(exact.value, out, room); }).bytes,
                  collect([&](uint8_t *out, size_t room) { return boundaryParam(inside, out, room); }).bytes)
            << at;
        EXPECT_EQ(itemNameOf(cd.value, exact.value), itemNameOf(cd.value, inside)) << at;
        EXPECT_EQ(fileNameOf(exact.value, cd.value).bytes, fileNameOf(inside, cd.value).bytes) << at;
        dispositionType(exact.value);
        collect(
            [&](uint8_t *out, size_t room) { return charsetParam(exact.value, reinterpret_cast<char *>(out), room); });
    }
}

TEST(MimeParams, NoReadOutsideTheFieldWhereverItIsCut) {
    const std::string_view kFields[] = {
        " multipart/mixed (c\\) (x)); charset=\"utf-8\";\r\n\tboundary=\"----=_Part\\\"_0\r\n 1  \"; x",
        " application/octet-stream; name*0*=iso-8859-1'fr'caf%E9%2;\r\n name*1*=\"%41\"; name*2=\"a\\\\\"",
        " attachment; filename*=\"utf-8'en'a%20b\"; filename==?utf-8?q?x?=; filename*1*=%C3%A9 (c",
        " text/plain; name=\"<x>\"; name*=''%41; Name; filename=\"  \302\240a \342\200\203\"",
        " filename = \"a\\",
    };
    for (std::string_view field : kFields) expectCutIndependent(kFields[2], field);
}

// Outputs of every room, a null one of room 0 included: the bytes written
// are the first room bytes of the value, nothing is written past them, and
// the length is the whole value's.
TEST(MimeParams, EveryOutputRoomGivesAPrefixAndTheFullLength) {
    const Field type(
        " text/plain; charset=\"UTF-8\";\r\n name*0*=iso-8859-1''%E9t%E9; name*1=\" d\\\"hiver.txt  \"; "
        "boundary=\"<frontier >\""sv);
    const Field disposition(" attachment"sv);
    constexpr uint8_t kGuard = 0xA5;
    auto check = [&](auto call, const std::string &what) {
        std::vector<uint8_t> full(1024);
        const size_t length = call(full.data(), full.size());
        ASSERT_GT(length, 0u) << what;
        ASSERT_LE(length, full.size()) << what;
        for (size_t room = 0; room <= length + 2; ++room) {
            std::vector<uint8_t> out(room + 8, kGuard);
            const size_t got = call(room ? out.data() : nullptr, room);
            ASSERT_EQ(got, length) << what << " room " << room;
            const size_t written = room < length ? room : length;
            ASSERT_EQ(std::memcmp(out.data(), full.data(), written), 0) << what << " room " << room;
            for (size_t i = written; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard) << what << " room " << room;
        }
    };
    check([&](uint8_t *out, size_t room) { return findParam(type.value, "name", out, room).length; }, "name");
    check([&](uint8_t *out, size_t room) { return boundaryParam(type.value, out, room).length; }, "boundary");
    check(
        [&](uint8_t *out, size_t room) { return charsetParam(type.value, reinterpret_cast<char *>(out), room).length; },
        "charset");
    check([&](uint8_t *out, size_t room) { return fileName(disposition.value, type.value, out, room).length; },
          "file name");
    check([&](uint8_t *out, size_t room) { return itemName(disposition.value, type.value, out, room).length; },
          "item name");
    check([&](uint8_t *out, size_t room) { return mediaType(type.value, "x/y", reinterpret_cast<char *>(out), room); },
          "type");
}

}  // namespace

// The decoding each Content-Transfer-Encoding value gets, as Python's
// get_payload(decode=True) compares it (the uuencode names are in
// uuencode_test.cpp).
TEST(MimeParams, TransferCodings) {
    const struct {
        std::string_view value;
        TransferCoding coding;
    } cases[] = {
        {"base64", TransferCoding::Base64},
        {" BASE64", TransferCoding::Base64},
        {"Quoted-Printable", TransferCoding::QuotedPrintable},
        {"quoted-\r\nprintable", TransferCoding::QuotedPrintable},
        {"base64 ", TransferCoding::Identity},
        {"\r\n base64", TransferCoding::Identity},
        {"base64; x", TransferCoding::Identity},
        {"7bit", TransferCoding::Identity},
        {"binary", TransferCoding::Identity},
        {"", TransferCoding::Identity},
    };
    for (const auto &c : cases) {
        const Field field(c.value);
        EXPECT_EQ(transferCoding(field.value), c.coding) << c.value;
    }
    EXPECT_EQ(transferCoding(FieldValue{}), TransferCoding::Identity);
}
