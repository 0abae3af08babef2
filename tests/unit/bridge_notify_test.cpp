// Notifications: the cuts to Unicode scalar values, the White_Space rule, the product-name
// title and the service's answer.
#include "bridge/notify.h"
#include "tests/unit/bridge_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace corvane::bridge_test {
namespace {

// Checks the notification text rules at three levels: single characters for white space, whole
// strings for the title and body functions, and full notify calls from a page. Inputs are spelled
// as raw UTF-8 bytes, and repeat builds the long ones, giving an empty string for a count of zero
// or less. The last test holds the notifier back to show that the page's answer follows the
// service's.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string emoji = "\xF0\x9F\x93\x88";   // U+1F4C8, two UTF-16 code units
const std::string e_acute = "\xC3\xA9";         // U+00E9
const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD

// Three rules meet in a title: broken bytes become U+FFFD, at most 120 characters are kept, and a
// result that is empty or all white space is replaced by the product name. White space around
// other text is not trimmed.
TEST(BridgeNotifyText, TitleRules) {
    struct Case {
        std::string name, title, shown;
    };
    // In the broken UTF-8 row the literal is split after \xFF because the hex escape would
    // otherwise take in the b. The bytes E2 82 begin a three-byte sequence that never ends, and
    // they give one U+FFFD, not two.
    const std::vector<Case> cases = {
        {"empty", "", "Corvane"},
        {"spaces only", "     ", "Corvane"},
        {"ASCII white space", "\t\n\v\f\r ", "Corvane"},
        {"every other White_Space character",
         "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x85\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
         "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
         "Corvane"},
        {"zero-width space is not white space", "\xE2\x80\x8B", "\xE2\x80\x8B"},
        {"byte order mark is not white space", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"Mongolian vowel separator is not white space", "\xE1\xA0\x8E", "\xE1\xA0\x8E"},
        {"leading and trailing spaces kept", "   Order filled ", "   Order filled "},
        {"150 characters cut to 120", repeat("a", 150), repeat("a", 120)},
        {"60 emoji kept whole", repeat(emoji, 60), repeat(emoji, 60)},
        {"121 emoji cut to 120", repeat(emoji, 121), repeat(emoji, 120)},
        {"two-byte characters counted as one", repeat(e_acute, 130), repeat(e_acute, 120)},
        // The cut comes first: what is left is all white space.
        {"120 spaces then text", repeat(" ", 120) + "x", "Corvane"},
        {"broken UTF-8 read as U+FFFD", "a\xFF" "b\xE2\x82", "a" + replacement + "b" + replacement},
        {"lone broken byte is not white space", "\x80", replacement},
    };
    // The limit counts characters, not bytes or UTF-16 units: 120 emoji are 480 bytes and 240
    // units, yet all of them stay.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge::notification_title(c.title), c.shown);
    }
}

TEST(BridgeNotifyText, BodyRules) {
    struct Case {
        std::string name, body, shown;
    };
    // Unlike a title, a blank body is kept as it is. The mixed row has three characters per piece,
    // 450 in all; 133 pieces make 399, and the x of the next piece is the 400th.
    const std::vector<Case> cases = {
        {"empty kept", "", ""},
        {"spaces kept", "  ", "  "},
        {"400 kept", repeat("b", 400), repeat("b", 400)},
        {"401 cut to 400", repeat("b", 401), repeat("b", 400)},
        {"emoji cut at 400 characters", repeat(emoji, 450), repeat(emoji, 400)},
        {"mixed widths", repeat("x" + e_acute + emoji, 150),
         repeat("x" + e_acute + emoji, 133) + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge::notification_body(c.body), c.shown);
    }
}

TEST(BridgeNotifyText, WhiteSpaceIsExactlyTheListedSet) {
    const std::vector<char32_t> in_set = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                          0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                          0x3000};
    // Mostly the code points directly beside members of the set, such as 0x84 and 0x86 around
    // 0x85, so a range that is one too wide fails. 0x180E and 0xFEFF are invisible characters that
    // still do not count, and 0x10FFFF is the highest code point.
    const std::vector<char32_t> neighbours = {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F,
                                              0xA1, 0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B,
                                              0x2027, 0x202A, 0x202E, 0x2030, 0x205E, 0x2060,
                                              0x2FFF, 0x3001, 0xFEFF, 0x10FFFF};
    for (char32_t c : in_set) {
        // Cast to a plain number, since a char32_t cannot be written to a narrow stream in C++20.
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(bridge::is_white_space(c));
    }
    for (char32_t c : neighbours) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(bridge::is_white_space(c));
    }
}

using BridgeNotify = BridgeTest;

TEST_F(BridgeNotify, ShowsTheCutTextsAndResolvesNull) {
    struct Case {
        std::string title, body, shown_title, shown_body;
    };
    const std::vector<Case> cases = {
        {"  Price alert", "BTC above 70000", "  Price alert", "BTC above 70000"},
        {"", "", "Corvane", ""},
        {"   ", "body", "Corvane", "body"},
        {repeat("t", 150), repeat("b", 450), repeat("t", 120), repeat("b", 400)},
        {repeat(emoji, 60), "", repeat(emoji, 60), ""},
    };
    // The shell keeps the notifications of all rows, so the expected list grows with the loop and
    // is compared once, in order, at the end.
    std::vector<std::pair<std::string, std::string>> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto answer = call("main", app_page(), "notify", {{"title", c.title}, {"body", c.body}});
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, nullptr);
        expected.emplace_back(c.shown_title, c.shown_body);
    }
    EXPECT_EQ(shell.notifications(), expected);
}

// The service's text has to arrive word for word, with no prefix added, and a failed notification
// is not recorded as shown.
TEST_F(BridgeNotify, TheServicesErrorTextReachesThePage) {
    shell.fail_notifier("the notification service is not running");
    const auto answer = call("main", local_page(), "notify", {{"title", "t"}, {"body", "b"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "the notification service is not running");
    EXPECT_TRUE(shell.notifications().empty());
}

TEST_F(BridgeNotify, AnswersWhenTheServiceHasAnsweredAndNotBefore) {
    // The command returns at once; the page's answer waits for the service's.
    shell.hold_notifier();
    std::optional<std::pair<bool, nlohmann::json>> answer;
    shell::Reply reply([&](bool ok, nlohmann::json value) { answer.emplace(ok, std::move(value)); });
    // Calls the command directly, without the handler or its access check. The arguments are
    // already parsed, so there is no unread text to pass.
    bridge::NotifyCommand(shell.notifier())(shell::BridgeCall{"notify", {{"title", "t"}, {"body", "b"}}, "main",
                                                               app_page(), reply, std::nullopt});
    // The notification has reached the service by now, but the page has no answer yet: handing
    // over the text is not taken as success.
    EXPECT_EQ(shell.notifications().size(), 1u);
    EXPECT_FALSE(answer.has_value());
    // The assertion follows at once without waiting, so releasing the notifier has to deliver the
    // held answer before it returns.
    shell.release_notifier();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second, nullptr);
}

}  // namespace
}  // namespace corvane::bridge_test
