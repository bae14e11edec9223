// The name pass on the reader context: it stands aside while a rendering
// owns the token output, gives back the rendering flags it borrows, and
// leaves no token output behind.
#include <gtest/gtest.h>

#include <cstring>

#include "emlhost_lib.h"
#include "frame/slots.h"
#include "items/items.h"
#include "support/items_support.h"

namespace {

// Member order matters: the destructor body runs before the members are destroyed, so the context
// is closed while the services and the input it was opened on still exist.
struct Opened {
    emlhost::Services services;
    std::unique_ptr<emlhost::InputStream> input;
    ReaderContext *context = nullptr;

    explicit Opened(const std::string &bytes) : input(emlhost::InputStream::fromBytes(bytes)) {
        int32_t status = 0;
        // The status is not kept; the tests take a null context as the sign of a failed open.
        context = eml::emlOpenEx(input->raw(), services.raw(), 0, nullptr, nullptr, &status);
    }
    ~Opened() { eml::emlClose(context); }
};

const std::string kMessage = itemstest::plainMessage(
    {"From: a@example.org", "Subject: Status report", "Date: Mon, 12 Jan 2005 10:20:30 +0100"}, "Body.\r\n");

}  // namespace

TEST(MessageNamePass, StandsAsideWhileTheTokenOutputIsInUse) {
    Opened opened(kMessage);
    ASSERT_NE(opened.context, nullptr);
    uint8_t callerBuffer[64];
    // The position is set 10 bytes in, so a pass that rewinds the output to its start would show
    // as well as one that clears it.
    opened.context->outStart = callerBuffer;
    opened.context->outPos = callerBuffer + 10;
    const long seeks = opened.input->seeks();

    char name[eml::kMessageNameSize];
    // Filled beforehand so the checks can tell written from untouched: the refused call must empty
    // the name but leave both date words at 7.
    std::memset(name, 'x', sizeof name);
    uint32_t date[2] = {7, 7};
    EXPECT_EQ(eml::deriveMessageName(opened.context, name, date), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(date[0], 7u);
    EXPECT_EQ(opened.context->outStart, callerBuffer);
    EXPECT_EQ(opened.context->outPos, callerBuffer + 10);
    EXPECT_EQ(opened.input->seeks(), seeks);
    // The catalogue then names the message with the fallback name.
    emlhost::Request request;
    ItemInfo info{};
    EXPECT_EQ(eml::emlGetItemInfo(opened.context, 0, &info, request.raw()), STATUS_OK);
    EXPECT_STREQ(info.name, "zueml.mail");

    EXPECT_EQ(eml::deriveMessageName(opened.context, nullptr, date), STATUS_BAD_ARGUMENT);
    EXPECT_EQ(eml::deriveMessageName(nullptr, name, date), STATUS_BAD_ARGUMENT);
    // callerBuffer goes out of scope before opened does, so the pointers are cleared here, or
    // emlClose would run on a context that still points into dead stack memory.
    opened.context->outStart = nullptr;
    opened.context->outPos = nullptr;
}

TEST(MessageNamePass, GivesBackTheStateItBorrows) {
    Opened opened(kMessage);
    ASSERT_NE(opened.context, nullptr);
    ReaderContext *context = opened.context;
    // Set to nonzero values, so a pass that clears a flag and does not put it back fails below.
    context->rawMode = 1;
    context->resumePending = 1;
    context->outputFull = 1;
    // Counted after the open, so only blocks the pass itself leaves allocated can change the
    // number.
    const long blocks = opened.services.memory().liveBlocks();

    char name[eml::kMessageNameSize] = {};
    uint32_t date[2] = {};
    EXPECT_EQ(eml::deriveMessageName(context, name, date), STATUS_OK);
    // The first eight characters of the subject, "Status r", then ".mail".
    EXPECT_STREQ(name, "Status r.mail");
    // 10:20:30 at +0100 is 09:20:30 UTC.
    EXPECT_EQ(emlhost::dateSeconds(date), 1105521630);
    EXPECT_EQ(context->outStart, nullptr);
    EXPECT_EQ(context->outPos, nullptr);
    EXPECT_EQ(context->outEnd, nullptr);
    EXPECT_EQ(context->outLimit, 0u);
    EXPECT_EQ(context->rawMode, 1);
    EXPECT_EQ(context->resumePending, 1);
    EXPECT_EQ(context->outputFull, 1);
    EXPECT_EQ(opened.services.memory().liveBlocks(), blocks);

    // Without a date destination or a convertTime the name still comes.
    opened.services.raw()->convertTime = nullptr;
    EXPECT_EQ(eml::deriveMessageName(context, name, nullptr), STATUS_OK);
    EXPECT_STREQ(name, "Status r.mail");
}
