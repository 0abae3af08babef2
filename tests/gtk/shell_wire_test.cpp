// The GTK shell's engine-boundary logic: what a relay's call must look like to be delivered,
// which origin counts as the local page, which navigations the UI process decides, and which
// request the web process treats as the top-level document.
#include "shell/gtk/web_extension/top_document.h"
#include "shell/gtk/wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::gtk {
namespace {

using nlohmann::json;

TEST(GtkBridgeWire, ReadsOnlyWellFormedCalls) {
    struct Case {
        std::string message;   // the origin and place lines, the id line, the name, the arguments
        std::optional<json> want;   // {id, command, args, origin, top} when delivered
        json refused_id = nullptr;  // the id the refusal still answers
    };
    const Case cases[] = {
        {"https://t.example\ntop\n1\n\"notify\"\n" R"({"title":"a","body":"b"})",
         json{{"id", "1"}, {"command", "notify"}, {"args", R"({"title":"a","body":"b"})"}, {"origin", "https://t.example"}, {"top", true}}},
        {"corvane-asset://localhost\nframe\n2\n\"toggle_fullscreen\"\n",
         json{{"id", "2"}, {"command", "toggle_fullscreen"}, {"args", ""}, {"origin", "corvane-asset://localhost"}, {"top", false}}},
        // The arguments stay unread, whatever they are: the dispatcher reads them after the
        // access check.
        {"null\ntop\n3\n\"x\"\n[1, broken",
         json{{"id", "3"}, {"command", "x"}, {"args", "[1, broken"}, {"origin", "null"}, {"top", true}}},
        // What the page writes after the first lines cannot change the origin or the place.
        {"https://site.example\nframe\n4\n\"x\"\n{}\ncorvane-asset://localhost\ntop",
         json{{"id", "4"}, {"command", "x"}, {"args", "{}\ncorvane-asset://localhost\ntop"}, {"origin", "https://site.example"}, {"top", false}}},
        {"https://site.example\ntop\n5\n\"x\\ncorvane-asset://localhost\"\n{}",
         json{{"id", "5"}, {"command", "x\ncorvane-asset://localhost"}, {"args", "{}"}, {"origin", "https://site.example"}, {"top", true}}},
        {"null\ntop\n8\n{}\n{}", std::nullopt, "8"},
        {"null\ntop\n9\n7\n{}", std::nullopt, "9"},
        // Names the JSON reader refuses are still answered under their id: a lone surrogate,
        // a name cut short, no name at all.
        {"https://t.example\ntop\n11\n\"\\udc00\"\n{}", std::nullopt, "11"},
        {"null\ntop\n12\n\"x\n{}", std::nullopt, "12"},
        {"null\ntop\n14\n", std::nullopt, "14"},
        {"null\ntop\n15", std::nullopt, "15"},   // no call at all
        // The id is whatever the page wrote on its line, answered as written.
        {"null\ntop\nforged-x\n\"x\"\n",
         json{{"id", "forged-x"}, {"command", "x"}, {"args", ""}, {"origin", "null"}, {"top", true}}},
        {"null\nsomewhere\n1\n\"x\"\n{}", std::nullopt},   // no place: no call, no id
        {"\"x\"\n{}", std::nullopt},   // no origin line: no call, no id
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto got = wire::parse_bridge_request(c.message);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) {
            EXPECT_EQ(got.error().id, c.refused_id);
            continue;
        }
        EXPECT_EQ(got->id, (*c.want)["id"]);
        EXPECT_EQ(got->command, (*c.want)["command"]);
        EXPECT_EQ(got->args_text, (*c.want)["args"]);
        EXPECT_EQ(got->origin, (*c.want)["origin"]);
        EXPECT_EQ(got->top_level, (*c.want)["top"]);
    }
    // The refusal of an unreadable call is an answer the page can match to its call.
    auto refused = wire::parse_bridge_request("null\ntop\n16\n\"\\ud800\"\n{}");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(json::parse(wire::answer_body(refused.error().id, false, refused.error().message)),
              (json{{"id", "16"}, {"ok", false}, {"error", "invalid bridge call"}}));
}

TEST(GtkBridgeWire, CallsAboveTheSizeLimitAreRefusedUnread) {
    // Three bytes per UTF-16 code unit is the most a call within the limit can take.
    const std::string head = "https://t.example\ntop\n7\n\"notify\"\n";
    const std::string within = head + std::string(3 * wire::max_call_length, 'a');
    EXPECT_TRUE(wire::parse_bridge_request(within).has_value());
    auto refused = wire::parse_bridge_request(head + std::string(3 * wire::max_call_length + 1025, '['));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().id, "7");
    EXPECT_EQ(refused.error().message, "the bridge call is larger than 1 MiB");
}

