// Fuzz target for desktop/deep_links and the callback reading of signin/. For any input bytes:
//   - as a command line (split at NUL bytes): recognition never crashes, and a recognised link
//     has the scheme "corvane";
//   - as a link: the code and state read from it pass the code/state rules only when they are
//     made of the token alphabet, and its redacted text shows no value of a code or state piece.
// A violation prints the input and aborts, which libFuzzer reports as a finding.
#include "base/form_urlencoded.h"
#include "desktop/deep_links.h"
#include "signin/completion.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void report(const char* what, std::string_view input) {
    std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
                 input.data());
    std::abort();
}

bool token_alphabet(std::string_view text) {
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<std::string> args{"corvane"};
    for (std::size_t start = 0;;) {
        const std::size_t nul = input.find('\0', start);
        args.emplace_back(input.substr(start, nul == std::string_view::npos ? input.npos : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    if (auto link = corvane::desktop::recognise(args); link && link->scheme() != "corvane")
        report("a recognised link of another scheme", input);

    if (auto link = corvane::url::parse(input)) {
        const auto query = corvane::signin::read_callback_query(*link);
        if (corvane::signin::accepted_code(query.code) && !token_alphabet(query.code))
            report("a code outside the alphabet was accepted", input);
        if (corvane::signin::accepted_state(query.state) && !token_alphabet(query.state))
            report("a state outside the alphabet was accepted", input);
        const std::string text = corvane::desktop::redacted(*link);
        const std::size_t q = text.find('?');
        if (q != std::string::npos) {
            std::string_view rest = std::string_view(text).substr(q + 1);
            rest = rest.substr(0, rest.find('#'));
            for (std::size_t start = 0; start <= rest.size();) {
                std::size_t amp = rest.find('&', start);
                if (amp == std::string_view::npos) amp = rest.size();
                const std::string_view piece = rest.substr(start, amp - start);
                // The name as the completion decodes it, so "%63ode=" counts as "code=".
                const std::size_t eq = piece.find('=');
                const auto pairs = corvane::form_urlencoded::parse(piece.substr(0, eq));
                if (eq != std::string_view::npos && pairs.size() == 1 &&
                    (pairs[0].first == "code" || pairs[0].first == "state") &&
                    piece.substr(eq + 1) != "[redacted]")
                    report("a code or state value in the redacted text", input);
                start = amp + 1;
            }
        }
    }
    return 0;
}
