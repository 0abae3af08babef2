// The browser sign-in: proof key and tokens, the pending slot's age rule, the request through
// the bridge, and the completion of a corvane://auth link against the main window.
#include "app/window_builder.h"
#include "base/form_urlencoded.h"
#include "bridge/dispatch.h"
#include "program/startup.h"
#include "signin/completion.h"
#include "signin/sign_in.h"
#include "tests/unit/app_fixture.h"

#include "base/crypto.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <set>

namespace corvane::app_test {
namespace {

using namespace std::chrono_literals;
using signin::Clock;

bool base64url_only(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

TEST(SignInProofKey, Rfc7636AppendixBVector) {
    EXPECT_EQ(signin::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SignInProofKey, TokensHaveTheirLengthsAndOnlyTheUrlAlphabet) {
    const std::vector<std::pair<std::size_t, std::size_t>> lengths = {
        {32, 43}, {24, 32}, {1, 2}, {2, 3}, {3, 4}, {0, 0}};
    for (auto [bytes, chars] : lengths) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(signin::random_token(bytes).size(), chars);
    }
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string verifier = signin::random_token(32);
        const std::string challenge = signin::code_challenge(verifier);
        EXPECT_EQ(challenge.size(), 43u);
        EXPECT_TRUE(base64url_only(verifier) && base64url_only(challenge)) << verifier;
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 200u);   // never the same twice
}

TEST(SignInProofKeyDeathTest, AFailingRandomSourceEndsTheProcess) {
    const signin::RandomSource broken = [](std::span<std::uint8_t>) { return false; };
    EXPECT_DEATH((void)signin::random_token(32, broken), "no OS randomness");
}

// From here on this process has no random source: getrandom answers ENOSYS (as an old kernel
// does) and opening a file fails, so /dev/urandom cannot be read either (a seccomp filter).
void lose_the_random_source() {
    const auto deny = [](int nr, int error) {
        return std::array<sock_filter, 2>{
            sock_filter BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(nr), 0, 1),
            sock_filter BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(error))};
    };
    const auto getrandom = deny(SYS_getrandom, ENOSYS), open = deny(SYS_open, EACCES),
               openat = deny(SYS_openat, EACCES);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        getrandom[0], getrandom[1], open[0], open[1], openat[0], openat[1],
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::fputs("could not install the seccomp filter\n", stderr);
        std::_Exit(3);
    }
}

// libsodium ends the process by itself when the system's random source fails (at its set-up,
// or at a later read once it runs); that end says why too.
TEST(SignInProofKeyDeathTest, TheSystemSourceFailingInsideLibsodiumSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // a fresh process: libsodium not set up
    for (const bool set_up_first : {false, true}) {
        SCOPED_TRACE(set_up_first ? "after set-up" : "at set-up");
        EXPECT_DEATH(
            {
                if (set_up_first) (void)crypto::init();
                lose_the_random_source();
                (void)signin::random_token(32);
            },
            "no OS randomness");
    }
}

// A clock the test moves by hand.
struct ManualClock {
    Clock::time_point now = Clock::time_point(1000h);
    signin::SignIn::Now fn() {
        return [this] { return now; };
    }
};

