// Rendering a listing of many uploads: decoding the answer body, sorting and laying out the table.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "records/answer_reader.h"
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

// The listing view as the list operation runs it: one pass over the body fills the listing, which
// then writes the table.
vantor::Error uploadsTable(std::ostream& w, std::string_view body) {
  vantor::views::Listing listing(vantor::records::RecordList::Uploads);
  const vantor::records::ReadResult read = vantor::records::ReadAnswer(body, &listing);
  return listing.Respond(w, read);
}

void BmUploadsListing(benchmark::State& state) {
  const std::string body = listingBody(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    vantor::Error err = uploadsTable(out, body);
    if (err) state.SkipWithError(err.message().c_str());
    bytes = out.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["table_bytes"] = static_cast<double>(bytes);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BmUploadsListing)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The reading share of the listing, for comparison.
void BmReadOnly(benchmark::State& state) {
  const std::string body = listingBody(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vantor::views::Listing listing(vantor::records::RecordList::Uploads);
    const vantor::records::ReadResult read = vantor::records::ReadAnswer(body, &listing);
    if (read.RecordsError) state.SkipWithError(read.RecordsError.message().c_str());
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BmReadOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

// The table share: one listing read once, its table written again and again.
void BmTableOnly(benchmark::State& state) {
  const std::string body = listingBody(static_cast<int>(state.range(0)));
  vantor::views::Listing listing(vantor::records::RecordList::Uploads);
  const vantor::records::ReadResult read = vantor::records::ReadAnswer(body, &listing);
  for (auto _ : state) {
    std::ostringstream out;
    vantor::Error err = listing.Respond(out, read);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BmTableOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
