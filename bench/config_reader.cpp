// Reading configuration files: how long the largest accepted file takes to decode in each format,
// and how quickly a file far over the limit is refused.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/decode.h"
#include "config/reader.h"

namespace {

// About `bytes` of settings in the syntax of `extension`.
std::string Settings(std::string_view extension, std::size_t bytes) {
  std::string out = extension == "json" ? "{" : "";
  // The size is tested before each entry, so the text ends at or just past `bytes`, by less than
  // one entry plus the closing brace for JSON.
  for (int i = 0; out.size() < bytes; ++i) {
    if (extension == "json") {
      // The comma goes in front of every entry but the first: i = 0 adds "key0": "value number 0",
      // and i = 1 adds ,"key1": "value number 1". No trailing comma is left before the brace.
      out += fmt::format("{}\"key{}\": \"value number {}\"", i ? "," : "", i, i);
    } else if (extension == "yaml") {
      out += fmt::format("key{}: value number {}\n", i, i);
    } else if (extension == "toml" || extension == "hcl") {
      out += fmt::format("key{} = \"value number {}\"\n", i, i);
    } else {
      // Properties, env and ini share this unquoted form.
      out += fmt::format("key{}=value number {}\n", i, i);
    }
  }
  if (extension == "json") out += "}";
  return out;
}

void BmDecodeLargestFile(benchmark::State& state, std::string_view extension) {
  // The 64 bytes leave room for that overshoot: a JSON entry with a seven-digit i takes 37 bytes,
  // so the text passes its target by at most 37, brace included. Built outside the loop, it adds
  // nothing to the timing.
  const std::string text = Settings(extension, vantor::config::kMaxConfigBytes - 64);
  for (auto _ : state) {
    auto table = vantor::config::Decode(extension, text);
    if (!table) state.SkipWithError(table.error().message().c_str());
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BmDecodeLargestFile, json, "json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDecodeLargestFile, toml, "toml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDecodeLargestFile, yaml, "yaml")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDecodeLargestFile, hcl, "hcl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDecodeLargestFile, properties, "properties")->Unit(benchmark::kMillisecond);
// The case is reported as dotenv, but the extension passed on is "env".
BENCHMARK_CAPTURE(BmDecodeLargestFile, dotenv, "env")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BmDecodeLargestFile, ini, "ini")->Unit(benchmark::kMillisecond);

// A 50 MB file is refused after reading just past the limit.
void BmRefuseFiftyMegabytes(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() /
                    fmt::format("vantor-bench-{}.json", static_cast<long>(::getpid()));
  {
    // The inner scope closes the stream, flushing the whole file before the first read.
    std::ofstream out(path, std::ios::binary);
    const std::string block(1 << 20, ' ');
    for (int i = 0; i < 50; ++i) out << block;
  }
  for (auto _ : state) {
    vantor::config::Reader reader;
    reader.SetConfigFile(path.string());
    vantor::Error err = reader.ReadInConfig();
    // Here an error is the expected result, and its absence fails the benchmark.
    if (!err) state.SkipWithError("the file was accepted");
    benchmark::DoNotOptimize(err);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BmRefuseFiftyMegabytes)->Unit(benchmark::kMillisecond);

// A document nested 100,000 levels deep is refused by the pre-scan.
void BmRefuseDeepJson(benchmark::State& state) {
  // The brackets balance, so this is well-formed JSON of 200,007 bytes and a syntax error cannot
  // be what gets it refused.
  const std::string text = "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  for (auto _ : state) {
    auto table = vantor::config::Decode("json", text);
    if (table) state.SkipWithError("the document was accepted");
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BmRefuseDeepJson)->Unit(benchmark::kMicrosecond);

}  // namespace