TEST(SignInSlot, TakenOnlyWithTheExactStateAndAtMost599WholeSecondsOld) {
    ManualClock clock;
    signin::SignIn slot(clock.fn());
    const std::string state(32, 'S');
    slot.store_pending({std::string(43, 'v'), state, clock.now});

    struct Probe {
        std::chrono::milliseconds age;
        std::string state;
        bool taken;
    };
    const std::vector<Probe> probes = {
        {599'999ms, state.substr(0, 31), false},   // a prefix
        {599'999ms, state + "S", false},           // one more
        {599'999ms, std::string(31, 'S') + "T", false},
        {600'000ms, state, false},                 // 600 whole seconds: too old, and it stays
        {599'999ms, state, true},                  // 599 whole seconds
        {0ms, state, false},                       // taken once only
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.age.count());
        clock.now = Clock::time_point(1000h) + p.age;
        const auto taken = slot.take_matching(p.state);
        EXPECT_EQ(taken.has_value(), p.taken);
        if (taken) {
            EXPECT_EQ(taken->verifier, std::string(43, 'v'));
        }
    }
    EXPECT_FALSE(slot.has_pending());
}

// --- Through the application ------------------------------------------------------------------

class SignInTest : public ::testing::Test {
protected:
    SignInTest() {
        shell.set_bridge_handler(
            bridge::make_bridge_handler(app::bridge_commands(shell, tasks, charts, pending)));
    }
    ~SignInTest() override { tasks.stop(); }

    // The main window on `address`, minimised and hidden, so a reveal shows in its state.
    void main_on(const std::string& address) {
        auto start = url::parse(on_app());
        ASSERT_TRUE(builder.build("main", *start).has_value());
        ASSERT_EQ(shell.page_navigates("main", address), shell::Navigation::allow);
        shell.set_window_state("main", false, true, false);
    }
    bool revealed() {
        const auto main = shell.window("main");
        return main && main->visible && !main->minimized && main->focused;
    }
    std::vector<std::string> scripts() { return shell.window("main")->scripts; }

    // The page asks for a sign-in; returns the login address the browser was given.
    std::string request() {
        const auto before = shell.opened().size();
        const auto answer =
            shell.call_bridge("main", shell::CallingPage{false, on_app()}, "sign_in_browser", {});
        EXPECT_TRUE(answer && answer->ok);
        EXPECT_EQ(shell.opened().size(), before + 1);
        return shell.opened().back();
    }
    static std::string state_of(const std::string& login) {
        return form_urlencoded::first_value(url::parse(login)->query().value_or(""), "state")
            .value_or("");
    }
    void complete(const std::string& link) {
        auto parsed = url::parse(link);
        ASSERT_TRUE(parsed.has_value()) << link;
        signin::Completion(pending, shell.windows()).complete_sign_in(*parsed);
    }

    ManualClock clock;
    signin::SignIn pending{clock.fn()};
    testing::TestShell shell;
    TaskRunner tasks{2, 1};
    app::ChartCounter chart_counter;
    const app::WindowBuilder builder{shell.windows(), shell.opener(), tasks, chart_counter};
    const app::ChartWindows charts{builder, chart_counter};
};

TEST_F(SignInTest, TheRequestOpensTheLoginPageWithTheChallengeOfTheStoredVerifier) {
    main_on(on_app());
    const std::string login = request();
    const auto parsed = url::parse(login);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->scheme(), "https");
    EXPECT_EQ(parsed->host_text(), app_host());
    EXPECT_EQ(parsed->path(), "/login");
    const auto pairs = form_urlencoded::parse(parsed->query().value_or(""));
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0], (form_urlencoded::NameValue{"desktop", "1"}));
    EXPECT_EQ(pairs[1].first, "challenge");
    EXPECT_EQ(pairs[2].first, "state");
    EXPECT_EQ(pairs[1].second.size(), 43u);
    EXPECT_EQ(pairs[2].second.size(), 32u);
    const auto taken = pending.take_matching(pairs[2].second);
    ASSERT_TRUE(taken);
    EXPECT_EQ(signin::code_challenge(taken->verifier), pairs[1].second);
    EXPECT_EQ(taken->verifier.size(), 43u);
}

TEST_F(SignInTest, AnOpenerFailureRejectsWithItsTextAndTheRequestStaysUsable) {
    main_on(on_app());
    shell.fail_opener("no default browser for https");
    const auto answer =
        shell.call_bridge("main", shell::CallingPage{false, on_app()}, "sign_in_browser", {});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "no default browser for https");
    EXPECT_TRUE(pending.has_pending());
}

TEST_F(SignInTest, ThePageIsAnsweredWhenTheOpenerHasAnsweredAndNotBefore) {
    // The command returns at once; the request is stored and usable while the system is still
    // opening the browser, and the page's answer waits for the opener's.
    main_on(on_app());
    shell.hold_opener();
    std::optional<std::pair<bool, nlohmann::json>> answer;
    shell::Reply reply([&](bool ok, nlohmann::json value) { answer.emplace(ok, std::move(value)); });
    signin::SignInCommand(pending, shell.opener())(
        shell::BridgeCall{"sign_in_browser", nlohmann::json::object(), "main", {false, on_app()}, reply,
                          std::nullopt});
    ASSERT_EQ(shell.opened().size(), 1u);
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(pending.has_pending());
    shell.release_opener();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second, nullptr);
}

