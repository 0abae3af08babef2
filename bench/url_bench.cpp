// URL parse throughput over the inputs of WPT's urltestdata.json (each with its base, as the
// conformance runner parses it), over the absolute inputs alone, and over the address forms the
// program itself parses most (navigations on the exchange's hosts). Each is reported beside
// BM_Baseline_CopyInputs, which copies the same input texts into strings: compare the ratio,
// not the absolute figure, between machines.
#include "base/url.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The base is held already parsed, so the timed loops pay only for parsing `text`; an empty `base`
// means the text is parsed on its own.
struct Input {
    std::string text;
    std::optional<corvane::url::Url> base;
};

// The list is built on the first call and shared by reference afterwards, so file reading and JSON
// parsing happen once per process. A missing or malformed file gives an empty list.
const std::vector<Input>& wpt_inputs() {
    static const std::vector<Input> inputs = [] {
        std::vector<Input> result;
        std::ifstream file(CORVANE_URLTESTDATA);
        // With exceptions off, a failed parse yields a discarded value, which the array check
        // below turns away.
        auto cases = nlohmann::json::parse(file, nullptr, false);
        if (!cases.is_array())
            return result;
        for (const auto& test : cases) {
            // The test data mixes plain strings, used as remarks, in among the case objects.
            if (!test.is_object())
                continue;
            Input input{test.at("input").get<std::string>(), std::nullopt};
            // A base may be absent or null; both leave `input.base` empty.
            if (test.contains("base") && test.at("base").is_string()) {
                input.base = corvane::url::parse(test.at("base").get<std::string>());
                if (!input.base)
                    continue;  // the case fails on its base; nothing of the parser to measure
            }
            result.push_back(std::move(input));
        }
        return result;
    }();
    return inputs;
}

// Selects by the lack of a base alone, so texts that fail to parse stay in and their failure path
// is timed too.
std::vector<Input> absolute_inputs() {
    std::vector<Input> result;
    for (const auto& input : wpt_inputs()) {
        if (!input.base)
            result.push_back(input);
    }
    return result;
}

std::vector<Input> app_inputs() {
    std::vector<Input> result;
    for (const char* text : {"https://app.corvane.example/terminal", "https://app.corvane.example/chart?symbol=BTC-USDT&tf=1h",
                             "https://corvane.example/fees#spot", "HTTPS://APP.CORVANE.EXAMPLE:443/login?desktop=1",
                             "corvane://auth?code=0123456789abcdefghij&state=abcdefghijklmnopqrstuvwxyz012345",
                             "http://corvane-asset.localhost/index.html", "mailto:support@corvane.example"})
        result.push_back({text, std::nullopt});
    return result;
}

// Counts the input texts only; bases add nothing to the byte rate.
std::int64_t total_bytes(const std::vector<Input>& inputs) {
    std::int64_t bytes = 0;
    for (const auto& input : inputs)
        bytes += static_cast<std::int64_t>(input.text.size());
    return bytes;
}

// The list must be ready before the call, as everything inside the state loop is timed. An empty
// list is reported as an error rather than as a meaningless rate.
void run_parse(benchmark::State& state, const std::vector<Input>& inputs) {
    if (inputs.empty()) {
        state.SkipWithError("no inputs (urltestdata.json not found)");
        return;
    }
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = input.base ? corvane::url::parse(input.text, *input.base) : corvane::url::parse(input.text);
            benchmark::DoNotOptimize(url);
        }
    }
    // One iteration is a pass over the whole list: 1000 iterations over the 7 application
    // addresses count as 7000 items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
    state.SetBytesProcessed(state.iterations() * total_bytes(inputs));
}

void BM_Baseline_CopyInputs(benchmark::State& state) {
    const auto& inputs = wpt_inputs();
    for (auto _ : state) {
        for (const auto& input : inputs) {
            std::string copy = input.text;
            benchmark::DoNotOptimize(copy);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
    state.SetBytesProcessed(state.iterations() * total_bytes(inputs));
}

void BM_Parse_WptInputs(benchmark::State& state) { run_parse(state, wpt_inputs()); }

void BM_Parse_WptAbsoluteInputs(benchmark::State& state) {
    // Static because the library may call a benchmark function several times while it settles on
    // an iteration count; the list is then built only once.
    static const auto inputs = absolute_inputs();
    run_parse(state, inputs);
}

void BM_Parse_AppAddresses(benchmark::State& state) {
    static const auto inputs = app_inputs();
    run_parse(state, inputs);
}

// Adds serialization to the parse. Inputs that fail to parse skip `href()` but still count as
// items.
void BM_Parse_ThenHref_WptInputs(benchmark::State& state) {
    const auto& inputs = wpt_inputs();
    for (auto _ : state) {
        for (const auto& input : inputs) {
            auto url = input.base ? corvane::url::parse(input.text, *input.base) : corvane::url::parse(input.text);
            if (url) {
                auto href = url->href();
                benchmark::DoNotOptimize(href);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(inputs.size()));
}

BENCHMARK(BM_Baseline_CopyInputs);
BENCHMARK(BM_Parse_WptInputs);
BENCHMARK(BM_Parse_WptAbsoluteInputs);
BENCHMARK(BM_Parse_AppAddresses);
BENCHMARK(BM_Parse_ThenHref_WptInputs);

}  // namespace

// Defines `main`, so it has to stand outside the namespace.
BENCHMARK_MAIN();
