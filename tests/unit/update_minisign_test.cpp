// The update signature check against real minisign signatures: every case of
// tests/data/minisign/index.json, the file forms, the order of the checks, and the
// signed-version rule with signatures made at test time by the minisign tool.
#include "update/minisign.h"

#include "base/base64.h"
#include "tests/support/update_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using corvane::testing::read_file;
using namespace corvane::update;

// The macro must be a string literal, since it is joined to the next literal at compile time. The
// closing slash lets relative paths from the index be appended directly.
const std::string data_dir = CORVANE_TESTDATA "/minisign/";

// The text is held in a local so that both iterators come from the same string. The conversion
// gives the unsigned bytes that the verifier takes.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
    std::string text = read_file(path);
    return {text.begin(), text.end()};
}

// If the file cannot be opened, the parser sees empty input and throws, which fails the calling
// test.
nlohmann::json index_json() {
    std::ifstream in(data_dir + "index.json");
    return nlohmann::json::parse(in);
}

TEST(UpdateMinisign, EveryFixtureCaseGivesItsExpectedResult) {
    auto index = index_json();
    // The lower bound keeps a missing or emptied case list from passing: the loop would run zero
    // times and check nothing.
    ASSERT_GE(index["cases"].size(), 16u);
    for (const auto& c : index["cases"]) {
        SCOPED_TRACE(c["id"].get<std::string>());
        auto payload = bytes_of(data_dir + c["payload"].get<std::string>());
        std::optional<SignedVersionRule> rule;
        // A null offer version means no version rule at all. Otherwise the false makes the rule
        // lenient: a signature that names no version is still accepted.
        if (!c["offer_version"].is_null()) rule = SignedVersionRule{c["offer_version"], false};
        auto result = verify_package(payload, c["signature_text"].get<std::string>(),
                                     c["public_key_text"].get<std::string>(), rule);
        // Compared as two booleans, so a wrongly accepted case fails just like a wrongly refused
        // one, and the text says which it was.
        EXPECT_EQ(result.has_value(), c["expected"] == "valid")
            << (result ? std::string("accepted") : result.error().message);

        // The parsed signature agrees with the fixture's description of it.
        auto parsed = parse_signature(c["signature_text"].get<std::string>());
        // Cases whose signature does not parse, or for which the index names no algorithm, have
        // nothing to compare; the overall result above already covers them.
        if (!c["algorithm"].is_null() && parsed) {
            // In minisign, "ED" marks a signature over the file's hash and "Ed" one over the file
            // itself.
            EXPECT_EQ(parsed->prehashed, c["algorithm"] == "ED");
            EXPECT_EQ(parsed->trusted_comment, c["trusted_comment"].get<std::string>());
        }
    }
}

// The .b64 files hold the whole key file encoded once more, as the updater's configuration and
// offers carry it, so both parsers must arrive at the same key.
TEST(UpdateMinisign, FileFormsReadLikeTheirBase64Forms) {
    auto index = index_json();
    for (const auto& [file, facts] : index["keys"].items()) {
        SCOPED_TRACE(file);
        auto from_file = parse_public_key_file(read_file(data_dir + file));
        auto from_text = parse_public_key(read_file(data_dir + file + ".b64"));
        // Both results are dereferenced below, so a failed parse has to end the test here.
        ASSERT_TRUE(from_file && from_text);
        EXPECT_EQ(from_file->key, from_text->key);
        // The id derived from the key's bytes must equal the one the index lists, which catches a
        // wrong byte order that comparing two parsed keys would miss.
        EXPECT_EQ(key_id_text(from_file->key_id), facts["comment_key_id"].get<std::string>());
    }
    // One signature over the hash and one over the file itself, both checked with the same key and
    // no version rule.
    for (const char* sig : {"sigs/app.zip.prehashed.minisig", "sigs/app.zip.legacy.minisig"}) {
        SCOPED_TRACE(sig);
        auto from_file = parse_signature_file(read_file(data_dir + sig));
        ASSERT_TRUE(from_file.has_value());
        auto key = parse_public_key_file(read_file(data_dir + "keys/key.pub"));
        ASSERT_TRUE(key.has_value());
        EXPECT_TRUE(verify(bytes_of(data_dir + "payloads/app.zip"), *from_file, *key, std::nullopt));
    }
}