TEST(GtkBridgeWire, AnswersCarryIdAndValueOrErrorText) {
    EXPECT_EQ(json::parse(wire::answer_body(3, true, "chart-1")),
              (json{{"id", 3}, {"ok", true}, {"value", "chart-1"}}));
    EXPECT_EQ(json::parse(wire::answer_body(4, true, nullptr)),
              (json{{"id", 4}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(json::parse(wire::answer_body(5, false, "Command Notify not allowed by ACL")),
              (json{{"id", 5}, {"ok", false}, {"error", "Command Notify not allowed by ACL"}}));
    // An error text with broken UTF-8 still gives the page an answer it can read.
    auto broken = json::parse(wire::answer_body(6, false, std::string("bad \xff text")));
    EXPECT_FALSE(broken["ok"].get<bool>());
    EXPECT_EQ(broken["error"], "bad \xEF\xBF\xBD text");
}

TEST(GtkBridgeWire, OnlyThePrivateSchemeOriginIsLocal) {
    const auto assets = wire::asset_origin();
    struct Case {
        const char* origin;
        bool local;
    };
    const Case cases[] = {
        {"corvane-asset://localhost", true},
        {"https://terminal.corvane.example", false},
        // The http form of the local host is a network address any local server could answer.
        {"http://corvane-asset.localhost", false},
        {"https://corvane-asset.localhost", false},
        {"corvane-asset://other", false},
        {"corvane-asset://localhost:1", false},
        {"null", false},   // sandboxed and data: frames
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        auto page = wire::calling_page(c.origin, /*top_level=*/true, assets);
        EXPECT_EQ(page.local, c.local);
        EXPECT_EQ(page.url, c.origin);
        // A framed document of the asset origin is never the local page.
        EXPECT_FALSE(wire::calling_page(c.origin, /*top_level=*/false, assets).local);
    }
}

TEST(GtkBridgeWire, AssetOriginAndScripts) {
    const auto assets = wire::asset_origin();
    EXPECT_EQ(assets.scheme, "corvane-asset");
    EXPECT_EQ(assets.http_host, "");
    EXPECT_EQ(assets.fallback_url, "corvane-asset://localhost/index.html");
    EXPECT_TRUE(assets.connect_sources.empty());
    const std::string invoke = wire::invoke_script();
    const std::string relay = wire::relay_script();
    EXPECT_NE(invoke.find(std::string("\"") + shell::invoke_function_name + "\""), std::string::npos);
    for (const std::string* script : {&invoke, &relay}) {
        EXPECT_NE(script->find("\"corvane-bridge-call\""), std::string::npos);
        EXPECT_NE(script->find("\"corvane-bridge-answer\""), std::string::npos);
        EXPECT_EQ(script->find('@'), std::string::npos) << "a placeholder was left unfilled";
    }
    EXPECT_NE(relay.find(R"(messageHandlers["corvane"])"), std::string::npos);
    EXPECT_NE(relay.find("self.origin"), std::string::npos);
}

TEST(GtkLinkGuard, ScriptGetsTheAllowedHostsAndTheAssetSchemeAsLiterals) {
    const auto assets = wire::asset_origin();
    const std::string script =
        wire::link_guard_script({{"terminal.corvane.example", "corvane.example", "a\"b\u2028"}, assets});
    EXPECT_NE(script.find(R"(const allowedHosts = ["terminal.corvane.example","corvane.example","a\"b\u2028"];)"),
              std::string::npos);
    EXPECT_NE(script.find(R"(const assetScheme = "corvane-asset";)"), std::string::npos);
    EXPECT_NE(script.find(R"(messageHandlers["corvane-link"])"), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos) << "a placeholder was left unfilled";
}

TEST(GtkNavigation, UiDecidesWhatNeverBecomesARequest) {
    struct Case {
        const char* uri;
        bool ui;
    };
    const Case cases[] = {
        {"https://terminal.corvane.example/terminal", false},
        {"http://terminal.corvane.example/", false},
        {"corvane-refused://localhost/", false},
        {"mailto:someone@corvane.example", true},
        {"tel:+1555", true},
        // Frames load these too; the web process tells the top document's load apart.
        {"data:text/html,<p>x</p>", false},
        {"blob:https://terminal.corvane.example/4f1c", false},
        {"about:blank", true},
        {"about:blank#x", true},
        {"about:srcdoc", false},
        {"about:srcdoc#x", true},
        {"corvane-asset://localhost/index.html", true},
        {"httpsx://terminal.corvane.example/", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(wire::decided_in_ui(c.uri), c.ui);
    }
}

TEST(GtkNavigation, TopDocumentRequestIsToldApart) {
    using extension::RequestFacts;
    const std::string page = "https://terminal.corvane.example/terminal";
    struct Case {
        const char* what;
        RequestFacts facts;
        bool top;
    };
    const Case cases[] = {
        {"top document named by the engine", {"document", "https://other.example/", page, {}}, true},
        {"frame named by the engine", {"iframe", page, page, {}}, false},
        {"fetch named by the engine", {"empty", page, page, {}}, false},
        {"pending address, no header", {{}, page, page, {}}, true},
        {"frame, no header", {{}, "http://ads.example/frame", page, {}}, false},
        {"redirect of the document", {{}, "http://other.example/", page, page}, true},
        {"redirect of a frame", {{}, "http://other.example/", page, "http://ads.example/f"}, false},
        {"no page address yet", {{}, "", "", {}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extension::is_top_document(c.facts), c.top);
    }
}

TEST(GtkNavigation, RefusalFitsTheKindOfRequest) {
    using extension::RequestFacts;
    using extension::Verdict;
    const shell::NavigationPolicy policy{{"terminal.corvane.example"}, wire::asset_origin()};
    const std::string page = "https://terminal.corvane.example/terminal";
    struct Case {
        const char* what;
        RequestFacts facts;
        Verdict want;
    };
    const Case cases[] = {
        {"allowed document", {"document", "https://terminal.corvane.example/x", page, {}}, Verdict::pass},
        {"refused document", {"document", "https://other.example/", page, {}}, Verdict::refuse_fresh},
        {"refused redirect",
         {"document", "https://other.example/", page, "https://terminal.corvane.example/go"},
         Verdict::refuse_redirect},
        {"frame elsewhere is never guarded", {"iframe", "https://other.example/", page, {}}, Verdict::pass},
        {"image elsewhere", {"image", "https://cdn.example/a.png", page, {}}, Verdict::pass},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(extension::decide(c.facts, policy), c.want);
    }
}

}  // namespace
}  // namespace corvane::gtk
