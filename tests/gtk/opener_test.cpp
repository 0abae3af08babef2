// The opener through the real GIO on a private session bus: a handler that never answers (a
// browser started by D-Bus activation that never answers its Open call, a desktop portal that
// never answers its calls, or one that never sends its request's response) leaves the loop
// running; the time limit's answer; the bound on what waits in GIO; a handler that runs gets
// the address; an address no program opens fails with the text GIO gives.
//
// GIO reads its desktop folders and whether to use the portal (GTK_USE_PORTAL) once per
// process, and keeps its portal's proxy and session bus connection: each case sets them up for
// itself in a process of its own, as ctest runs every case; a case that finds another one's
// set-up in its process skips, saying so.
#include "shell/gtk/gtk_opener.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char portal_xml[] = R"xml(<node><interface name="org.freedesktop.portal.OpenURI">
  <method name="OpenURI"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/></interface></node>)xml";
constexpr char silent_app[] = "org.corvane.test.Silent";
constexpr char silent_app_path[] = "/org/corvane/test/Silent";
constexpr char application_xml[] = R"xml(<node><interface name="org.freedesktop.Application">
  <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  <method name="Open"><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <method name="ActivateAction"><arg type="s" direction="in"/><arg type="av" direction="in"/>
    <arg type="a{sv}" direction="in"/></method></interface></node>)xml";

// How a fake service on the bus answers the calls it gets.
enum class Answers {
    never,            // holds every call, answering none
    handle_only,      // the portal's properties and a request handle, but never the response
};

// One fake service: owns `name` and serves `xml`'s interface at `path` on the test's bus.
class FakeService {
public:
    FakeService(GDBusConnection* bus, const char* name, const char* path, const char* xml, Answers answers)
        : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), answers_(answers) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeService::on_method, nullptr, nullptr, {}};
        object_ = g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable, this,
                                                    nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        owned_ = reply != nullptr;
        if (reply) g_variant_unref(reply);
    }
    ~FakeService() {
        for (GDBusMethodInvocation* call : held_)
            g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "gone");
        g_dbus_connection_unregister_object(bus_, object_);
        g_object_unref(bus_);
    }
    bool ready() const { return object_ != 0 && owned_; }
    // The calls it was sent, as "interface.method".
    const std::vector<std::string>& calls() const { return calls_; }

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                          gpointer self) {
        auto* s = static_cast<FakeService*>(self);
        s->calls_.push_back(std::string(interface) + "." + method);
        if (s->answers_ == Answers::handle_only) {
            if (std::string_view(interface) == "org.freedesktop.DBus.Properties") {
                GVariantBuilder all;
                g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&all, "{sv}", "version", g_variant_new_uint32(3));
                if (std::string_view(method) == "GetAll")
                    return g_dbus_method_invocation_return_value(call, g_variant_new("(a{sv})", &all));
                g_variant_builder_clear(&all);
                return g_dbus_method_invocation_return_value(
                    call, g_variant_new("(v)", g_variant_new_uint32(3)));
            }
            const gchar* token = "t";
            GVariant* options = g_variant_get_child_value(parameters, 2);
            g_variant_lookup(options, "handle_token", "&s", &token);
            std::string sender = g_dbus_method_invocation_get_sender(call) + 1;
            for (char& c : sender)
                if (c == '.') c = '_';
            const std::string handle = std::string(portal_path) + "/request/" + sender + "/" + token;
            g_dbus_method_invocation_return_value(call, g_variant_new("(o)", handle.c_str()));
            g_variant_unref(options);
            return;   // and never the request's Response signal
        }
        s->held_.push_back(call);
    }

    GDBusConnection* bus_;
    Answers answers_;
    guint object_ = 0;
    bool owned_ = false;
    std::vector<std::string> calls_;
    std::vector<GDBusMethodInvocation*> held_;
};

