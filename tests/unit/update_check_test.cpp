// The update check: reading manifests (a table of JSON texts), the version decision, the entry
// choice for the Windows and the Linux facts, the endpoint placeholders, and the manifest
// scenarios against the local HTTPS update server, where a 204 or 500 body must never be read.
#include "update/updater.h"

#include "tests/support/update_fixtures.h"
#include "update/rfc3339.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane::update;
using corvane::semver::parse;

// The bundle type decides how many platform keys are tried: with "nsis" first windows-x86_64-nsis,
// then windows-x86_64. The Linux facts have none, so linux-x86_64 is the sole key and the bundle
// placeholder becomes "unknown".
const TargetFacts windows{"windows", "x86_64", "nsis"};
const TargetFacts linux_build{"linux", "x86_64", std::nullopt};

// The running version is fixed at 0.1.0, which the decision tests compare against and the expected
// user agent repeats. The one launch argument is the program path, without which Updater::build
// refuses.
ProgramFacts program(TargetFacts target) {
    return {*parse("0.1.0"), "Corvane", std::move(target), {"/opt/corvane/corvane"}, "/tmp", std::nullopt};
}

// A row passes either by being read or by failing with a message that begins with the given text.
// Unknown members and null optional fields are accepted, while a wrong type, a missing required
// field or a bad value refuses the whole manifest.
TEST(UpdateManifest, ManifestsAreReadStrictly) {
    const std::string entry = R"({"url": "https://dl.example/a.exe", "signature": "c2ln"})";
    // The last two rows sit on either side of the version length limit. The prefix "0.2.0-" is 6
    // characters, so 250 more make 256 and are read, while 251 more make 257 and are refused.
    struct Case {
        std::string json;
        std::string error;  // empty: read; else the start of the error text
    } table[] = {
        {R"({"version": "0.2.0", "url": "https://dl.example/a.exe", "signature": "c2ln"})", ""},
        {R"({"name": "v0.2.0", "url": "https://dl.example/a.exe", "signature": "c2ln"})", ""},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": )" + entry + "}}", ""},
        {R"({"version": "0.2.0", "notes": null, "pub_date": null, "url": "https://d.example/x", "signature": ""})", ""},
        {R"({"version": "0.2.0", "url": "https://d.example/x", "signature": "", "extra": [1, 2]})", ""},
        {R"({"version": "0.2.0", "pub_date": "2020-06-22T19:25:57Z", "url": "https://d.example/x", "signature": ""})", ""},
        {"", "[json.exception.parse_error.101]"},
        {R"({"version": "0.2.0",})", "[json.exception.parse_error.101]"},
        {R"({"version": "0.2.0"} // comment)", "[json.exception.parse_error.101]"},
        {R"(["0.2.0"])", "invalid type: expected a JSON object, found array"},
        {R"({"url": "https://d.example/x", "signature": ""})", "missing field `version`"},
        {R"({"version": 2, "url": "https://d.example/x", "signature": ""})",
         "invalid type for `version`: [json.exception.type_error.302] type must be string, but is number"},
        {R"({"version": "0.2", "url": "https://d.example/x", "signature": ""})",
         "invalid value for `version`: `0.2` is not a semantic version"},
        {R"({"version": "0.2.0", "notes": 5, "url": "https://d.example/x", "signature": ""})",
         "invalid type for `notes`"},
        {R"({"version": "0.2.0", "pub_date": "yesterday", "url": "https://d.example/x", "signature": ""})",
         "invalid value for `pub_date`: invalid characters"},
        {R"({"version": "0.2.0", "pub_date": "2023-02-29T00:00:00Z", "url": "https://d.example/x", "signature": ""})",
         "invalid value for `pub_date`: input is out of range"},
        {R"({"version": "0.2.0", "signature": ""})", "the `url` field was not set on the updater response"},
        {R"({"version": "0.2.0", "url": "https://d.example/x"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "0.2.0", "url": "a.exe", "signature": ""})", "invalid value for `url`: not an absolute URL"},
        {R"({"version": "0.2.0", "url": 7, "signature": ""})", "invalid type for `url`"},
        {R"({"version": "0.2.0", "platforms": []})", "invalid type for `platforms`"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://d.example/x"}}})",
         "missing field `signature` in `platforms.linux-x86_64`"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": "https://d.example/x"}})",
         "invalid type for `platforms.linux-x86_64`"},
        // The JSON reader takes a NUL for the end of its input; what follows must not be ignored.
        {std::string(R"({"version": "0.2.0", "url": "https://d.example/x", "signature": ""})") + '\0' + "garbage",
         "the update manifest holds a NUL byte"},
        {std::string(R"({"version": "0.2.0", "url": "https://d.example/x", "signature": ""})") + '\0',
         "the update manifest holds a NUL byte"},
        {R"({"version": "0.2.0-)" + std::string(250, 'a') + R"(", "url": "https://d.example/x", "signature": ""})", ""},
        {R"({"version": "0.2.0-)" + std::string(251, 'a') + R"(", "url": "https://d.example/x", "signature": ""})",
         "invalid value for `version`: longer than 256 characters"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.json);
        auto m = parse_manifest(c.json);
        if (c.error.empty()) {
            // The streamed message is evaluated only when the check fails, so error() is not
            // touched on a manifest that was read.
            EXPECT_TRUE(m.has_value()) << m.error().message;
        } else {
            // ASSERT leaves the test at once, which keeps error() from being called on a result
            // that holds a manifest. The rows after a failing one are then not run.
            ASSERT_FALSE(m.has_value());
            // A prefix is compared because the JSON library's messages go on with position details
            // that the table leaves out.
            EXPECT_TRUE(m.error().message.starts_with(c.error)) << m.error().message;
        }
    }
    // With "platforms" present the top-level url and signature are not used at all.
    auto m = parse_manifest(R"({"version": "0.2.0", "url": 1, "platforms": {}})");
    // The numeric url would be an invalid type in a flat manifest, so a successful read shows it
    // was not looked at. The empty platforms object is also accepted here; the lack of a matching
    // key is reported later, by select_entry.
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->flat.has_value());
}

// The calendar is checked as well as the shape: 2000 is divisible by 400 and has a 29 February,
// 1900 is not and has none. Second 60, lower-case t and z, and a space between date and time are
// accepted, but the offset needs its colon.
TEST(UpdateManifest, PublicationDatesFollowRfc3339) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: valid
    } table[] = {
        {"2024-02-29T23:59:60Z", nullptr}, {"2024-05-01t12:00:00z", nullptr},
        {"2024-05-01 12:00:00+03:30", nullptr}, {"2024-05-01T12:00:00.123456789-11:59", nullptr},
        {"2000-02-29T00:00:00Z", nullptr},
        {"1900-02-29T00:00:00Z", "input is out of range"}, {"2024-04-31T00:00:00Z", "input is out of range"},
        {"2024-00-10T00:00:00Z", "input is out of range"}, {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T12:00:00+24:00", "input is out of range"},
        {"2024-05-01T12:00:00", "premature end of input"}, {"2024-05-01", "premature end of input"},
        {"2024-05-01T12:00:00.Z", "invalid characters"}, {"2024-05-01T12:00Z", "invalid characters"},
        {"2024-05-01T12:00:00Zjunk", "trailing input"}, {"24-05-01T12:00:00Z", "invalid characters"},
        {"2024-05-01T12:00:00+0300", "invalid characters"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.text);
        auto r = check_rfc3339(c.text);
        // A null pointer marks a valid date here, unlike the empty string in the manifest table.
        // Error texts are compared whole, so a change of wording in check_rfc3339 breaks this
        // test.
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << r.error().message;
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

// Keys are tried from the most specific to the plain os-arch one, whatever else the manifest
// lists. An entry for another bundle type is not a fallback, and the error lists the tried keys in
// order.
TEST(UpdateManifest, EntryChoiceByTargetKeys) {
    // The name doubles as the signature, so entry("nsis") can be recognised after the choice by
    // its signature alone.
    auto entry = [](const char* name) { return PlatformEntry{std::string("https://d.example/") + name, name}; };
    using Platforms = std::map<std::string, PlatformEntry>;
    struct Case {
        const char* why;
        Platforms platforms;
        TargetFacts facts;
        // Holds the signature of the expected entry; nullopt means the choice must fail with the
        // error below.
        std::optional<std::string> chosen;
        std::string error;
    } table[] = {
        {"nsis key preferred", {{"windows-x86_64", entry("plain")}, {"windows-x86_64-nsis", entry("nsis")}},
         windows, "nsis", ""},
        {"plain key as fallback", {{"windows-x86_64", entry("plain")}}, windows, "plain", ""},
        {"msi-only entry fits no nsis build", {{"windows-x86_64-msi", entry("msi")}}, windows, std::nullopt,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
         "response `platforms` object"},
        {"linux tries only os-arch", {{"linux-x86_64-unknown", entry("u")}, {"windows-x86_64", entry("w")}},
         linux_build, std::nullopt,
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
        {"linux entry", {{"linux-x86_64", entry("linux")}, {"windows-x86_64-nsis", entry("nsis")}}, linux_build,
         "linux", ""},
        {"empty platforms", {}, windows, std::nullopt,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
         "response `platforms` object"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        // The manifest is built directly, without parse_manifest, so this test depends on
        // select_entry alone. The fourth member is the platforms map and the fifth the flat entry,
        // left empty here.
        Manifest m{*parse("0.2.0"), std::nullopt, std::nullopt, c.platforms, std::nullopt};
        auto chosen = select_entry(m, c.facts);
        if (c.chosen) {
            ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
            EXPECT_EQ(chosen->signature, *c.chosen);
        } else {
            ASSERT_FALSE(chosen.has_value());
            EXPECT_EQ(chosen.error().message, c.error);
        }
    }
    // A flat manifest applies to every system.
    Manifest flat{*parse("0.2.0"), std::nullopt, std::nullopt, std::nullopt, entry("flat")};
    // No platforms map is set, so neither target's keys matter and both get the same entry.
    for (const auto& facts : {windows, linux_build}) EXPECT_EQ(select_entry(flat, facts), entry("flat"));
}

// The offered column follows this project's version ordering. A pre-release ranks below its
// release, so 0.1.0-beta and 0.1.0-1 are older than 0.1.0, yet 0.2.0-rc.1 is newer. Build metadata
// counts too: 0.1.0+2 ranks above 0.1.0, although Semantic Versioning itself ignores it for
// precedence.
TEST(UpdateManifest, DecisionOffersOnlyNewerVersionsAndChoosesAfterwards) {
    struct Case {
        const char* version;
        bool offered;
    } table[] = {
        {"0.1.0", false}, {"v0.1.0", false}, {"0.1.0-beta", false}, {"0.0.9", false}, {"0.1.0-1", false},
        {"0.1.1", true},  {"0.2.0-rc.1", true}, {"v1.0.0", true},  {"0.1.0+2", true},
    };
    UpdaterConfig config{{"https://u.example/latest.json"}, "key", InstallMode::passive, {"/NCRC"}, {}, false, ""};
    for (const auto& c : table) {
        SCOPED_TRACE(c.version);
        // Only a msi entry: choosing one would fail, so a version that is not offered proves
        // the choice never ran.
        auto m = parse_manifest(std::string(R"({"version": ")") + c.version +
                                R"(", "platforms": {"windows-x86_64-msi": {"url": "https://d.example/x", "signature": "s"}}})");
        ASSERT_TRUE(m.has_value());
        auto decision = decide(*m, config, program(windows));
        // decide() has three outcomes: an error, a value holding no offer, and a value holding an
        // offer. The loop sees the first two; the flat manifest after it gives the third.
        if (!c.offered) {
            ASSERT_TRUE(decision.has_value());
            EXPECT_FALSE(decision->has_value());
        } else {
            // For an offered version the error is the expected sign: the version passed the
            // comparison, the entry choice ran, and it found no key for an nsis build.
            ASSERT_FALSE(decision.has_value());
            EXPECT_TRUE(decision.error().message.starts_with("None of the fallback platforms"));
        }
    }
    auto m = parse_manifest(R"({"version": "v1.2.0", "notes": "n", "pub_date": "2024-05-01T00:00:00Z",)"
                            R"( "url": "https://d.example/x.exe", "signature": "sig"})");
    ASSERT_TRUE(m.has_value());
    auto offer = decide(*m, config, program(windows));
    // The outer result must be checked before the inner optional, and both before the double
    // dereference below.
    ASSERT_TRUE(offer.has_value() && offer->has_value());
    const UpdateOffer& o = **offer;
    // The leading v of "v1.2.0" is accepted on input but is not part of the version's text.
    EXPECT_EQ(o.version.text(), "1.2.0");
    EXPECT_EQ(o.current_version.text(), "0.1.0");
    EXPECT_EQ(o.download_url, "https://d.example/x.exe");
    EXPECT_EQ(o.signature, "sig");
    EXPECT_EQ(o.notes, "n");
    EXPECT_EQ(o.pub_date, "2024-05-01T00:00:00Z");
    // The installer arguments come from the configuration, while the product name, current version
    // and launch arguments come from the program facts. The offer thus carries what is needed
    // later without going back to either.
    EXPECT_EQ(o.installer_args, std::vector<std::string>{"/NCRC"});
    EXPECT_TRUE(o.relaunch);
    EXPECT_FALSE(o.signed_version_required);
    EXPECT_EQ(o.product_name, "Corvane");
    EXPECT_EQ(o.launch_args, std::vector<std::string>{"/opt/corvane/corvane"});
}

// A placeholder is replaced in its plain form and with its braces percent-encoded, as an address
// may hold them after URL processing. Values are encoded on insertion: the plus in
// 1.0.0-rc.1+build.5 becomes %2B, since a bare plus can be read as a space.
TEST(UpdateManifest, EndpointPlaceholders) {
    struct Case {
        std::string endpoint;
        std::string version;
        TargetFacts facts;
        std::string address;
    } table[] = {
        {"https://api.example/downloads/desktop/latest.json", "0.1.0", windows,
         "https://api.example/downloads/desktop/latest.json"},
        {"https://u.example/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", "0.1.0", windows,
         "https://u.example/windows/x86_64/0.1.0?k=nsis"},
        {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/{{bundle_type}}", "0.1.0", linux_build,
         "https://u.example/linux-x86_64/unknown"},
        {"https://u.example/v/{{current_version}}", "1.0.0-rc.1+build.5", windows,
         "https://u.example/v/1.0.0-rc.1%2Bbuild.5"},
        // Other encoded braces are left alone.
        {"https://u.example/q?x=%7B%7Bother%7D%7D", "0.1.0", windows, "https://u.example/q?x=%7B%7Bother%7D%7D"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.endpoint);
        EXPECT_EQ(manifest_address(c.endpoint, *parse(c.version), c.facts), c.address);
    }
}

// Each refusal is provoked with everything else in order: first valid facts with no endpoint, then
// a valid endpoint with the launch arguments cleared. The last build has both and must succeed.
TEST(UpdateManifest, BuildNeedsAnEndpointAndTheProgramPath) {
    InstallHooks hooks;
    UpdaterConfig one;
    one.endpoints = {"https://u.example/x"};
    auto no_endpoint = Updater::build({}, program(windows), hooks);
    ASSERT_FALSE(no_endpoint.has_value());
    EXPECT_EQ(no_endpoint.error().message, "no update endpoint is configured");
    auto facts = program(windows);
    facts.launch_args.clear();
    auto no_path = Updater::build(one, facts, hooks);
    ASSERT_FALSE(no_path.has_value());
    EXPECT_EQ(no_path.error().message, "the path of the running program is unknown");
    auto ok = Updater::build(one, program(windows), hooks);
    ASSERT_TRUE(ok.has_value());
    // The version in the user agent is that of the running program, not of an update.
    EXPECT_EQ(ok->user_agent(), "corvane-updater/0.1.0");
}

// --- Against the local HTTPS update server ----------------------------------------------------

class UpdateCheckServer : public corvane::testing::UpdateStandInSuite {
protected:
    // Builds an updater that accepts the local server's certificate by naming it as the CA file
    // and takes the signer's public key. The result is dereferenced unchecked, which holds because
    // an endpoint and a program path are always given here.
    Updater updater(const std::string& path, TargetFacts target = windows,
                    std::vector<HttpHeader> headers = {}) const {
        UpdaterConfig config{{stand_in_->server().url(path)}, stand_in_->signer().public_key_base64(),
                             InstallMode::passive, {}, std::move(headers), false,
                             stand_in_->certificate().certificate.string()};
        return *Updater::build(config, program(std::move(target)), {});
    }

};

TEST_F(UpdateCheckServer, ManifestScenarios) {
    const std::string fallback_error =
        "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
        "response `platforms` object";
    // A row with neither version nor error expects a successful check that finds no update. That
    // is the case for status 204, whereas 404, 500 and an absent path share one error.
    struct Case {
        std::string path;
        TargetFacts target;
        std::optional<std::string> version;  // offered version
        std::string package;                 // the chosen entry's package
        std::string error;                   // when neither an offer nor "no update"
    } table[] = {
        {"latest.json", windows, "0.2.0", "packages/good.exe", ""},
        {"scenario/update.json", linux_build, "0.2.0", "packages/good.exe", ""},
        {"scenario/none.json", windows, std::nullopt, "", ""},
        {"scenario/204", windows, std::nullopt, "", ""},
        {"scenario/404", windows, std::nullopt, "", "Could not fetch a valid release JSON from the remote"},
        {"scenario/500", windows, std::nullopt, "", "Could not fetch a valid release JSON from the remote"},
        {"scenario/absent", windows, std::nullopt, "", "Could not fetch a valid release JSON from the remote"},
        {"scenario/flat.json", linux_build, "0.3.0", "packages/good.exe", ""},
        {"scenario/platforms.json", windows, std::nullopt, "", fallback_error},
        {"scenario/bad-pub-date.json", windows, std::nullopt, "", "invalid value for `pub_date`: input is out of range"},
        {"scenario/not-json.json", windows, std::nullopt, "", "[json.exception.parse_error.101]"},
        {"scenario/redirect", windows, "0.2.0", "packages/good.exe", ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        auto result = updater(c.path, c.target).check();
        // Error rows are settled first and skip the rest, since the code below dereferences the
        // result.
        if (!c.error.empty()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // Comparing presence on both sides catches an unexpected offer as well as a missing one,
        // and makes the dereferences below valid for rows with a version.
        ASSERT_EQ(result->has_value(), c.version.has_value());
        if (!c.version) continue;
        EXPECT_EQ((*result)->version.text(), *c.version);
        // The expected address is built from the server's own URL. In the redirect row this shows
        // that the manifest behind the redirect was fetched and used.
        EXPECT_EQ((*result)->download_url, stand_in_->server().url(c.package));
        EXPECT_EQ((*result)->signature, stand_in_->signature("good.exe"));
    }
}

// Covers limits on size and content as well as a body that ends early. Messages are compared
// whole, so the 1 MiB and 256 character limits appear in them literally.
TEST_F(UpdateCheckServer, ServerInputIsBounded) {
    struct Case {
        std::string path;
        std::string error;
        bool cut;   // the server saw the client hang up part-way
    } table[] = {
        {"scenario/huge.json", "the update manifest is larger than 1 MiB", true},
        {"scenario/huge-length.json", "the update manifest is larger than 1 MiB", true},
        {"scenario/nul.json", "the update manifest holds a NUL byte", false},
        {"scenario/short.json", "transfer closed with 100 bytes remaining to read", false},
        {"scenario/long-version.json", "invalid value for `version`: longer than 256 characters", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        auto result = updater(c.path).check();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
        // The other rows are refused for their content or for ending early, so there is no cut-off
        // stream to examine.
        if (!c.cut) continue;
        auto record = stand_in_->stream_record(c.path);
        ASSERT_TRUE(record.has_value());
        EXPECT_FALSE((*record)["complete"].get<bool>());
        // The bound is far above the 1 MiB limit because the server can hand bytes to socket
        // buffers before it notices that the client has gone.
        EXPECT_LT((*record)["sent"].get<std::int64_t>(), 16 * 1024 * 1024);
    }
}

TEST_F(UpdateCheckServer, BodiesOf204And500AreNeverRead) {
    for (std::string path : {"scenario/204", "scenario/500"}) {
        SCOPED_TRACE(path);
        auto result = updater(path).check();
        // The two statuses differ in outcome though neither body is read: 204 is a successful
        // check, 500 an error.
        EXPECT_EQ(result.has_value(), path == "scenario/204");
        // The server streams 64 MiB after the headers; the client hung up instead of reading
        // it, so the server's write failed part-way.
        auto record = stand_in_->stream_record(path);
        ASSERT_TRUE(record.has_value());
        EXPECT_FALSE((*record)["complete"].get<bool>());
        EXPECT_LT((*record)["sent"].get<std::int64_t>(), 64 * 1024 * 1024);
    }
}

// The first check uses the default Accept header, the second a configured one that must replace
// it. The fragment on the second address is not sent to the server, so the request is recorded
// under the plain path.
TEST_F(UpdateCheckServer, RequestHeaders) {
    ASSERT_TRUE(updater("scenario/none.json").check().has_value());
    ASSERT_TRUE(updater("scenario/update.json#own-accept", windows, {{"Accept", "application/vnd.corvane+json"}})
                    .check()
                    .has_value());
    auto requests = stand_in_->records("__requests");
    std::vector<nlohmann::json> seen;
    // Other tests in this suite ask for the same paths, so the record may hold earlier requests.
    // Matching ones are kept in order and counted from the end: the last is the second check
    // above, the one before it the first.
    for (const auto& r : requests)
        if (r["path"] == "scenario/none.json" || r["path"] == "scenario/update.json") seen.push_back(r);
    // Must stop the test when too few were found, as size() - 2 would wrap around to a huge index.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2]["accept"], "application/json");
    EXPECT_EQ(seen[seen.size() - 2]["user_agent"], "corvane-updater/0.1.0");
    EXPECT_EQ(seen.back()["accept"], "application/vnd.corvane+json");
}

TEST_F(UpdateCheckServer, TransportIsHttpsOnlyAndVerified) {
    std::string https = stand_in_->server().url("scenario/update.json");
    // Dropping the five characters of "https" leaves the text from the colon on, so only the
    // scheme changes and host, port and path stay the same.
    std::string http = "http" + https.substr(5);
    // Each row spoils one part of the connection. The system's CA bundle does not vouch for the
    // local server's certificate, and the last row names a loopback port where no server is
    // expected.
    struct Case {
        const char* why;
        std::string endpoint;
        std::string ca_file;
        std::string error_part;
    } table[] = {
        {"http endpoint refused before any request", http, stand_in_->certificate().certificate.string(),
         "only https addresses are allowed"},
        {"redirect to http refused", stand_in_->server().url("scenario/redirect-http"),
         stand_in_->certificate().certificate.string(), "http"},
        {"unknown certificate refused", https, "/etc/ssl/certs/ca-certificates.crt", "certificate"},
        {"unreachable server", "https://127.0.0.1:1/latest.json", "", "127.0.0.1"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.why);
        UpdaterConfig config{{c.endpoint}, "", InstallMode::passive, {}, {}, false, c.ca_file};
        // The build result is dereferenced for every row, so even the http endpoint must get
        // through build(); the refusal has to come from check().
        auto result = Updater::build(config, program(windows), {})->check();
        ASSERT_FALSE(result.has_value());
        // Only a part of the text is looked for, as the rest may come from the transport library.
        EXPECT_NE(result.error().message.find(c.error_part), std::string::npos) << result.error().message;
    }
}

// A failing endpoint must not end the check. The first address answers 500 and yields no manifest,
// so version 0.2.0 can only come from the second.
TEST_F(UpdateCheckServer, EndpointsAreTriedInOrder) {
    UpdaterConfig config{{stand_in_->server().url("scenario/500"), stand_in_->server().url("scenario/update.json")},
                         "", InstallMode::passive, {}, {}, false, stand_in_->certificate().certificate.string()};
    auto result = Updater::build(config, program(windows), {})->check();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->version.text(), "0.2.0");
}

}  // namespace