TEST_F(SignInTest, TwoRequestsInARowOnlyTheSecondCompletes) {
    main_on(on_app());
    const std::string first = state_of(request());
    const std::string second = state_of(request());
    const std::string code(32, 'c');
    complete("corvane://auth?code=" + code + "&state=" + first);
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(pending.has_pending());
    complete("corvane://auth?code=" + code + "&state=" + second);
    EXPECT_EQ(scripts().size(), 1u);
    // The same link again: the request is used up.
    complete("corvane://auth?code=" + code + "&state=" + second);
    EXPECT_EQ(scripts().size(), 1u);
}

// Which links complete, which only reveal the main window, and which do neither. The pending
// state is `state` of the case (the issued one has 32 characters; other lengths test the rule).
TEST_F(SignInTest, TheCallbackTable) {
    main_on(on_app());
    const std::string s32(32, 'S');
    const std::string c32(32, 'c');
    enum Outcome { nothing, reveal_only, exchange };
    struct Case {
        std::string name;
        std::string link;
        Outcome outcome;
        std::string state = std::string(32, 'S');
    };
    const std::vector<Case> cases = {
        {"https scheme", "https://auth/?code=" + c32 + "&state=" + s32, nothing},
        {"host login", "corvane://login?code=" + c32 + "&state=" + s32, nothing},
        {"host AUTH", "corvane://AUTH?code=" + c32 + "&state=" + s32, nothing},
        {"no host", "corvane:auth?code=" + c32 + "&state=" + s32, nothing},
        {"scheme in capitals", "CORVANE://auth?code=" + c32 + "&state=" + s32, exchange},
        {"path, fragment, port and user ignored",
         "corvane://u:p@auth:99/x/y?a=1&code=" + c32 + "&state=" + s32 + "#f", exchange},
        {"code 19", "corvane://auth?code=" + std::string(19, 'c') + "&state=" + s32, reveal_only},
        {"code 20", "corvane://auth?code=" + std::string(20, 'c') + "&state=" + s32, exchange},
        {"code 64", "corvane://auth?code=" + std::string(64, 'c') + "&state=" + s32, exchange},
        {"code 65", "corvane://auth?code=" + std::string(65, 'c') + "&state=" + s32, reveal_only},
        {"state 15", "corvane://auth?code=" + c32 + "&state=" + std::string(15, 'S'), reveal_only,
         std::string(15, 'S')},
        {"state 16", "corvane://auth?code=" + c32 + "&state=" + std::string(16, 'S'), exchange,
         std::string(16, 'S')},
        {"state 64", "corvane://auth?code=" + c32 + "&state=" + std::string(64, 'S'), exchange,
         std::string(64, 'S')},
        {"state 65", "corvane://auth?code=" + c32 + "&state=" + std::string(65, 'S'), reveal_only,
         std::string(65, 'S')},
        {"code with a dot", "corvane://auth?code=" + std::string(31, 'c') + ".&state=" + s32,
         reveal_only},
        {"code with an escaped =", "corvane://auth?code=" + std::string(31, 'c') + "%3D&state=" + s32,
         reveal_only},
        {"code whose + is a space", "corvane://auth?code=" + std::string(31, 'c') + "+&state=" + s32,
         reveal_only},
        {"code in escapes", "corvane://auth?code=%63%63" + std::string(30, 'c') + "&state=" + s32,
         exchange},
        {"first code empty", "corvane://auth?code=&code=" + c32 + "&state=" + s32, reveal_only},
        {"first state wins", "corvane://auth?code=" + c32 + "&state=" + std::string(32, 'T') +
                                 "&state=" + s32, reveal_only},
        {"no code", "corvane://auth?state=" + s32, reveal_only},
        {"no query", "corvane://auth", reveal_only},
        {"other state", "corvane://auth?code=" + c32 + "&state=" + std::string(32, 'T'), reveal_only},
        {"invalid UTF-8 in the code", "corvane://auth?code=" + std::string(31, 'c') + "%FF&state=" + s32,
         reveal_only},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pending.store_pending({std::string(43, 'v'), c.state, clock.now});
        shell.set_window_state("main", false, true, false);
        const auto before = scripts().size();
        complete(c.link);
        EXPECT_EQ(revealed(), c.outcome != nothing);
        EXPECT_EQ(scripts().size(), before + (c.outcome == exchange ? 1 : 0));
        // A refused callback leaves the request in place; an accepted one takes it.
        EXPECT_EQ(pending.has_pending(), c.outcome != exchange);
    }
}

