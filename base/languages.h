// The user's preferred languages as BCP 47 tags, read from the POSIX locale settings, for the
// web engine (`navigator.languages`, `Accept-Language`). Pages format dates and numbers with
// these tags through Intl, which throws on a name such as "C", so only valid tags come out.
//
//   preferred_languages(env)   LANG=fa_IR.UTF-8            -> {"fa-IR"}
//                              LANGUAGE=sr@latin:de_AT     -> {"sr-Latn", "de-AT"}
//                              LANG=C.UTF-8 (or nothing)   -> {"en-US"}
//
// Pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One locale name, `language[_territory][.codeset][@modifier]`, as a BCP 47 tag: the language
// in lower case, a script from the modifier (@latin -> Latn, @cyrillic -> Cyrl, ...), the
// territory in upper case; the codeset and other modifiers (@euro) are dropped. Nothing for
// the C and POSIX locales and for names that are not a language's locale ("english", "").
std::optional<std::string> locale_to_language_tag(std::string_view locale);

// A variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The user's languages in order of preference. As gettext and GLib read them, the first of
// LANGUAGE (a colon-separated list), LC_ALL, LC_MESSAGES and LANG that is set and not empty
// decides; its entries are converted, repeats dropped. When that gives no tag (C, POSIX, an
// empty environment) the answer is {"en-US"}, the engine's own default for those.
std::vector<std::string> preferred_languages(const EnvironmentLookup& environment);

}  // namespace corvane
