#include "records/fixed_zone.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string_view>

#include "base/environment.h"

namespace vantor::records {
namespace {

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

struct Counts {
  std::uint32_t isut, isstd, leap, time, type, chars;
};

constexpr std::size_t kHeader = 44;

// The counts of the header at `at`, or nullopt when there is none.
std::optional<Counts> header(std::string_view bytes, std::size_t at) {
  if (bytes.size() < at + kHeader || bytes.substr(at, 4) != "TZif") return std::nullopt;
  const auto count = [&](int k) { return bigEndian32(bytes, at + 20 + 4 * k); };
  return Counts{count(0), count(1), count(2), count(3), count(4), count(5)};
}

}  // namespace

std::optional<FixedZone> FixedZoneOfFile(std::string_view bytes) {
  const std::optional<Counts> first = header(bytes, 0);
  if (!first) return std::nullopt;
  // Files of version 2 and later repeat the data with 64-bit times after the first block, and
  // that second block is the one the C library reads.
  std::size_t at = 0;
  Counts counts = *first;
  if (bytes[4] != '\0') {
    const std::uint64_t block = std::uint64_t{counts.time} * 5 + std::uint64_t{counts.type} * 6 +
                                counts.chars + std::uint64_t{counts.leap} * 8 + counts.isstd +
                                counts.isut;
    if (block > bytes.size()) return std::nullopt;
    at = kHeader + static_cast<std::size_t>(block);
    const std::optional<Counts> second = header(bytes, at);
    if (!second) return std::nullopt;
    counts = *second;
  }
  if (counts.time != 0 || counts.leap != 0 || counts.type != 1 || counts.chars == 0) {
    return std::nullopt;
  }
  // With no transitions, the types come first: one of six bytes, then the names.
  const std::size_t type = at + kHeader;
  if (bytes.size() < type + 6 + counts.chars) return std::nullopt;
  const auto offset = static_cast<std::int32_t>(bigEndian32(bytes, type));
  const auto name = static_cast<unsigned char>(bytes[type + 5]);
  const std::string_view names = bytes.substr(type + 6, counts.chars);
  if (name >= names.size()) return std::nullopt;
  const std::size_t end = names.find('\0', name);
  if (end == std::string_view::npos) return std::nullopt;
  return FixedZone{offset, std::string(names.substr(name, end - name))};
}

std::optional<FixedZone> ExamineFixedZone(const char* tz) {
  std::string file;
  if (tz == nullptr) {
    file = "/etc/localtime";
  } else {
    std::string_view name = tz;
    if (name.empty()) name = "Universal";
    if (name.front() == ':') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    if (name.front() == '/') {
      file = name;
    } else {
      const auto dir = base::LookupEnv("TZDIR");
      file = std::string(dir && !dir->empty() ? *dir : "/usr/share/zoneinfo") + "/" +
             std::string(name);
    }
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  constexpr std::size_t kMost = 1 << 16;  // a fixed zone's file is a few dozen bytes
  bytes.resize(kMost);
  in.read(bytes.data(), static_cast<std::streamsize>(kMost));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  std::optional<FixedZone> zone = FixedZoneOfFile(bytes);
  if (!zone) return std::nullopt;
  // The C library must agree, far back, now and far ahead.
  for (const std::time_t t : std::array<std::time_t, 6>{
           -4'000'000'000, -2'147'483'648, 0, 1'700'000'000, 2'147'483'648, 40'000'000'000}) {
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_gmtoff != zone->offset || tm.tm_zone == nullptr ||
        zone->abbreviation != tm.tm_zone) {
      return std::nullopt;
    }
  }
  return zone;
}

}  // namespace vantor::records