TEST_F(SignInTest, TheScriptCarriesTheFourValuesAsJsonStringLiterals) {
    main_on(on_app());
    const std::string verifier = signin::random_token(32);
    const std::string state = signin::random_token(24);
    pending.store_pending({verifier, state, clock.now});
    const std::string code = "Ab-_" + std::string(28, '9');
    clock.now += 599s;
    complete("corvane://auth?code=" + code + "&state=" + state);
    ASSERT_EQ(scripts().size(), 1u);
    const std::string script = scripts()[0];
    const std::string call = "(\"" + settings::api_base() + "/api/v1/auth/desktop/exchange\", \"" +
                             code + "\", \"" + verifier + "\", \"" +
                             std::string(settings::token_key) + "\");";
    ASSERT_GE(script.size(), call.size());
    EXPECT_EQ(script.substr(script.size() - call.size()), call);
    EXPECT_NE(script.find("location.replace(\"/terminal\")"), std::string::npos);
    EXPECT_NE(script.find(std::string(signin::failure_event)), std::string::npos);
}

TEST_F(SignInTest, AnExpiredRequestIsRefusedAndStaysUntilReplaced) {
    main_on(on_app());
    const std::string state = state_of(request());
    clock.now += 600s;
    complete("corvane://auth?code=" + std::string(32, 'c') + "&state=" + state);
    EXPECT_TRUE(revealed());
    EXPECT_TRUE(scripts().empty());
    EXPECT_TRUE(pending.has_pending());
    (void)request();   // the next request replaces it
    EXPECT_FALSE(pending.take_matching(state).has_value());
    EXPECT_TRUE(pending.has_pending());
}

// Judged on the page on screen: a load of an app page that the program started and that is still
// in flight (the offline page's way back, say) does not make the page shown an app page.
TEST_F(SignInTest, OnAPageThatIsNoAppPageTheMainWindowGoesBackToTheTerminal) {
    const std::string offline = shell.asset_origin().fallback_url;
    const std::string site_page = "https://" + site(0) + "/news";
    const std::vector<std::pair<std::string, std::string>> pages = {
        {offline, ""},
        {site_page, ""},
        {offline, settings::app_url()},
        {site_page, "https://" + std::string(settings::app_host) + "/slow"},
    };
    for (const auto& [page, in_flight] : pages) {
        SCOPED_TRACE(page + " loading " + in_flight);
        testing::TestShell local;
        signin::SignIn slot;
        app::ChartCounter counter;
        const app::WindowBuilder local_builder(local.windows(), local.opener(), tasks, counter);
        ASSERT_TRUE(local_builder.build("main", *url::parse(on_app())).has_value());
        ASSERT_EQ(local.page_navigates("main", page), shell::Navigation::allow);
        if (!in_flight.empty()) {
            local.hold_loads("main");
            ASSERT_TRUE(local.windows().navigate("main", in_flight).has_value());
        }
        slot.store_pending({std::string(43, 'v'), std::string(32, 'S'), slot.now()});
        signin::Completion(slot, local.windows()).complete_sign_in(
            *url::parse("corvane://auth?code=" + std::string(32, 'c') + "&state=" +
                             std::string(32, 'S')));
        local.commit_load("main");
        EXPECT_EQ(local.window("main")->url, settings::app_url());
        EXPECT_TRUE(local.window("main")->scripts.empty());
        EXPECT_FALSE(slot.has_pending());
    }
}

// The exchange script is the resource file with its four values written in as JSON string
// literals: whatever a value holds, it stays one argument of the call (a quote or a backslash
// cannot end it, a line break cannot split it) and nothing of the placeholders is left.
TEST(SignInScript, ValuesAreWrittenInAsJsonStringLiterals) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\x01\x1f\n\t", 4), "\"\\u0001\\u001f\\n\\t\""},
        {std::string("\0", 1), "\"\\u0000\""},
        {"</script>\xe2\x80\xa8 \xd9\x83", "\"</script>\xe2\x80\xa8 \xd9\x83\""},
        {"\xff", "\"\xef\xbf\xbd\""},   // invalid UTF-8: U+FFFD, not an exception
    };
    for (const auto& [in, out] : cases) {
        const std::string script = signin::exchange_script("https://api.example/x", in, "verifier", "key");
        EXPECT_NE(script.find("(\"https://api.example/x\", " + out + ", \"verifier\", \"key\");"),
                  std::string::npos)
            << script;
        EXPECT_EQ(script.find('@'), std::string::npos) << script;
    }
}

}  // namespace
}  // namespace corvane::app_test
