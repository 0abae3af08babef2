// Installer command lines and their quoting (see installer.h).
#include "update/installer.h"

#include "base/utf8_path.h"

namespace corvane::update {

// The match is exact and case-sensitive, so "Quiet" fails; an unknown text ends in an error
// quoting it rather than in a default mode.
Expected<InstallMode> parse_install_mode(std::string_view text) {
    if (text == "basicUi") return InstallMode::basic_ui;
    if (text == "quiet") return InstallMode::quiet;
    if (text == "passive") return InstallMode::passive;
    return fail("unknown install mode `" + std::string(text) + "`");
}

// Backslashes are counted instead of copied at once because their treatment depends on what
// follows them: doubled before a quote, unchanged before any other character. In `a\"b` the single
// backslash becomes 1 * 2 + 1 = 3, giving `a\\\"b`.
std::string quote_setup_argument(std::string_view arg) {
    const bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    if (enclose) {
        // Backslashes before the closing quote are doubled so they do not escape it.
        out.append(backslashes * 2, '\\');
        return '"' + out + '"';
    }
    // With no closing quote to protect, trailing backslashes stay single: `C:\dir\` comes out
    // unchanged.
    out.append(backslashes, '\\');
    return out;
}

// The result is placed inside the quotes of LAUNCHAPPARGS="...", so enclosing takes a pair of
// quotes and a literal quote takes four. `a b` becomes `""a b""`, and an empty argument becomes
// four quotes so that it still counts as an argument.
std::string quote_installer_property_argument(std::string_view arg) {
    if (arg.empty()) return "\"\"\"\"";
    if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
    std::string escaped;
    for (char c : arg) {
        if (c == '"') escaped += "\"\"\"\"";
        else escaped += c;
    }
    // For an option with a value, only the part after the first "=" is enclosed: `--name=a b`
    // becomes `--name=""a b""`.
    if (arg.front() == '-') {
        if (std::size_t eq = escaped.find('='); eq != std::string::npos)
            return escaped.substr(0, eq + 1) + "\"\"" + escaped.substr(eq + 1) + "\"\"";
    }
    return "\"\"" + escaped + "\"\"";
}

std::vector<std::string> setup_program_arguments(const InstallerOptions& options) {
    std::vector<std::string> args;
    if (options.mode == InstallMode::passive) args.push_back("/P");
    if (options.mode == InstallMode::quiet) args.push_back("/S");
    args.push_back("/UPDATE");
    if (options.relaunch) {
        if (options.mode != InstallMode::basic_ui) args.push_back("/R");
        args.push_back("/ARGS");
        // Index 0 is the program path, so it is skipped; an empty list simply adds nothing after
        // "/ARGS".
        for (std::size_t i = 1; i < options.launch_args.size(); ++i)
            args.push_back(quote_setup_argument(options.launch_args[i]));
    }
    args.insert(args.end(), options.installer_args.begin(), options.installer_args.end());
    return args;
}

std::vector<std::string> installer_package_arguments(const InstallerOptions& options,
                                                     std::string_view package_path) {
    std::vector<std::string> args = {"/i"};
    if (package_path.find(' ') != std::string_view::npos)
        args.push_back('"' + std::string(package_path) + '"');
    else
        args.emplace_back(package_path);
    switch (options.mode) {
        case InstallMode::passive: args.push_back("/passive"); break;
        case InstallMode::quiet: args.push_back("/quiet"); break;
        case InstallMode::basic_ui: args.push_back("/qb+"); break;
    }
    args.push_back("/promptrestart");
    args.insert(args.end(), options.installer_args.begin(), options.installer_args.end());
    if (options.relaunch) {
        args.push_back("AUTOLAUNCHAPP=True");
        std::string launch;
        // The launch arguments form one property value, so they are joined here, each already
        // quoted. For "app", "x" and "a b" the property reads LAUNCHAPPARGS="x ""a b""".
        for (std::size_t i = 1; i < options.launch_args.size(); ++i) {
            if (i > 1) launch += ' ';
            launch += quote_installer_property_argument(options.launch_args[i]);
        }
        args.push_back("LAUNCHAPPARGS=\"" + launch + "\"");
    }
    return args;
}

std::string msiexec_path(std::optional<std::string_view> systemroot) {
    if (!systemroot) return "msiexec.exe";
    return std::string(*systemroot) + "\\System32\\msiexec.exe";
}

// No quoting happens at this point: an element holding a space must arrive already quoted, or it
// would read as two arguments.
std::string join_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        out += args[i];
    }
    return out;
}

// A kind other than installer_package is run directly as a setup program.
InstallerCommand installer_command(const SavedPackage& package, const InstallerOptions& options,
                                   std::optional<std::string_view> systemroot) {
    if (package.kind == PackageKind::installer_package)
        return {msiexec_path(systemroot),
                join_arguments(installer_package_arguments(options, utf8_from_path(package.installer)))};
    return {utf8_from_path(package.installer), join_arguments(setup_program_arguments(options))};
}

}  // namespace corvane::update
