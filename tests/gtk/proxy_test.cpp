// The system's proxy settings through GLib's default resolver: what it answers for the proxy
// variables (libproxy reads them when no desktop's settings apply), and that the blocking lookup
// refuses the event-loop thread.
#include "shell/gtk/gtk_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

namespace corvane::gtk {
namespace {

TEST(GtkProxy, AnswersGLibsResolverOffTheLoopThreadOnly) {
    // Before the process's first lookup, which fixes the resolver: no desktop, as a bare session.
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("no_proxy");
    ::setenv("https_proxy", "http://127.0.0.1:3128", 1);
    GtkProxyResolver resolver;   // this thread plays the event loop's

    auto refused = resolver.lookup("https://terminal.example/terminal");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, proxy_on_loop_text);

    std::optional<Expected<std::vector<std::string>>> answer;
    std::thread([&] { answer = resolver.lookup("https://terminal.example/terminal"); }).join();
    ASSERT_TRUE(answer->has_value()) << (*answer).error().message;
    EXPECT_EQ(**answer, std::vector<std::string>{"http://127.0.0.1:3128"});
}

}  // namespace
}  // namespace corvane::gtk
