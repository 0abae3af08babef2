// Locale names to BCP 47 tags, and the user's languages from the locale variables.
#include "base/languages.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using corvane::locale_to_language_tag;
using corvane::preferred_languages;

// A codeset after the dot leaves no trace in the tag, and a modifier counts only where it names a
// script: "sr_RS.UTF-8@latin" loses "UTF-8", and "@latin" becomes "Latn" between language and
// region, giving "sr-Latn-RS". Letter case is normalised, and the old code "iw" comes out as "he".
TEST(Languages, LocaleNamesBecomeTagsOrNothing) {
    // A bad part rejects the whole name instead of being trimmed off: "en_USA" yields nothing
    // rather than "en", while the three digits of "es_419" do pass as a region.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"en_US.UTF-8", "en-US"},
        {"fa_IR.UTF-8", "fa-IR"},
        {"fa_IR", "fa-IR"},
        {"fa", "fa"},
        {"pt_BR@euro", "pt-BR"},
        {"de_DE.ISO-8859-15@euro", "de-DE"},
        {"sr_RS@latin", "sr-Latn-RS"},
        {"sr_RS.UTF-8@latin", "sr-Latn-RS"},
        {"sr@latin", "sr-Latn"},
        {"uz_UZ@cyrillic", "uz-Cyrl-UZ"},
        {"ca_ES@valencia", "ca-ES"},   // a variant, not a script: dropped
        {"EN_us.utf8", "en-US"},
        {"es_419", "es-419"},
        {"ast_ES.UTF-8", "ast-ES"},
        {"iw_IL", "he-IL"},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"C.utf8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"english", std::nullopt},
        {"en_", std::nullopt},
        {"en_USA", std::nullopt},
        {"e1_US", std::nullopt},
        {"en-US", std::nullopt},   // not a locale name
        {"_US", std::nullopt},
        {"@latin", std::nullopt},
    };
    for (const auto& [locale, tag] : cases) {
        SCOPED_TRACE(locale);
        EXPECT_EQ(locale_to_language_tag(locale), tag);
    }
}

// A name missing from env is an unset variable, which differs from one present with an empty
// value.
struct EnvCase {
    const char* what;
    std::map<std::string, std::string> env;
    std::vector<std::string> tags;
};

// The first variable that is set decides alone, and "en-US" stands in when it yields no tag:
// LC_ALL=C gives "en-US" even with LANG=fa_IR. Repeats are judged by tag, so "fa_IR.UTF-8" is
// dropped after "fa_IR", while "fa" stays.
TEST(Languages, PreferredLanguagesFollowTheLocaleVariablesInOrder) {
    const std::vector<EnvCase> cases = {
        {"an empty environment", {}, {"en-US"}},
        {"C", {{"LANG", "C"}}, {"en-US"}},
        {"POSIX", {{"LC_ALL", "POSIX"}}, {"en-US"}},
        {"C.UTF-8", {{"LANG", "C.UTF-8"}}, {"en-US"}},
        {"en_US.UTF-8", {{"LANG", "en_US.UTF-8"}}, {"en-US"}},
        {"fa_IR.UTF-8", {{"LANG", "fa_IR.UTF-8"}}, {"fa-IR"}},
        {"sr_RS@latin", {{"LANG", "sr_RS@latin"}}, {"sr-Latn-RS"}},
        {"a LANGUAGE list, repeats and C dropped",
         {{"LANGUAGE", "fa_IR:fa:C:fa_IR.UTF-8:en_GB"}, {"LANG", "de_DE.UTF-8"}},
         {"fa-IR", "fa", "en-GB"}},
        {"LANGUAGE over a C locale", {{"LANGUAGE", "pt_BR@euro"}, {"LANG", "C.UTF-8"}}, {"pt-BR"}},
        {"an empty LANGUAGE is not set", {{"LANGUAGE", ""}, {"LANG", "fa_IR.UTF-8"}}, {"fa-IR"}},
        {"a LANGUAGE list of nothing valid", {{"LANGUAGE", "::C"}, {"LANG", "fa_IR"}}, {"en-US"}},
        {"LC_ALL over LC_MESSAGES over LANG",
         {{"LC_ALL", "de_AT.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "fa_IR"}}, {"de-AT"}},
        {"LC_MESSAGES over LANG", {{"LC_MESSAGES", "fr_FR"}, {"LANG", "fa_IR"}}, {"fr-FR"}},
        {"LC_ALL=C wins over LANG", {{"LC_ALL", "C"}, {"LANG", "fa_IR"}}, {"en-US"}},
        {"a colon in LANG is no list", {{"LANG", "fa_IR:en_US"}}, {"en-US"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The lookup answers from the row's map, not from the environment of the test process.
        auto tags = preferred_languages([&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        // Comparing whole vectors also checks the order and catches a repeat that was kept.
        EXPECT_EQ(tags, c.tags);
    }
}

}  // namespace
