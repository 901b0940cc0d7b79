// Decoding and encoding answers of many uploads. Run one size at a time under /usr/bin/time -v
// to see the peak memory, e.g. bench_records --benchmark_filter=Decode/100000.
#include <benchmark/benchmark.h>

#include <string>

#include "records/types.h"

namespace {

using vantor::records::DecodeResponse;

// An answer as a server sends it: every upload with all members, half of the times as RFC 3339
// text with an offset, half as Unix seconds, and a text with escapes now and then.
std::string answerOf(std::int64_t uploads) {
  std::string body = R"({"uploads":[)";
  for (std::int64_t i = 0; i < uploads; ++i) {
    if (i > 0) body += ',';
    body += R"({"type":0,"id":"u)" + std::to_string(1000000 + i) +
            R"(","expire":"1d12h","file":"holiday-photo-)" + std::to_string(i) +
            R"(.jpg","members":["alice","bob"],"uploaded":)";
    body += i % 2 == 0 ? R"("2023-10-01T13:47:23.123456+02:00")"
                       : std::to_string(1696160843 + i) + ".5";
    body += R"(,"context":"default","description":"Photos from the beach \u00e9t\u00e9 \"2023\"",)"
            R"("url":"https://uploads.example.org/download/u)" +
            std::to_string(1000000 + i) + R"("})";
  }
  body += R"(],"forms":null,"success":true,"message":"","code":200})";
  return body;
}

void BmDecodeResponse(benchmark::State& state) {
  const std::string body = answerOf(state.range(0));
  for (auto _ : state) {
    auto response = DecodeResponse(body);
    if (!response) state.SkipWithError(response.error().message().c_str());
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}
BENCHMARK(BmDecodeResponse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BmEncodeResponse(benchmark::State& state) {
  const auto response = DecodeResponse(answerOf(state.range(0)));
  for (auto _ : state) {
    auto text = vantor::records::EncodeResponse(*response);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BmEncodeResponse)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
