// Reading the update manifest with nlohmann/json, and the entry choice.
#include "update/manifest.h"

#include "base/url.h"
#include "update/rfc3339.h"

#include <nlohmann/json.hpp>

namespace corvane::update {
namespace {

using nlohmann::json;

// A field's string value, or the JSON reader's type error naming the field.
Expected<std::string> string_field(const json& object, const char* name) {
    // `at` throws when the field is absent and `get` when it is not a string; both end in the same
    // error, so callers wanting a separate "missing" message test for the field first.
    try {
        return object.at(name).get<std::string>();
    } catch (const json::exception& e) {
        return fail(std::string("invalid type for `") + name + "`: " + e.what());
    }
}

// Optional fields: absent or null both mean not given.
bool present(const json& object, const char* name) {
    // `find` is used because it leaves the document untouched and does not throw on an absent
    // field.
    auto it = object.find(name);
    return it != object.end() && !it->is_null();
}

// The parsed URL serves only as a check; the text is returned exactly as the server sent it.
Expected<std::string> url_field(const json& object, const char* name) {
    auto text = string_field(object, name);
    if (!text) return text;
    if (!url::parse(*text)) return fail(std::string("invalid value for `") + name + "`: not an absolute URL: " + *text);
    return text;
}

Expected<PlatformEntry> parse_entry(const std::string& key, const json& value) {
    if (!value.is_object())
        return fail("invalid type for `platforms." + key + "`: expected an object, found " +
                    std::string(value.type_name()));
    // Only absence is tested here. A null `url` passes this loop and then fails in string_field
    // with a type error, because null is not a string.
    for (const char* field : {"url", "signature"})
        if (!value.contains(field)) return fail("missing field `" + std::string(field) + "` in `platforms." + key + "`");
    auto url = url_field(value, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = string_field(value, "signature");
    if (!signature) return std::unexpected(signature.error());
    return PlatformEntry{std::move(*url), std::move(*signature)};
}

}  // namespace

Expected<Manifest> parse_manifest(std::string_view json_text) {
    if (json_text.find('\0') != std::string_view::npos) return fail("the update manifest holds a NUL byte");
    json doc;
    try {
        // Text that is malformed or has something after its one value throws here, and the
        // exception's message becomes the error. No JSON exception leaves this function from the
        // parse.
        doc = json::parse(json_text);
    } catch (const json::exception& e) {
        return fail(e.what());
    }
    if (!doc.is_object())
        return fail(std::string("invalid type: expected a JSON object, found ") + doc.type_name());

    Manifest m;
    // "version" wins when both names exist, and it is chosen by presence alone: a null "version"
    // fails as a wrong type instead of falling back to "name". The chosen name is kept so that
    // later errors mention the field really sent.
    const char* version_field = doc.contains("version") ? "version" : doc.contains("name") ? "name" : nullptr;
    if (!version_field) return fail("missing field `version`");
    auto version_text = string_field(doc, version_field);
    if (!version_text) return std::unexpected(version_text.error());
    if (version_text->size() > max_version_length)
        return fail("invalid value for `" + std::string(version_field) + "`: longer than " +
                    std::to_string(max_version_length) + " characters");
    auto version = semver::parse(semver::strip_leading_v(*version_text));
    if (!version)
        return fail("invalid value for `" + std::string(version_field) + "`: `" + *version_text +
                    "` is not a semantic version: " + version.error().message);
    m.version = std::move(*version);

    if (present(doc, "notes")) {
        auto notes = string_field(doc, "notes");
        if (!notes) return std::unexpected(notes.error());
        m.notes = std::move(*notes);
    }
    if (present(doc, "pub_date")) {
        auto date = string_field(doc, "pub_date");
        if (!date) return std::unexpected(date.error());
        // The date is only validated; the original text is what gets stored, so no reformatting
        // can change it.
        if (auto ok = check_rfc3339(*date); !ok)
            return fail("invalid value for `pub_date`: " + ok.error().message);
        m.pub_date = std::move(*date);
    }

    if (present(doc, "platforms")) {
        // `doc` is not const, so indexing a missing key would insert a null; the `present` test
        // above guarantees that the key exists.
        const json& platforms = doc["platforms"];
        if (!platforms.is_object())
            return fail(std::string("invalid type for `platforms`: expected an object, found ") +
                        platforms.type_name());
        std::map<std::string, PlatformEntry> entries;
        // Each entry is checked, including those for other systems, so one bad entry rejects the
        // whole manifest. JSON object keys are unique once parsed, so `emplace` does not meet a
        // duplicate.
        for (const auto& [key, value] : platforms.items()) {
            auto entry = parse_entry(key, value);
            if (!entry) return std::unexpected(entry.error());
            entries.emplace(key, std::move(*entry));
        }
        m.platforms = std::move(entries);
        // Returning here keeps `flat` unset: a top-level "url" or "signature" beside "platforms"
        // is ignored.
        return m;
    }

    if (!present(doc, "url")) return fail("the `url` field was not set on the updater response");
    if (!present(doc, "signature")) return fail("the `signature` field was not set on the updater response");
    auto url = url_field(doc, "url");
    if (!url) return std::unexpected(url.error());
    auto signature = string_field(doc, "signature");
    if (!signature) return std::unexpected(signature.error());
    m.flat = PlatformEntry{std::move(*url), std::move(*signature)};
    return m;
}

// The order is the preference, since select_entry stops at the first key it finds. Facts of
// "windows", "x86_64" and "nsis" give "windows-x86_64-nsis", then "windows-x86_64"; without a kind
// only the second form remains.
std::vector<std::string> target_keys(const TargetFacts& facts) {
    std::vector<std::string> keys;
    if (facts.installer_kind) keys.push_back(facts.os + "-" + facts.arch + "-" + *facts.installer_kind);
    keys.push_back(facts.os + "-" + facts.arch);
    return keys;
}

Expected<PlatformEntry> select_entry(const Manifest& manifest, const TargetFacts& facts) {
    // A flat entry names no platform, so it is returned without comparing it with the facts.
    if (manifest.flat) return *manifest.flat;
    auto keys = target_keys(facts);
    if (manifest.platforms) {
        for (const auto& key : keys)
            if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
    }
    std::string tried = "[";
    // Builds the quoted list for the error, with a comma before every key but the first:
    // `["windows-x86_64-nsis", "windows-x86_64"]`.
    for (std::size_t i = 0; i < keys.size(); ++i) tried += (i ? ", \"" : "\"") + keys[i] + "\"";
    tried += "]";
    return fail("None of the fallback platforms `" + tried + "` were found in the response `platforms` object");
}

namespace {

// The search resumes after the inserted text, so a value that contains `from` cannot be replaced
// again and loop forever. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string encode_version(const std::string& version) {
    std::string out;
    // The unsigned type matters: as a negative `char`, a byte of 0x80 or above would pass the `<
    // 0x20` test and index the hex table wrongly.
    for (unsigned char c : version) {
        // In a URL query a bare "+" is commonly read as a space, which would damage build
        // metadata. "1.2.0+5" becomes "1.2.0%2B5": 0x2B splits into 2 and 11, the digits "2" and
        // "B".
        if (c < 0x20 || c == 0x7F || c == '+') {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string manifest_address(std::string_view endpoint, const semver::Version& current,
                             const TargetFacts& facts) {
    // Only the version is percent-encoded; the other values enter the address as they stand.
    const std::pair<std::string_view, std::string> placeholders[] = {
        {"current_version", encode_version(current.text())},
        {"target", facts.os},
        {"arch", facts.arch},
        {"bundle_type", facts.installer_kind.value_or("unknown")},
    };
    std::string address(endpoint);
    for (const auto& [name, value] : placeholders) {
        replace_all(address, "%7B%7B" + std::string(name) + "%7D%7D", value);
        replace_all(address, "{{" + std::string(name) + "}}", value);
    }
    return address;
}

}  // namespace corvane::update
