// The form-urlencoded reader the sign-in callback uses for "code" and "state": which value a
// name gets (first match, empty values, missing names) and how names and values are decoded.
#include "base/form_urlencoded.h"
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using corvane::form_urlencoded::first_value;
using corvane::form_urlencoded::NameValue;
using corvane::form_urlencoded::parse;
using corvane::form_urlencoded::serialize;

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

TEST(FormUrlencoded, FirstValueOfAName) {
    const struct {
        const char* query;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"code=abc&state=xyz", "code", "abc"},
        {"code=abc&state=xyz", "state", "xyz"},
        {"code=first&code=second", "code", "first"},
        {"code=&code=valid", "code", ""},       // the first one counts even when empty
        {"code&state=s", "code", ""},           // no "=": an empty value
        {"state=s", "code", std::nullopt},      // missing
        {"codex=1&xcode=2", "code", std::nullopt},
        {"co%64e=decoded", "code", "decoded"},  // names are compared after decoding
        {"c+o=1", "c o", "1"},
        {"&&code=after-empty-pieces&&", "code", "after-empty-pieces"},
        {"code=a=b", "code", "a=b"},            // split at the first "=" only
        {"=nameless&code=x", "", "nameless"},
        {"", "code", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.name);
        EXPECT_EQ(first_value(c.query, c.name), c.value);
    }
}

TEST(FormUrlencoded, DecodesPlusPercentAndInvalidUtf8) {
    const struct {
        const char* value;
        std::string decoded;
    } cases[] = {
        {"a+b", "a b"},
        {"a%2Bb", "a+b"},
        {"%41%62%63", "Abc"},
        {"%c3%a9", "\xC3\xA9"},                   // lower-case hex digits
        {"%", "%"},                               // bad escapes stay as written
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"100%", "100%"},
        {"%FF", replacement},                     // a byte that never starts a sequence
        {"%C3", replacement},                     // a truncated sequence
        {"%E2%82x", replacement + "x"},           // truncated, then a character: one U+FFFD
        {"%C0%80", replacement + replacement},    // overlong forms are two errors
        {"%ED%A0%80", replacement + replacement + replacement},  // an encoded surrogate
        {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},     // a whole emoji
        {"\xFF", replacement},                    // raw invalid bytes too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto pairs = parse(std::string("k=") + c.value + "&" + c.value + "=v");
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_EQ(pairs[0].second, c.decoded);
        EXPECT_EQ(pairs[1].first, c.decoded);
    }
}

TEST(FormUrlencoded, ParseKeepsOrderAndDuplicates) {
    auto pairs = parse("b=2&a=1&b=3&&c");
    const std::vector<NameValue> expected{{"b", "2"}, {"a", "1"}, {"b", "3"}, {"c", ""}};
    EXPECT_EQ(pairs, expected);
}

TEST(FormUrlencoded, SerializeEncodesAndParsesBack) {
    const std::vector<NameValue> pairs{{"a b", "c+d"}, {"\xC3\xA9", "!'()~*-._"}, {"&=", "%"}};
    auto text = serialize(pairs);
    EXPECT_EQ(text, "a+b=c%2Bd&%C3%A9=%21%27%28%29%7E*-._&%26%3D=%25");
    EXPECT_EQ(parse(text), pairs);
}

TEST(Utf8, DecoderReplacesEachMaximalBadSubsequence) {
    using corvane::utf8::decode_without_bom;
    EXPECT_EQ(decode_without_bom("plain"), "plain");
    EXPECT_EQ(decode_without_bom("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // the BOM is kept as text
    EXPECT_EQ(decode_without_bom("\xF4\x90\x80\x80"), replacement + replacement + replacement + replacement);
    EXPECT_EQ(decode_without_bom("\xF0\x9F\x98"), replacement);
    EXPECT_EQ(decode_without_bom("a\x80" "b"), "a" + replacement + "b");
    EXPECT_FALSE(corvane::utf8::is_valid("\xED\xA0\x80"));
    EXPECT_TRUE(corvane::utf8::is_valid("\xF4\x8F\xBF\xBF"));
}

}  // namespace
