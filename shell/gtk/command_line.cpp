// The command line (see command_line.h).
#include "shell/gtk/command_line.h"

#include <glib.h>

#include <cstdio>

namespace corvane::gtk {

std::optional<int> answer_command_line(const std::vector<std::string>& args,
                                       const ProgramIdentity& identity) {
    gboolean help = FALSE;
    gboolean version = FALSE;
    // GOption's own --help would print and call exit() inside the parser; ours answers here.
    GOptionEntry entries[] = {
        {"help", 'h', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &help, "Show this help and exit", nullptr},
        {"version", 'V', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version,
         "Show the program's name and version and exit", nullptr},
        {nullptr, 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new("[corvane://LINK]");
    g_option_context_set_help_enabled(context, FALSE);
    const std::string summary =
        identity.name + " hosts the " + identity.name +
        " exchange's web trading terminal in a desktop window, with system notifications, chart "
        "windows, a tray icon, browser sign-in and signed updates.\n\n"
        "One " + identity.name + " runs per session: a later launch hands its corvane:// link "
        "(the browser sign-in's callback) to the running one and brings its window forward.";
    g_option_context_set_summary(context, summary.c_str());
    g_option_context_set_description(
        context,
        "Environment:\n"
        "  CORVANE_ACCELERATION=auto|on|off\n"
        "      How the pages are drawn: auto (the default) turns accelerated compositing off\n"
        "      where the GL renderer is software or there is no GL, and leaves it to the web\n"
        "      engine where there is a GPU; on always leaves it to the engine; off always turns\n"
        "      it off. The engine's WEBKIT_DISABLE_COMPOSITING_MODE and\n"
        "      WEBKIT_DISABLE_DMABUF_RENDERER are honoured as set.\n"
        "  CORVANE_WEB_PROCESSES=N\n"
        "      How many web processes the windows may use (1 to 64); by default half the\n"
        "      cores, as many as a quarter of the memory holds, at most four.\n");
    // The entries hold the addresses of help and version, so both locals must stay alive until the
    // parse has written to them.
    g_option_context_add_main_entries(context, entries, nullptr);

    // The parser removes what it reads, so it gets a copy.
    std::vector<std::string> copy = args;
    // These pointers reach into the strings of copy, so copy must not grow or change once they are
    // taken.
    std::vector<char*> pointers;
    for (auto& a : copy) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // Leaves out the closing null: two arguments give argc 2 and three pointers. GOption takes the
    // first argument as the program name and looks for options after it.
    int argc = static_cast<int>(copy.size());
    char** argv = pointers.data();

    std::optional<int> outcome;
    GError* error = nullptr;
    // A parse error wins over both flags, so "-h --bogus" ends with 2, while "-h -V" prints only
    // the help and ends with 0.
    if (!g_option_context_parse(context, &argc, &argv, &error)) {
        gchar* usage = g_option_context_get_help(context, TRUE, nullptr);
        std::fprintf(stderr, "corvane: %s\n\n%s", error ? error->message : "bad option", usage);
        g_free(usage);
        g_clear_error(&error);
        outcome = 2;
    } else if (help) {
        gchar* usage = g_option_context_get_help(context, TRUE, nullptr);
        std::fputs(usage, stdout);
        g_free(usage);
        outcome = 0;
    } else if (version) {
        std::printf("%s %s\n", identity.name.c_str(), identity.version.c_str());
        outcome = 0;
    }
    g_option_context_free(context);
    // Flushes all output streams, so the text is out before the caller ends the launch.
    if (outcome) std::fflush(nullptr);
    return outcome;
}

}  // namespace corvane::gtk
