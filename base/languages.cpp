// Locale names to BCP 47 language tags (see languages.h).
#include "base/languages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool all_of(std::string_view s, bool (*pred)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Locale modifiers that name a script (ISO 15924), as glibc's locales use them
// (sr_RS@latin, uz_UZ@cyrillic, sd_IN@devanagari, ks_IN@devanagari, pa_PK@arabic).
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> script_modifiers = {{
    {"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}, {"arabic", "Arab"},
}};

// Language codes that ISO 639 withdrew and BCP 47 replaces.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> replaced_languages = {{
    {"iw", "he"}, {"in", "id"}, {"ji", "yi"},
}};

}  // namespace

std::optional<std::string> locale_to_language_tag(std::string_view locale) {
    std::string_view modifier;
    if (auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    if (auto dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
    std::string_view language = locale, territory;
    if (auto bar = locale.find('_'); bar != std::string_view::npos) {
        language = locale.substr(0, bar);
        territory = locale.substr(bar + 1);
        if (territory.empty()) return std::nullopt;
    }
    // "C" and "POSIX" (with any codeset: C.UTF-8) name no language; nor does anything that is
    // not two or three letters (locale aliases such as "english").
    if (language.size() < 2 || language.size() > 3 || !all_of(language, is_alpha))
        return std::nullopt;
    if (!territory.empty() &&
        !((territory.size() == 2 && all_of(territory, is_alpha)) ||
          (territory.size() == 3 && all_of(territory, is_digit))))
        return std::nullopt;

    std::string tag = lowered(language);
    for (const auto& [old_code, code] : replaced_languages)
        if (tag == old_code) tag = code;
    const std::string mod = lowered(modifier);
    for (const auto& [name, script] : script_modifiers)
        if (mod == name) (tag += '-') += script;
    if (!territory.empty()) {
        tag += '-';
        for (char c : territory) tag += upper(c);
    }
    return tag;
}

std::vector<std::string> preferred_languages(const EnvironmentLookup& environment) {
    std::vector<std::string> tags;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::optional<std::string> value = environment(name);
        if (!value || value->empty()) continue;
        // LANGUAGE is a list; the others hold one name (a colon in them is not a separator).
        std::string_view rest = *value;
        const bool list = name == std::string_view("LANGUAGE");
        while (true) {
            const auto colon = list ? rest.find(':') : std::string_view::npos;
            if (auto tag = locale_to_language_tag(rest.substr(0, colon));
                tag && std::find(tags.begin(), tags.end(), *tag) == tags.end())
                tags.push_back(std::move(*tag));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        break;
    }
    if (tags.empty()) tags.push_back("en-US");
    return tags;
}

}  // namespace corvane
