// The first pass of the answer reader over a large listing: our structural index, and beside it
// (when the simdjson headers are installed) the structural pass of simdjson's on-demand parser
// over the same padded body, for comparison. The body is `gen-listing.py 100000` (about 25 MB);
// VANTOR_BENCH_BODY names another file to use instead.
#include "common/json_index.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/answer_reader.h"

#if VANTOR_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

const std::string& body() {
  static const std::string text = [] {
    std::string out;
    if (const char* path = std::getenv("VANTOR_BENCH_BODY")) {
      std::ifstream in(path, std::ios::binary);
      out.assign(std::istreambuf_iterator<char>(in), {});
    } else {
      const std::string command = "python3 " VANTOR_BENCH_DIR "/gen-listing.py 100000";
      FILE* pipe = popen(command.c_str(), "r");
      char buffer[1 << 16];
      for (std::size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, got);
      if (pipe) pclose(pipe);
    }
    out.reserve(out.size() + vantor::common::kReadPadding);
    return out;
  }();
  return text;
}

void Ours(benchmark::State& state) {
  const std::string& text = body();
  vantor::common::JsonIndex index;
  for (auto _ : state) {
    const auto error = index.Build(text);
    if (error != vantor::common::IndexError::None) state.SkipWithError("index failed");
    benchmark::DoNotOptimize(index.last());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["tokens"] = static_cast<double>(index.last() - index.first());
}
BENCHMARK(Ours)->Unit(benchmark::kMillisecond);

#if VANTOR_BENCH_SIMDJSON
void Simdjson(benchmark::State& state) {
  const std::string& text = body();
  simdjson::ondemand::parser parser;
  if (parser.allocate(text.size())) state.SkipWithError("allocate failed");
  for (auto _ : state) {
    auto indexed = parser.iterate_raw(simdjson::padded_string_view(
        text.data(), text.size(), text.size() + vantor::common::kReadPadding));
    simdjson::ondemand::json_iterator iter;
    if (std::move(indexed).get(iter)) state.SkipWithError("index failed");
    benchmark::DoNotOptimize(iter);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Simdjson)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
