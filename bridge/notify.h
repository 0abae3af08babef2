// The `notify` command: a system notification asked for by a page. The text rules (cuts to
// Unicode scalar values, the White_Space test and the product-name fallback title) are pure
// functions here; the command applies them and hands the result to the shell's notifier.
#pragma once

#include "base/error.h"
#include "shell/bridge.h"
#include "shell/services.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::bridge {

inline constexpr std::size_t notify_title_limit = 120;   // Unicode scalar values
inline constexpr std::size_t notify_body_limit = 400;

// The first `limit` Unicode scalar values of `text`, never splitting one. Bytes that are not
// well-formed UTF-8 are read as U+FFFD first (one per broken sequence, as a browser decodes),
// so the result is always well-formed, as the notification service requires.
[[nodiscard]] std::string cut_to_scalars(std::string_view text, std::size_t limit);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(char32_t c);

// The title shown: the cut title unchanged when it holds a character that is not white space,
// otherwise "Corvane".
[[nodiscard]] std::string notification_title(std::string_view title);
// The body shown: the cut body, also when empty.
[[nodiscard]] std::string notification_body(std::string_view body);

// Shows the notification through `notifier`; `done` gets the service's answer (its error text
// on failure) once it has come.
void notify(shell::Notifier& notifier, std::string_view title, std::string_view body,
            shell::Notifier::Done done);

// The bridge command on the shell's notifier: reads `title`, then `body`, and answers when the
// notification service has answered (null, or the service's error text). It returns at once:
// the service is never waited for on the thread that delivers bridge calls.
class NotifyCommand {
public:
    explicit NotifyCommand(shell::Notifier& notifier) : notifier_(&notifier) {}
    void operator()(shell::BridgeCall call) const;

private:
    shell::Notifier* notifier_;
};

}  // namespace corvane::bridge
