// Semantic versions against the converted third-party cases (tests/data/semver/cases.json):
// strict parsing, the parts, the normalised text and the ordering with build metadata as the
// final tie-breaker.
#include "base/semver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace {

using corvane::semver::parse;
using corvane::semver::strip_leading_v;
using corvane::semver::Version;

const nlohmann::json& cases() {
    static const nlohmann::json data = [] {
        std::ifstream in(CORVANE_TESTDATA "/semver/cases.json");
        return nlohmann::json::parse(in);
    }();
    return data;
}

std::string_view input_of(const nlohmann::json& c, const std::string& text) {
    std::string_view s = text;
    return c.value("strip_leading_v", false) ? strip_leading_v(s) : s;
}

TEST(Semver, ValidVersionsParseIntoTheirPartsAndNormalise) {
    ASSERT_FALSE(cases()["valid"].empty());
    for (const auto& c : cases()["valid"]) {
        std::string text = c["version"];
        SCOPED_TRACE(text);
        auto v = parse(input_of(c, text));
        ASSERT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(v->major, c["major"].get<std::uint64_t>());
        EXPECT_EQ(v->minor, c["minor"].get<std::uint64_t>());
        EXPECT_EQ(v->patch, c["patch"].get<std::uint64_t>());
        EXPECT_EQ(v->prerelease, c["prerelease"].get<std::vector<std::string>>());
        EXPECT_EQ(v->build, c["build"].get<std::vector<std::string>>());
        // The normalised text is the input without its leading "v", and reads back equal.
        EXPECT_EQ(v->text(), strip_leading_v(text));
        EXPECT_EQ(parse(v->text()), v);
    }
}

TEST(Semver, InvalidVersionsAreRejected) {
    ASSERT_FALSE(cases()["invalid"].empty());
    for (const auto& c : cases()["invalid"]) {
        std::string text = c["version"];
        SCOPED_TRACE(text);
        auto v = parse(text);
        EXPECT_FALSE(v.has_value()) << v->text();
        if (!v) {
            EXPECT_FALSE(v.error().message.empty());
        }
    }
    // Hand cases the third-party lists do not cover: a leading "v" is not part of the
    // grammar (only callers strip it), nor are surrounding spaces or an empty text.
    for (std::string_view text : {"v1.2.3", " 1.2.3", "1.2.3 ", "", "1.2.3-", "1.2.3+", "1.2.3-+a",
                                  "18446744073709551616.0.0", "1.2.3-a+b.", "1..2.3"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).has_value());
    }
}

TEST(Semver, ImplementationDefinedCasesFollowSixtyFourBitNumbers) {
    for (const auto& c : cases()["implementation_defined"]) {
        std::string text = c["version"];
        SCOPED_TRACE(text);
        auto v = parse(text);
        // A major above 2^64-1 cannot be held; the 17-digit one fits an unsigned 64-bit number.
        if (text.find('.') > 20) {
            EXPECT_FALSE(v.has_value());
        } else {
            ASSERT_TRUE(v.has_value());
            EXPECT_EQ(v->text(), text);
        }
    }
    auto max = parse("18446744073709551615.0.0");
    ASSERT_TRUE(max.has_value());
    EXPECT_EQ(max->major, UINT64_MAX);
}

int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(Semver, ComparisonsFollowPrecedenceWithBuildTieBreak) {
    ASSERT_FALSE(cases()["compare"].empty());
    for (const auto& c : cases()["compare"]) {
        std::string a_text = c["a"], b_text = c["b"];
        SCOPED_TRACE(a_text + " vs " + b_text);
        auto a = parse(input_of(c, a_text));
        auto b = parse(input_of(c, b_text));
        ASSERT_TRUE(a.has_value()) << a.error().message;
        ASSERT_TRUE(b.has_value()) << b.error().message;
        int expected = c["cmp"];
        EXPECT_EQ(sign(*a <=> *b), expected);
        EXPECT_EQ(sign(*b <=> *a), -expected);  // antisymmetric
        EXPECT_EQ(*a == *b, expected == 0);
    }
}

TEST(Semver, PrecedenceChainsAreStrictlyIncreasing) {
    for (const auto& c : cases()["precedence_chains"]) {
        auto chain = c["chain"].get<std::vector<std::string>>();
        for (std::size_t i = 0; i < chain.size(); ++i)
            for (std::size_t j = 0; j < chain.size(); ++j) {
                SCOPED_TRACE(chain[i] + " vs " + chain[j]);
                auto a = parse(chain[i]);
                auto b = parse(chain[j]);
                ASSERT_TRUE(a && b);
                EXPECT_EQ(sign(*a <=> *b), i < j ? -1 : i > j ? 1 : 0);
            }
    }
}

TEST(Semver, UpdateDecisionsAgainstTheCurrentVersion) {
    // The ordering the updater relies on, against "0.1.0".
    const Version current = *parse("0.1.0");
    struct Case {
        const char* manifest;
        bool newer;
    } table[] = {
        {"0.1.0", false}, {"v0.1.0", false}, {"0.1.0-beta", false}, {"0.0.9", false},
        {"0.1.0-1", false}, {"0.1.1", true}, {"0.2.0-rc.1", true}, {"v1.0.0", true},
        {"0.1.0+2", true},  {"vv0.2.0", true}, {"0.1.0+0", true},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.manifest);
        auto v = parse(strip_leading_v(c.manifest));
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v > current, c.newer);
    }
}

TEST(Semver, NumericBuildIdentifiersKeepOrderConsistentWithEquality) {
    // Build metadata may carry leading zeros; equal values written differently are still two
    // versions, ordered, never "equal but different".
    auto a = parse("1.0.0+1"), b = parse("1.0.0+001"), c = parse("1.0.0+2");
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(*a, *b);
    EXPECT_LT(*a, *b);
    EXPECT_LT(*b, *c);
    auto big = parse("1.0.0-99999999999999999999999"), small = parse("1.0.0-100000000000000000000000");
    ASSERT_TRUE(big && small);
    EXPECT_LT(*big, *small);
}

}  // namespace
