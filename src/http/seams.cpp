/*
 * Holds the process-wide set of replaceable calls for sleep, random numbers, clocks, environment
 * and output, built from the real ones on first use. ScopedSeams swaps that set and puts the
 * former one back. Logger instead goes through the record it was handed, which must outlive it.
 */
#include "http/seams.h"

#include <fmt/format.h>

#include <ctime>
#include <iostream>
#include <random>
#include <thread>

#include "base/environment.h"

namespace vantor::http {
namespace {

std::int64_t ProcessRandomBelow(std::int64_t bound) {
  // Seeded from the system's entropy source once per process, so runs differ.
  static std::mt19937_64 generator{std::random_device{}()};
  // Both ends of this range are inclusive: a bound of 1 yields only 0, and a bound of 0 would give
  // an invalid range.
  std::uniform_int_distribution<std::int64_t> pick(0, bound - 1);
  return pick(generator);
}

Seams& Current() {
  static Seams seams = RealSeams();
  return seams;
}

}  // namespace

Seams RealSeams() {
  Seams seams;
  seams.Sleep = [](std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); };
  seams.RandomBelow = ProcessRandomBelow;
  seams.Now = [] { return std::chrono::system_clock::now(); };
  seams.SteadyNow = [] { return std::chrono::steady_clock::now(); };
  seams.LookupEnv = [](const std::string& name) -> std::optional<std::string> {
    const auto value = base::LookupEnv(name);
    if (!value) return std::nullopt;
    return std::string(*value);
  };
  seams.Out = &std::cout;
  return seams;
}

const Seams& CurrentSeams() { return Current(); }

// The old set is copied before the body overwrites it, so nested scopes must end in reverse order
// to restore the right one.
ScopedSeams::ScopedSeams(Seams seams) : saved_(Current()) { Current() = std::move(seams); }
ScopedSeams::~ScopedSeams() { Current() = std::move(saved_); }

void Logger::Debug(std::string_view message) const {
  if (debug_) Line("DEBUG", message);
}

void Logger::Error(std::string_view message) const { Line("ERROR", message); }

void Logger::Line(std::string_view level, std::string_view message) const {
  using namespace std::chrono;
  const auto now = seams_->Now();
  // The remainder is negative before 1970, while the seconds below round down: -0.25 s gives
  // -250000, printed as 750000 after second -1.
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
  const std::time_t seconds = system_clock::to_time_t(
      time_point_cast<system_clock::duration>(floor<std::chrono::seconds>(now)));
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  *seams_->Out << fmt::format("{}.{:06d} {} [vantor-http] {}\n", stamp,
                              micros < 0 ? micros + 1'000'000 : micros, level, message);
  seams_->Out->flush();
}

}  // namespace vantor::http