// The checks run in a fixed order, key before signature, and the first failure decides the
// message. Each row therefore spoils one thing and leaves what is checked earlier intact, except
// the row that spoils both to prove the order.
TEST(UpdateMinisign, FailuresNameTheCheckThatFailed) {
    const std::string key = read_file(data_dir + "keys/key.pub.b64");
    const std::string good = read_file(data_dir + "sigs/app.zip.prehashed.minisig.b64");
    auto payload = bytes_of(data_dir + "payloads/app.zip");
    auto b64 = [](std::string_view s) { return corvane::base64::encode(s); };
    const std::string sig_file = read_file(data_dir + "sigs/app.zip.prehashed.minisig");
    // Returns line n, counted from 0, without its newline: for n = 1 the start moves just past the
    // first newline. n must be below the number of lines, because a failed find gives npos, and
    // npos + 1 wraps to 0, the first line again.
    auto line = [&](int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) start = sig_file.find('\n', start) + 1;
        return sig_file.substr(start, sig_file.find('\n', start) - start);
    };
    struct Case {
        const char* name;
        // Both are in the Base64 form that verify_package takes, so rows built from single lines
        // wrap the finished text with b64.
        std::string signature, key;
        std::string error;
    } table[] = {
        {"key not Base64", good, "%%%", "the update public key is not valid Base64"},
        {"key one line", good, b64("untrusted comment: x"),
         "the update public key is not a minisign public-key file"},
        {"key line short", good, b64("c\nRWRRjcVSnP8H\n"),
         "the update public key's key line is not 42 bytes of Base64"},
        // Key checked before the signature text: a bad key wins over a bad signature.
        {"both bad", "%%%", "%%%", "the update public key is not valid Base64"},
        {"signature not Base64", "!" + good, key, "the update signature is not valid Base64"},
        {"three lines", b64(line(0) + "\n" + line(1) + "\n" + line(2)), key,
         "the update signature is not a minisign signature file"},
        {"no trusted prefix",
         b64(line(0) + "\n" + line(1) + "\ntrusted: x\n" + line(3) + "\n"), key,
         "the update signature's third line is not a trusted comment"},
        {"carriage returns",
         b64(line(0) + "\r\n" + line(1) + "\r\n" + line(2) + "\r\n" + line(3) + "\r\n"), key,
         "the update signature's signature line is not 74 bytes of Base64"},
        {"global line short", b64(line(0) + "\n" + line(1) + "\n" + line(2) + "\nAAAA\n"), key,
         "the update signature's global signature is not 64 bytes of Base64"},
        {"other key", read_file(data_dir + "sigs/app.zip.other-key.minisig.b64"), key,
         "the update was signed with another key (key id 799F4D5F0EDC3CB4, expected 4607FF9C52C58D51)"},
        {"edited comment", read_file(data_dir + "sigs/app.zip.tc-edited.minisig.b64"), key,
         "the update signature's trusted comment is not signed by the update key"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // No version rule is passed, so a version message cannot hide the failure under test.
        auto r = verify_package(payload, c.signature, c.key, std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
    }
    // The table shares one genuine payload, so the changed package is tried separately, with a
    // good signature and key.
    auto tampered = bytes_of(data_dir + "payloads/app-tampered.zip");
    auto r = verify_package(tampered, good, key, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "the update package does not match its signature");
}

TEST(UpdateMinisign, AlgorithmBytesAreChecked) {
    // Rewrite the algorithm of a genuine signature line: only "Ed" and "ED" are accepted, and
    // switching between them makes the genuine signature fail (the digest differs).
    auto sig = parse_signature(read_file(data_dir + "sigs/app.zip.prehashed.minisig.b64"));
    ASSERT_TRUE(sig.has_value());
    const std::string file = read_file(data_dir + "sigs/app.zip.prehashed.minisig");
    // The signature line is the second one, so it starts after the first newline; the untrusted
    // comment before it is kept as it is.
    auto lines_start = file.find('\n') + 1;
    auto line2 = file.substr(lines_start, file.find('\n', lines_start) - lines_start);
    // Decoding gives raw bytes, of which the first two are the algorithm and the rest the key id
    // and signature.
    auto raw = corvane::base64::decode(line2);
    ASSERT_TRUE(raw.has_value());
    struct Case {
        char a, b;
        std::string error;
    } table[] = {
        {'E', 'd', "the update package does not match its signature"},
        {'E', 'e', "the update signature uses an unsupported algorithm"},
        {'e', 'D', "the update signature uses an unsupported algorithm"},
    };
    auto payload = bytes_of(data_dir + "payloads/app.zip");
    for (const auto& c : table) {
        SCOPED_TRACE((std::string{c.a, c.b}));
        // A fresh copy per row keeps one row's bytes from leaking into the next.
        auto changed = *raw;
        changed[0] = static_cast<std::uint8_t>(c.a);
        changed[1] = static_cast<std::uint8_t>(c.b);
        // Puts the file back together: the first line with its newline, the changed line, then the
        // rest starting at the newline that ended the old line. All else stays genuine, so the two
        // algorithm bytes are the one difference.
        std::string text = file.substr(0, lines_start) + corvane::base64::encode(changed) +
                           file.substr(file.find('\n', lines_start));
        // The rebuilt file is encoded as a whole again, on top of the encoding of its signature
        // line.
        auto r = verify_package(payload, corvane::base64::encode(text),
                                read_file(data_dir + "keys/key.pub.b64"), std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST(UpdateMinisign, SignedVersionMustDenoteTheOfferedVersion) {
    corvane::testing::TempDir dir;
    // Creates a key pair for this test alone, since the comments below need signatures that the
    // stored fixtures do not have.
    auto signer = corvane::testing::TestSigner::create(dir.path());
    ASSERT_TRUE(signer.has_value()) << signer.error().message;
    auto package = dir.path() / "setup.exe";
    corvane::testing::write_file(package, "MZ package bytes");
    // Read back from disk, so the verified bytes are the same ones the tool signs.
    auto payload = bytes_of(package.string());
    const std::string mismatch_tail =
        ". The endpoint response may have been tampered with to force installing a different release.";
    // The signed version is the tab-separated field that starts with "version:", which is why "the
    // version:0.9.0" does not count. Leading v letters are ignored on either side, so vv0.2.0
    // equals 0.2.0, but build metadata is not: 0.2.0+build.1 is refused for 0.2.0.
    struct Case {
        std::string comment;
        std::string offer;
        bool legacy;
        // Matters when the comment has no version field: the same comment passes with false and is
        // refused with true in the last two rows.
        bool required;
        std::string error;  // empty: accepted
    } table[] = {
        {"timestamp:1\tfile:setup.exe\tversion:0.2.0", "0.2.0", false, false, ""},
        {"timestamp:1\tfile:setup.exe\tversion:0.2.0", "0.2.0", true, false, ""},
        {"timestamp:1\tfile:setup.exe\tversion:v0.2.0", "0.2.0", false, false, ""},
        {"version:0.2.0", "vv0.2.0", false, false, ""},
        {"timestamp:1\tfile:setup.exe\tversion:0.2.0", "0.3.0", false, false,
         "The update was signed for version 0.2.0 but the update endpoint announced version 0.3.0" +
             mismatch_tail},
        {"version:0.2.0+build.1", "0.2.0", false, false,
         "The update was signed for version 0.2.0+build.1 but the update endpoint announced "
         "version 0.2.0" + mismatch_tail},
        // The first "version:" field counts; a later one is not consulted.
        {"version:0.3.0\tversion:0.2.0", "0.2.0", false, false,
         "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0" +
             mismatch_tail},
        // Not semantic versions: compared as texts.
        {"version:nightly-7", "nightly-7", false, false, ""},
        {"version:nightly-7", "vnightly-7", false, false, ""},
        {"version:nightly-7", "nightly-8", false, false,
         "The update was signed for version nightly-7 but the update endpoint announced version "
         "nightly-8" + mismatch_tail},
        // A field named differently is no version field.
        {"timestamp:1\tfile:setup.exe\tthe version:0.9.0", "0.2.0", false, false, ""},
        {"timestamp:1\tfile:setup.exe", "0.2.0", false, false, ""},
        {"timestamp:1\tfile:setup.exe", "0.2.0", false, true,
         "the update signature does not name a signed version"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.comment + " / " + c.offer);
        // Every row signs the same package anew, so the trusted comment is itself genuinely signed
        // and just the version rule can refuse it.
        auto sig = signer->sign(package, c.comment, c.legacy);
        ASSERT_TRUE(sig.has_value()) << sig.error().message;
        auto r = verify_package(payload, *sig, signer->public_key_base64(),
                                SignedVersionRule{c.offer, c.required});
        if (c.error.empty()) {
            // The streamed message is evaluated only if the check fails, so error() is not touched
            // on an accepted result.
            EXPECT_TRUE(r.has_value()) << r.error().message;
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

}  // namespace