// Runs the default main context until `done` is true; false when 20 s pass first.
bool run_until(const std::function<bool()>& done) {
    const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    // Wakes the context now and then, so the deadline is looked at while nothing happens.
    const guint waker = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = true;
    while (!done()) {
        if (g_get_monotonic_time() > end) {
            met = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(waker);
    return met;
}

std::vector<GTestDBus*>& stopped_buses() {
    static std::vector<GTestDBus*> buses;
    return buses;
}

// Whether a case has set GIO up in this process already.
bool& process_taken() {
    static bool taken = false;
    return taken;
}

// A session bus of the test's own, and desktop folders in which https, mailto and the test's
// scheme have the handlers the case gives them.
class OpenerTest : public ::testing::Test {
protected:
    void set_up(bool portal) {
        if (std::exchange(process_taken(), true))
            GTEST_SKIP() << "GIO keeps its desktop folders, session bus and portal for the process's "
                            "life: this case needs a process of its own (as ctest runs it)";
        if (portal) g_setenv("GTK_USE_PORTAL", "1", TRUE);
        else g_unsetenv("GTK_USE_PORTAL");
        char pattern[] = "/tmp/corvane-opener-XXXXXX";
        ASSERT_NE(g_mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "data/applications");
        fs::create_directories(dir_ / "config");
        recorder_ = dir_ / "recorder.sh";
        write(recorder_, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
        fs::permissions(recorder_, fs::perms::owner_all);
        // https goes to a browser that D-Bus activation starts; x-corvane-test to the recorder.
        write(dir_ / "data/applications" / (std::string(silent_app) + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=Silent\nExec=/bin/true %u\nDBusActivatable=true\n"
              "MimeType=x-scheme-handler/https;\n");
        write(dir_ / "data/applications/corvane-test-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + recorder_.string() +
                  " %u\nMimeType=x-scheme-handler/x-corvane-test;\nNoDisplay=true\n");
        write(dir_ / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/https=" + std::string(silent_app) +
                  ".desktop\nx-scheme-handler/x-corvane-test=corvane-test-recorder.desktop\n");
        g_setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), TRUE);
        g_setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), TRUE);
        g_setenv("XDG_DATA_DIRS", (dir_ / "none").c_str(), TRUE);
        g_setenv("XDG_CONFIG_DIRS", (dir_ / "none").c_str(), TRUE);
        test_bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(test_bus_);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
    }
    void TearDown() override {
        services_.clear();
        opener_.reset();
        if (bus_) g_object_unref(bus_);
        if (test_bus_) {
            // Stopped, never disposed: GIO keeps its portal's proxy, and with it the bus
            // connection, for the process's life, and the disposal would wait 30 s for that
            // connection to go.
            g_test_dbus_stop(test_bus_);
            stopped_buses().push_back(test_bus_);
        }
        std::error_code ignored;   // the recorder may still be writing
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    FakeService& serve(const char* name, const char* path, const char* xml, Answers answers) {
        services_.push_back(std::make_unique<FakeService>(bus_, name, path, xml, answers));
        EXPECT_TRUE(services_.back()->ready()) << name;
        return *services_.back();
    }
    GtkOpener& opener(std::chrono::milliseconds limit = 400ms) {
        opener_ = std::make_unique<GtkOpener>(loop_, limit);
        return *opener_;
    }

    // What GIO's synchronous call says for `url` here: the text the opener gave before.
    static std::string synchronous_error(const std::string& url) {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return "(opened)";
        std::string text = error->message;
        g_error_free(error);
        return text;
    }

    // The opening waits for a handler that never answers while the loop goes on with other
    // work (a function posted after it runs first), and is then answered once: `expected`.
    void expect_answer_without_waiting(const FakeService& hostile, const std::string& url,
                                       const std::string& expected) {
        bool other_work_ran = false;
        open(url);
        EXPECT_TRUE(answers_.empty()) << "answered before the handler could";
        ASSERT_TRUE(loop_.post([&] {
            other_work_ran = true;
            EXPECT_TRUE(answers_.empty()) << "the loop waited for the handler";
        }).has_value());
        ASSERT_TRUE(run_until([&] { return !answers_.empty(); })) << "no answer within 20 s";
        EXPECT_TRUE(other_work_ran);
        EXPECT_EQ(answers_, std::vector<std::string>{expected});
        EXPECT_TRUE(run_until([&] { return !hostile.calls().empty(); }))
            << "the hostile handler was never asked";
        for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_EQ(answers_.size(), 1u) << "answered twice";
    }

    // Opens `url`; the answers arrive in `answers_`.
    void open(const std::string& url) {
        opener_->open(url, [this](Expected<void> opened) {
            answers_.push_back(opened ? "opened" : opened.error().message);
        });
    }

    EventLoop loop_;
    fs::path dir_, recorder_;
    GTestDBus* test_bus_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::vector<std::unique_ptr<FakeService>> services_;
    std::unique_ptr<GtkOpener> opener_;
    std::vector<std::string> answers_;
};

class OpenerWithoutPortal : public OpenerTest {
protected:
    void SetUp() override { set_up(false); }
};
class OpenerWithPortal : public OpenerTest {
protected:
    void SetUp() override { set_up(true); }
};

// GIO starts such a browser by a D-Bus call it does not wait for: the address is handed over.
TEST_F(OpenerWithoutPortal, ABrowserThatNeverAnswersItsActivationLeavesTheLoopRunning) {
    const FakeService& browser = serve(silent_app, silent_app_path, application_xml, Answers::never);
    opener();
    expect_answer_without_waiting(browser, "https://corvane.example/login", "opened");
    EXPECT_EQ(browser.calls(), std::vector<std::string>{"org.freedesktop.Application.Open"});
}

// GIO asks the portal for what no program of its own opens. Its portal is set up once per
// process, so each kind of silence has a case of its own.
TEST_F(OpenerWithPortal, APortalThatAnswersNoCallLeavesTheLoopRunningUntilTheTimeLimit) {
    const FakeService& portal = serve(portal_name, portal_path, portal_xml, Answers::never);
    opener();
    expect_answer_without_waiting(portal, "x-corvane-none:one", GtkOpener::time_limit_text);
}

// GIO's synchronous launch takes the portal's request as the opening; the response it would
// wait for in its asynchronous one never comes.
TEST_F(OpenerWithPortal, APortalThatNeverSendsItsResponseLeavesTheLoopRunning) {
    const FakeService& portal = serve(portal_name, portal_path, portal_xml, Answers::handle_only);
    opener();
    expect_answer_without_waiting(portal, "x-corvane-none:one", "opened");
    EXPECT_EQ(portal.calls().back(), "org.freedesktop.portal.OpenURI.OpenURI");
}

TEST_F(OpenerWithPortal, OpeningsBeyondTheBoundAreRefusedAtOnceWhileGioHoldsTheOthers) {
    // A portal that never answers keeps GIO's threads waiting: they still count after their
    // time limit has answered them.
    serve(portal_name, portal_path, portal_xml, Answers::never);
    opener(300ms);
    for (std::size_t i = 0; i < GtkOpener::max_waiting; ++i) open("x-corvane-none:" + std::to_string(i));
    EXPECT_TRUE(answers_.empty());
    open("x-corvane-none:beyond");
    ASSERT_EQ(answers_, std::vector<std::string>{GtkOpener::too_many_text});
    ASSERT_TRUE(run_until([&] { return answers_.size() == GtkOpener::max_waiting + 1; }));
    EXPECT_EQ(std::count(answers_.begin(), answers_.end(), GtkOpener::time_limit_text),
              static_cast<long>(GtkOpener::max_waiting));
    open("x-corvane-none:after");
    EXPECT_EQ(answers_.back(), GtkOpener::too_many_text);
}

TEST_F(OpenerWithoutPortal, AHandlerThatRunsGetsTheAddressAndNoHandlerFailsWithGiosText) {
    opener();
    open("x-corvane-test:hello?x=1");
    ASSERT_TRUE(run_until([&] { return !answers_.empty(); }));
    EXPECT_EQ(answers_, std::vector<std::string>{"opened"});
    const fs::path args = recorder_.string() + ".args";
    ASSERT_TRUE(run_until([&] { return fs::exists(args); })) << "the handler did not run";
    std::ifstream in(args);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x-corvane-test:hello?x=1");

    // No program for the scheme (and no portal to ask): GIO's own failure, its text as the
    // caller gets it from GIO.
    const std::string error = synchronous_error("x-corvane-none:hello");
    EXPECT_NE(error, "(opened)");
    answers_.clear();
    open("x-corvane-none:hello");
    ASSERT_TRUE(run_until([&] { return !answers_.empty(); }));
    EXPECT_EQ(answers_, std::vector<std::string>{error});
}

TEST_F(OpenerWithPortal, AnOpenerThatGoesWhileOpeningsWaitNeverAnswersThem) {
    FakeService& portal = serve(portal_name, portal_path, portal_xml, Answers::never);
    opener(20s);
    open("x-corvane-none:a");
    open("x-corvane-none:b");
    ASSERT_TRUE(run_until([&] { return !portal.calls().empty(); }));
    opener_.reset();
    // The held calls fail now: GIO's threads return to an opener that has gone (and post
    // nothing), while the loop runs on.
    services_.clear();
    int turns = 0;
    ASSERT_TRUE(run_until([&] { return ++turns > 20; }));
    EXPECT_TRUE(answers_.empty());
}

TEST_F(OpenerWithoutPortal, AnOpeningFromAnotherThreadIsAnsweredOnTheLoopThread) {
    opener();
    std::optional<std::string> answer;
    std::thread::id answered_on;
    std::thread caller([&] {
        opener_->open("x-corvane-test:from-a-thread", [&](Expected<void> opened) {
            answer = opened ? "opened" : opened.error().message;
            answered_on = std::this_thread::get_id();
        });
    });
    caller.join();
    ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "opened");
    EXPECT_EQ(answered_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace corvane::gtk
