// Rendering a listing of many uploads: decoding the answer body, sorting and laying out the table.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "views/output.h"

namespace {

// An answer body with `count` uploads in a scrambled creation order, a mix of RFC 3339 and Unix
// seconds, some multi-line and non-ASCII descriptions.
std::string listingBody(int count) {
  std::string body = R"({"success":true,"message":"","code":200,"uploads":[)";
  for (int i = 0; i < count; ++i) {
    std::int64_t second = 1700000000 + (static_cast<std::int64_t>(i) * 7919) % count;
    std::string uploaded = i % 2 == 0 ? fmt::format("{}", second)
                                      : fmt::format(R"("2023-11-{:02}T{:02}:{:02}:{:02}Z")",
                                                    1 + i % 28, i % 24, i % 60, (i / 60) % 60);
    std::string description = i % 10 == 0   ? "first line\\nsecond line"
                              : i % 10 == 1 ? "日本語の説明 ☆"
                                            : fmt::format("upload number {}", i);
    if (i > 0) body += ',';
    body += fmt::format(
        R"({{"type":0,"id":"id{:08}","expire":"{}","file":"file-{}.tar.gz","members":null,)"
        R"("uploaded":{},"context":"default","description":"{}","url":"https://up.example/{}"}})",
        i, i % 3 == 0 ? "asap" : "1d12h", i, uploaded, description, i);
  }
  body += "]}";
  return body;
}

void BM_UploadsListing(benchmark::State& state) {
  const std::string body = listingBody(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    vantor::Error err = vantor::views::UploadsRespondTable(out, body);
    if (err) state.SkipWithError(err.message().c_str());
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["table_bytes"] = static_cast<double>(bytes);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_UploadsListing)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The decoding share of the listing, for comparison.
void BM_DecodeOnly(benchmark::State& state) {
  const std::string body = listingBody(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto response = vantor::views::GetResponse(body);
    if (!response) state.SkipWithError(response.error().message().c_str());
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_DecodeOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_WriteTableOnly(benchmark::State& state) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < state.range(0); ++i) {
    rows.push_back({fmt::format("id{:08}", i), i % 7 == 0 ? "日本語の説明" : "a description", "1d",
                    "default", "2023-11-14 22:13:20", fmt::format("file-{}.txt", i)});
  }
  const std::vector<std::string> headers = {"UPLOAD-ID", "DESCRIPTION", "EXPIRE",
                                            "CONTEXT",   "CREATED",     "FILE"};
  for (auto _ : state) {
    std::ostringstream out;
    vantor::views::WriteTable(out, headers, rows);
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_WriteTableOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
