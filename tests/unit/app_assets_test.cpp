// The asset origin's content: the embedded offline page served by path, decompressed, typed by
// extension, and under the local pages' policy whose script hash matches the script served.
#include "app/assets.h"
#include "app/settings.h"
#include "base/base64.h"
#include "base/crypto.h"
#include "tests/unit/app_fixture.h"

#include <fstream>
#include <iterator>

namespace corvane::app_test {
namespace {

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/app/fallback/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const shell::AssetOrigin origin{"corvane-asset", "", "corvane-asset://localhost/index.html", {}};

TEST(Assets, LookupOrderEndsAtTheFallbackPage) {
    const std::pair<std::string, std::string> cases[] = {
        {"/index.html", "/index.html"},
        {"/fallback.css", "/fallback.css"},
        {"/fallback.js", "/fallback.js"},
        {"/index", "/index.html"},               // the path + ".html"
        {"", "/index.html"},                     // the path + "/index.html"
        {"/", "/index.html"},                    // finally "/index.html"
        {"/terminal", "/index.html"},
        {"/fallback", "/index.html"},
        {"/fallback.js/", "/index.html"},
        {"/FALLBACK.JS", "/index.html"},
        {"/../fallback.css", "/index.html"},
    };
    for (const auto& [path, file] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(app::resolve_asset_path(path), file);
    }
}

TEST(Assets, ServesTheEmbeddedFilesWithTheirTypes) {
    const auto handler = app::make_asset_handler(origin);
    struct Case {
        std::string path;
        std::string type;
        std::string source;   // the file in app/fallback it must equal (empty: the script)
    } const cases[] = {
        {"/index.html", "text/html", "index.html"},
        {"/", "text/html", "index.html"},
        {"/no/such/page.png", "text/html", "index.html"},
        {"/fallback.css", "text/css", "fallback.css"},
        {"/fallback.js", "text/javascript", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto answer = handler(c.path);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.content_type, c.type);
        if (!c.source.empty()) {
            EXPECT_EQ(answer.body, source_file(c.source));
        }
        // Only the HTML answer carries the policy.
        EXPECT_EQ(answer.content_security_policy.empty(), c.type != "text/html");
    }
}

TEST(Assets, TheScriptIsFilledFromTheSettingsAndItsHashIsInThePolicy) {
    const auto handler = app::make_asset_handler(origin);
    const std::string script = handler("/fallback.js").body;
    EXPECT_NE(script.find(std::string("\"").append(settings::app_url()).append("\"")), std::string::npos);
    EXPECT_NE(script.find(std::string("\"").append(settings::retry_url()).append("\"")), std::string::npos);
    EXPECT_EQ(script.find("%APP_URL%"), std::string::npos);
    EXPECT_EQ(script.find("%RETRY_URL%"), std::string::npos);

    // The hash is the one of the bytes served, not of the file on disk.
    const std::string hash = "'sha256-" + base64::encode(crypto::sha256(script)) + "'";
    EXPECT_EQ(app::fallback_script_hash_source(), hash);
    EXPECT_EQ(handler("/").content_security_policy,
              "default-src 'self'; script-src 'self' " + hash +
                  "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; frame-ancestors 'none'; connect-src https://" +
                  std::string(settings::app_host));
}

TEST(Assets, TheShellsOwnChannelsJoinConnectSrc) {
    shell::AssetOrigin with_channel = origin;
    with_channel.connect_sources = {"corvane-ipc:", "corvane-ipc://localhost"};
    const auto policy = app::make_asset_handler(with_channel)("/index.html").content_security_policy;
    const std::string tail = "; connect-src https://" + std::string(settings::app_host) +
                             " corvane-ipc: corvane-ipc://localhost";
    ASSERT_GE(policy.size(), tail.size());
    EXPECT_EQ(policy.substr(policy.size() - tail.size()), tail);
}

TEST(Assets, ThePageAndItsScriptAgreeOnTheirElements) {
    // The script looks its elements up by id: renaming one on either side breaks the retry.
    const std::string page = source_file("index.html");
    const std::string script = source_file("fallback.js");
    for (const std::string id : {"retry", "status"}) {
        SCOPED_TRACE(id);
        EXPECT_NE(page.find("id=\"" + id + "\""), std::string::npos);
        EXPECT_NE(script.find("getElementById(\"" + id + "\")"), std::string::npos);
    }
    EXPECT_NE(page.find("<script src=\"fallback.js\"></script>"), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"fallback.css\">"), std::string::npos);
}

}  // namespace
}  // namespace corvane::app_test
