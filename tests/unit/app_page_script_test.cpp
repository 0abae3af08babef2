// The page script as the window builder gets it: the embedded resource, byte for byte, with
// the host written into its one placeholder.
#include "app/page_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace corvane {
namespace {

// Checks that the script built for a host and version equals the template on disk with its two
// markers replaced. The template is read from the source tree at run time in binary mode, so line
// endings are compared too. A template that cannot be opened reads as an empty string and stops
// the test at the marker counts.
std::string source_template() {
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/app/page_script.js", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(BridgePageScript, TheHostFillsTheOnePlaceholderOfTheEmbeddedFile) {
    const std::string templ = source_template();
    ASSERT_EQ(count(templ, "@APP_HOST@"), 1u);
    ASSERT_EQ(count(templ, "@VERSION@"), 1u);
    for (std::string host : {"terminal.corvane.example", "app.test", "x"}) {
        SCOPED_TRACE(host);
        const std::string script = app::page_script(host, "0.2.0-beta.1");
        std::string expected = templ;
        // 10 and 9 are the lengths of the markers. The counts asserted above matter here: without
        // a match, find gives npos and replace throws.
        expected.replace(expected.find("@APP_HOST@"), 10, host);
        expected.replace(expected.find("@VERSION@"), 9, "0.2.0-beta.1");
        EXPECT_EQ(count(script, "version: \"0.2.0-beta.1\","), 1u);
        EXPECT_EQ(script, expected);
        EXPECT_EQ(count(script, "location.host !== \"" + host + "\""), 1u);
        EXPECT_EQ(count(script, "location.protocol !== \"https:\""), 1u);
    }
}

}  // namespace
}  // namespace corvane
