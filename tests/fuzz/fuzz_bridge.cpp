// Fuzz target for the bridge's readers of page input: the call as a document's relay sends it
// (origin and place lines, id, command name, arguments) and the arguments' decoding. For any
// bytes:
//   - nothing crashes (the sanitizers watch memory and undefined behaviour);
//   - a message above the size bound is refused unread;
//   - a delivered call's origin and place are exactly the first two lines, so nothing after them
//     can claim another origin, and a framed document is never the local page;
//   - every answer, to a refused call or a delivered one, is JSON that names the call's id;
//   - decoded arguments are always an object.
// A violation prints the input and aborts, which libFuzzer reports as a finding.
#include "bridge/arguments.h"
#include "shell/gtk/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

[[noreturn]] void report(const char* what, std::string_view input) {
    std::fprintf(stderr, "property violated: %s\ninput: %.*s\n", what, static_cast<int>(input.size()), input.data());
    std::abort();
}

void check_answer(const nlohmann::json& id, std::string_view input) {
    const std::string body = corvane::gtk::wire::answer_body(id, false, std::string(input.substr(0, 64)));
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("id")) report("answer is not JSON naming the id", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace corvane;
    namespace wire = gtk::wire;

    auto call = wire::parse_bridge_request(input);
    if (!call) {
        check_answer(call.error().id, input);
    } else {
        if (input.size() > 3 * wire::max_call_length + 1024) report("an oversized call was read", input);
        const auto first = input.find('\n');
        const auto second = input.find('\n', first + 1);
        if (call->origin != input.substr(0, first)) report("origin is not the first line", input);
        if (call->top_level != (input.substr(first + 1, second - first - 1) == "top"))
            report("place is not the second line", input);
        check_answer(call->id, input);
        const auto assets = wire::asset_origin();
        if (wire::calling_page(call->origin, false, assets).local) report("a framed document is local", input);
        if (auto args = bridge::read_arguments(call->args_text); args && !args->is_object())
            report("arguments are not an object", input);
    }
    if (auto args = bridge::read_arguments(input)) {
        if (!args->is_object()) report("arguments are not an object", input);
        shell::BridgeCall c{"notify", *args, "main", {}, {}, std::nullopt};
        (void)bridge::string_argument(c, "title");
    }
    return 0;
}
