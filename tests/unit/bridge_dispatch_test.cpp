// Dispatch and argument reading: the texts a page sees for a bad call, extra members, and
// which thread answers.
#include "tests/unit/bridge_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace corvane::bridge_test {
namespace {

using BridgeDispatch = BridgeTest;
using nlohmann::json;

// Sends calls through the bridge handler and checks the answer the page gets. The first two tests
// use the fixture's call, with arguments already held as JSON. The other two build a handler of
// their own, because they need to fill in the BridgeCall themselves: its unread argument text, and
// a Reply whose callback records the result or the answering thread. Together they fix the order
// of work: access check, reading the argument text, looking up keys, then the command, which runs
// inline or as a task.
TEST_F(BridgeDispatch, ArgumentFaultsAreRejectedWithTheirTextsAndDoNothing) {
    struct Case {
        std::string name;
        std::string command;
        json args;
        std::string text;
    };
    // The part after this prefix is the JSON library's own exception text, passed on whole. A
    // library release that rewords it would fail these rows.
    const std::string title_type = "invalid args `title` for command `notify`: ";
    // An absent key and a key of the wrong type get different texts. An array has no keys, so it
    // is reported as a missing title and not as a type fault.
    const std::vector<Case> cases = {
        {"no title", "notify", {{"body", "b"}},
         "invalid args `title` for command `notify`: command notify missing required key title"},
        {"null title", "notify", {{"title", nullptr}, {"body", "b"}},
         title_type + "[json.exception.type_error.302] type must be string, but is null"},
        {"number title", "notify", {{"title", 12345}, {"body", "b"}},
         title_type + "[json.exception.type_error.302] type must be string, but is number"},
        {"object title", "notify", {{"title", {{"a", 1}}}, {"body", "b"}},
         title_type + "[json.exception.type_error.302] type must be string, but is object"},
        // The title is read first: its fault is the one reported.
        {"null title, no body", "notify", {{"title", nullptr}},
         title_type + "[json.exception.type_error.302] type must be string, but is null"},
        {"no body", "notify", {{"title", "t"}},
         "invalid args `body` for command `notify`: command notify missing required key body"},
        {"bool body", "notify", {{"title", "t"}, {"body", false}},
         "invalid args `body` for command `notify`: "
         "[json.exception.type_error.302] type must be string, but is boolean"},
        {"arguments not an object", "notify", json::array({"t", "b"}),
         "invalid args `title` for command `notify`: command notify missing required key title"},
        // Keys are compared byte for byte.
        {"key in capitals", "notify", {{"Title", "t"}, {"body", "b"}},
         "invalid args `title` for command `notify`: command notify missing required key title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = call("main", app_page(), c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.text);
    }
    EXPECT_TRUE(shell.notifications().empty());
}

TEST_F(BridgeDispatch, ExtraMembersAreIgnored) {
    // The window chart-2 is never built in this test: notify needs only a label that the grant
    // table accepts, not a live window.
    const auto answer = call("chart-2", app_page(), "notify",
                             {{"title", "Filled"}, {"body", "BTC"}, {"icon", "x.png"}, {"urgency", 2}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(shell.notifications(),
              (std::vector<std::pair<std::string, std::string>>{{"Filled", "BTC"}}));
}

// Arguments the shell leaves unread are read only for a caller the access check passed: a
// refused caller's are never parsed, and the access text wins over any argument fault.
TEST_F(BridgeDispatch, ArgumentTextIsReadAfterTheAccessCheck) {
    // A handler made here lets the test pass raw argument text, which the fixture's call has no
    // parameter for.
    auto handler = bridge::make_bridge_handler(app::bridge_commands(shell, tasks, charts, sign_in));
    // Empty text and null both count as no arguments, so they end in the missing title fault. Text
    // that is not complete JSON gives the general call error, and valid JSON of the wrong kind,
    // such as 5, gets a text of its own.
    struct Case {
        shell::CallingPage page;
        std::string args_text;
        bool ok;
        std::string error;
    } table[] = {
        {app_page(), R"({"title":"t","body":"b","extra":[1]})", true, ""},
        {app_page(), "", false, "invalid args `title` for command `notify`: command notify missing required key title"},
        {app_page(), "null", false, "invalid args `title` for command `notify`: command notify missing required key title"},
        {app_page(), "[1, 2", false, "invalid bridge call"},
        {app_page(), "5", false, "invalid args: the arguments must be an object"},
        {remote("https://elsewhere.example/"), "[1, 2", false, "Command notify not allowed by ACL"},
        {remote("null"), R"({"title":[)" + std::string(100000, '0') + "]}", false, "Command notify not allowed by ACL"},
    };
    for (const auto& c : table) {
        // Cuts the trace to 40 characters, as one row carries a hundred thousand zeros. Shorter
        // and empty texts pass through substr unchanged.
        SCOPED_TRACE(c.args_text.substr(0, 40));
        // Declared inside the loop so that each row starts without an answer. The callback refers
        // to this local variable, so the reply has to arrive before the row ends; the assertion
        // after the call checks that it has.
        std::optional<std::pair<bool, json>> seen;
        // The parsed arguments stay an empty object, so the title and body of the accepted row can
        // only come from the text in the last member.
        shell::BridgeCall call{"notify", json::object(), "main", c.page,
                               shell::Reply([&](bool ok, json value) { seen.emplace(ok, std::move(value)); }),
                               c.args_text};
        handler(std::move(call));
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->first, c.ok);
        if (!c.ok) {
            EXPECT_EQ(seen->second, c.error);
        }
    }
}

// notify answers on the delivering thread before the handler returns; toggle_fullscreen
// answers from a task once the handler has long returned.
TEST_F(BridgeDispatch, InlineAndTaskCommandsAnswerOnTheirThreads) {
    // The toggle acts on the window that sent the call, so without main it would be answered with
    // an error.
    ASSERT_TRUE(shell.build({.label = "main", .start_url = app_page().url}));
    auto handler = bridge::make_bridge_handler(app::bridge_commands(shell, tasks, charts, sign_in));
    struct Seen {
        bool ok = false;
        std::thread::id thread;
    };
    auto deliver = [&](const std::string& command, json args) {
        // The callback may run on another thread after deliver has returned, and a promise cannot
        // be copied, so the callback shares ownership of it. A second answer would make set_value
        // throw.
        auto seen = std::make_shared<std::promise<Seen>>();
        auto future = seen->get_future();
        handler(shell::BridgeCall{command, std::move(args), "main", app_page(),
                                  shell::Reply([seen](bool ok, json) {
                                      seen->set_value({ok, std::this_thread::get_id()});
                                  })});
        return future;
    };

    auto inline_answer = deliver("notify", {{"title", "t"}, {"body", ""}});
    // A wait of zero seconds is ready only if the answer was given before the handler returned.
    ASSERT_EQ(inline_answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const Seen notify_seen = inline_answer.get();
    EXPECT_TRUE(notify_seen.ok);
    EXPECT_EQ(notify_seen.thread, std::this_thread::get_id());

    auto task_answer = deliver("toggle_fullscreen", json::object());
    // Five seconds is only an upper limit that keeps a lost answer from hanging the test; the wait
    // ends as soon as the task replies.
    ASSERT_EQ(task_answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const Seen toggle_seen = task_answer.get();
    EXPECT_TRUE(toggle_seen.ok);
    EXPECT_NE(toggle_seen.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane::bridge_test
