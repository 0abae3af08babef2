// The `notify` command and its text rules (see notify.h).
#include "bridge/notify.h"

#include "app/settings.h"
#include "base/utf8.h"
#include "bridge/arguments.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvane::bridge {

namespace {

// The length of the well-formed UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
    // Holds only for a lead byte: a continuation byte such as 0x80 would pass the second test and
    // count as two, so the text must be well-formed before it is walked.
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Calls `visit(code_point, bytes)` for each scalar value of well-formed UTF-8 `text` until it
// returns false.
template <class Visit>
void for_each_scalar(std::string_view text, Visit visit) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The clamp keeps the reads below inside the text even if its last sequence were short.
        const std::size_t n = std::min(sequence_length(lead), text.size() - i);
        // Strips the length bits: for E2 80 83 `n` is 3, the mask 0x0F leaves 2, and two six-bit
        // steps give U+2003. ASCII is taken whole, since the mask for `n` = 1 would be 0x3F and
        // lose bit 6.
        char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!visit(c, text.substr(i, n))) return;
        i += n;
    }
}

struct Range {
    char32_t first, last;
};

// The White_Space property, as ranges.
constexpr std::array<Range, 10> white_space = {{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

}  // namespace

std::string cut_to_scalars(std::string_view text, std::size_t limit) {
    // Declared outside the branch because `text` may point into it until the return.
    std::string decoded;
    if (!utf8::is_valid(text)) {
        decoded = utf8::decode_without_bom(text);
        text = decoded;
    }
    std::size_t count = 0, end = 0;
    for_each_scalar(text, [&](char32_t, std::string_view bytes) {
        // Tested before counting, so a limit of 0 gives the empty string. `end` grows in bytes:
        // "éa" cut to 1 ends at byte 2.
        if (count == limit) return false;
        ++count;
        end += bytes.size();
        return true;
    });
    return std::string(text.substr(0, end));
}

bool is_white_space(char32_t c) {
    return std::any_of(white_space.begin(), white_space.end(),
                       [c](Range r) { return r.first <= c && c <= r.last; });
}

std::string notification_title(std::string_view title) {
    std::string cut = cut_to_scalars(title, notify_title_limit);
    // Starting from true, an empty title also takes the product name. The walk sees only the cut
    // text, so 120 spaces followed by a word still count as blank.
    bool blank = true;
    for_each_scalar(cut, [&](char32_t c, std::string_view) {
        blank = is_white_space(c);
        return blank;
    });
    return blank ? std::string(settings::product_name) : cut;
}

std::string notification_body(std::string_view body) {
    return cut_to_scalars(body, notify_body_limit);
}

void notify(shell::Notifier& notifier, std::string_view title, std::string_view body,
            shell::Notifier::Done done) {
    notifier.show(notification_title(title), notification_body(body), std::move(done));
}

void NotifyCommand::operator()(shell::BridgeCall call) const {
    // The title first: when it is missing or not text, the body is not looked at.
    auto title = string_argument(call, "title");
    if (!title) return call.reply.reject(title.error().message);
    auto body = string_argument(call, "body");
    if (!body) return call.reply.reject(body.error().message);

    // The reply is copied into the callback, which may run after `call` is gone; `notify` builds
    // its own strings from the two views before it calls the notifier.
    notify(*notifier_, *title, *body, [reply = call.reply](Expected<void> shown) {
        if (shown) reply.resolve(nullptr);
        else reply.reject(shown.error().message);
    });
}

}  // namespace corvane::bridge
