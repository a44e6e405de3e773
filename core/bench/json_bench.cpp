// The strict JSON reader on inputs of many small values, in the two shapes it meets from outside:
// a settings file (one object of many members, pretty-printed) and a service answer (a compact
// dictionary of many entries). "s_per_MiB" should stay the same from the smallest size to the
// largest.
//
// glibc hands large blocks back to the kernel when they are freed, so without
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967295:glibc.malloc.trim_threshold=4294967295
// every read of a large input also pays the page faults of a fresh tree, which on some machines
// cost more than the reading.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "orvane/api/client.hpp"
#include "orvane/api/wire.hpp"
#include "orvane/settings.hpp"

namespace orvane {
namespace {

// The eight keys a saved file holds, then members no record knows, of every small kind.
std::string settings_file_of(std::size_t size) {
  std::string text = settings_file_text(default_settings());
  text.pop_back();  // the final "}"
  static constexpr const char* VALUES[] = {"1", "true", "\"ab\"", "null", "2.5", "[]", "{}"};
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += fmt::format(",\n  \"m{}\": {}", i, VALUES[i % std::size(VALUES)]);
  }
  text += "\n}";
  return text;
}

// A dictionary answer as the service writes it: compact, entries of a few short texts.
std::string dictionary_answer_of(std::size_t size) {
  std::string text = R"({"data":[)";
  for (std::size_t i = 0; text.size() < size; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(R"({{"id":{},"term":"w{}","replacements":["a{}","b"]}})", i + 1, i, i);
  }
  text += R"(],"max_entries":4294967295,"max_replacements":8,"context_bias":true})";
  return text;
}

void report(benchmark::State& state, std::size_t bytes) {
  const auto total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["s_per_MiB"] = benchmark::Counter(
      total / (1 << 20), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SettingsFile(benchmark::State& state) {
  const std::string text = settings_file_of(static_cast<std::size_t>(state.range(0)));
  // Read once untimed: the input must be accepted, and the first tree's memory is not the reader's.
  if (auto first = parse_settings_text(text); !first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto settings = parse_settings_text(text);
    benchmark::DoNotOptimize(settings->min_hold_ms);
  }
  report(state, text.size());
}

void BM_DictionaryAnswer(benchmark::State& state) {
  const std::string body = dictionary_answer_of(static_cast<std::size_t>(state.range(0)));
  const auto read = [&] {
    return api::read_json_response(api::Response{.status = 200, .body = body},
                                   api::read_dictionary);
  };
  if (auto first = read(); !first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto dictionary = read();
    benchmark::DoNotOptimize(dictionary->entries.data());
  }
  report(state, body.size());
}

// 64 KiB, 1 MiB, 16 MiB.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_SettingsFile)->Apply(sizes);
BENCHMARK(BM_DictionaryAnswer)->Apply(sizes);

}  // namespace
}  // namespace orvane
