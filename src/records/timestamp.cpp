#include "records/timestamp.h"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "base/environment.h"

namespace vantor::records {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kZeroTimeUnix = -62135596800;  // 0001-01-01T00:00:00Z

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Computed from the remainder: a - floorDiv(a, b) * b could overflow for a near the limits.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  std::int64_t r = a % b;
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return r;
}

// Proleptic Gregorian calendar over 64-bit day counts (day 0 = 1970-01-01). Every intermediate
// stays far inside the 64-bit range for any day count derived from 64-bit Unix seconds.
struct CivilDate {
  std::int64_t Year;
  int Month;  // 1..12
  int Day;    // 1..31
};

CivilDate civilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = floorDiv(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

struct Civil {
  CivilDate Date;
  int Hour;
  int Minute;
  int Second;
};

// Wall-clock fields of a Unix second seen at a zone offset. The offset is added after splitting
// off the days, so no sum can overflow even for the extreme 64-bit seconds.
Civil civilOf(std::int64_t unix_seconds, std::int32_t offset) {
  std::int64_t days = floorDiv(unix_seconds, kSecondsPerDay);
  std::int64_t second_of_day = floorMod(unix_seconds, kSecondsPerDay) + offset;
  days += floorDiv(second_of_day, kSecondsPerDay);
  second_of_day = floorMod(second_of_day, kSecondsPerDay);
  const int sod = static_cast<int>(second_of_day);
  return {civilFromDays(days), sod / 3600, sod / 60 % 60, sod % 60};
}

// The year with at least four digits, a minus sign in front of negative years.
void appendYear(std::string& out, std::int64_t year) {
  if (year < 0) {
    out += '-';
    // -year cannot overflow: years derived from 64-bit seconds are far from the 64-bit limits.
    fmt::format_to(std::back_inserter(out), "{:04}", -year);
  } else {
    fmt::format_to(std::back_inserter(out), "{:04}", year);
  }
}

void appendDateTime(std::string& out, const Civil& c, char separator) {
  // Written digit by digit: listings format one of these per row.
  const auto two = [](int v) -> std::array<char, 2> {
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  };
  if (c.Date.Year >= 0 && c.Date.Year <= 9999) {
    const int y = static_cast<int>(c.Date.Year);
    const auto hi = two(y / 100);
    const auto lo = two(y % 100);
    const auto mo = two(c.Date.Month);
    const auto d = two(c.Date.Day);
    const auto h = two(c.Hour);
    const auto mi = two(c.Minute);
    const auto se = two(c.Second);
    const char text[19] = {hi[0],     hi[1], lo[0], lo[1], '-',   mo[0], mo[1], '-',   d[0], d[1],
                           separator, h[0],  h[1],  ':',   mi[0], mi[1], ':',   se[0], se[1]};
    out.append(text, sizeof text);
    return;
  }
  appendYear(out, c.Date.Year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}{}{:02}:{:02}:{:02}", c.Date.Month,
                 c.Date.Day, separator, c.Hour, c.Minute, c.Second);
}

// ".5" for 500000000 ns; nothing for 0.
void appendFraction(std::string& out, std::int32_t nanos) {
  if (nanos == 0) return;
  std::array<char, 9> digits{};
  std::int32_t n = nanos;
  for (int i = 8; i >= 0; --i) {
    digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  std::size_t len = 9;
  while (len > 0 && digits[len - 1] == '0') --len;
  out += '.';
  out.append(digits.data(), len);
}

// The offset in whole minutes (seconds dropped toward zero) as sign, hours, [colon,] minutes.
void appendOffset(std::string& out, std::int32_t offset, bool colon) {
  std::int32_t minutes = offset / 60;
  if (minutes < 0) {
    out += '-';
    minutes = -minutes;
  } else {
    out += '+';
  }
  fmt::format_to(std::back_inserter(out), "{:02}", minutes / 60);
  if (colon) out += ':';
  fmt::format_to(std::back_inserter(out), "{:02}", minutes % 60);
}

// The raw value, shortened for an error message.
std::string shown(std::string_view raw) {
  constexpr std::size_t kMax = 40;
  if (raw.size() <= kMax) return std::string(raw);
  return std::string(raw.substr(0, kMax)) + "...";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The grammar of a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (isDigit(s[i])) {
    while (i < n && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  return i == n;
}

// A syntactically valid decimal number that std::from_chars calls out of range: tell overflow
// (an error) from underflow (a value that rounds to zero or a denormal, which is fine).
std::optional<double> parseOutOfRange(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(text);
  const double value = strtod_l(copy.c_str(), nullptr, c_locale);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

std::int64_t truncateToInt64(double v) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (v >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);  // truncates toward zero
}

struct ParsedRfc3339 {
  std::int64_t Seconds;
  std::int32_t Nanos;
  Timestamp::ZoneKind Zone;
  std::int32_t Offset;
};

int twoDigits(std::string_view s, std::size_t at, bool& ok) {
  if (at + 2 > s.size() || !isDigit(s[at]) || !isDigit(s[at + 1])) {
    ok = false;
    return 0;
  }
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The offset of the local zone at an instant (below, with the zone lookups).
std::int32_t localOffsetAt(std::int64_t at);

// Strict RFC 3339: 2006-01-02T15:04:05[.fraction](Z|+hh:mm|-hh:mm), upper-case T and Z.
std::optional<ParsedRfc3339> parseRfc3339(std::string_view s) {
  bool ok = true;
  if (s.size() < 20) return std::nullopt;
  const int y1 = twoDigits(s, 0, ok);
  const int y2 = twoDigits(s, 2, ok);
  const int month = twoDigits(s, 5, ok);
  const int day = twoDigits(s, 8, ok);
  const int hour = twoDigits(s, 11, ok);
  const int minute = twoDigits(s, 14, ok);
  const int second = twoDigits(s, 17, ok);
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  const std::int64_t year = y1 * 100 + y2;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::size_t i = 19;
  std::int32_t nanos = 0;
  if (s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i])) {
      if (i - start < 9) nanos = nanos * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return std::nullopt;
    for (std::size_t k = i - start; k < 9; ++k) nanos *= 10;
  }
  const std::int64_t wall =
      daysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  if (i + 1 == s.size() && s[i] == 'Z') {
    return ParsedRfc3339{wall, nanos, Timestamp::ZoneKind::Utc, 0};
  }
  if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || s[i + 3] != ':') return std::nullopt;
  const int off_hours = twoDigits(s, i + 1, ok);
  const int off_minutes = twoDigits(s, i + 4, ok);
  if (!ok || off_hours > 23 || off_minutes > 59) return std::nullopt;
  std::int32_t offset = off_hours * 3600 + off_minutes * 60;
  if (s[i] == '-') offset = -offset;
  const std::int64_t instant = wall - offset;
  // The local zone is used when it has exactly this offset at this instant, so that the time
  // shows the local abbreviation.
  if (localOffsetAt(instant) == offset) {
    return ParsedRfc3339{instant, nanos, Timestamp::ZoneKind::Local, 0};
  }
  return ParsedRfc3339{instant, nanos, Timestamp::ZoneKind::Fixed, offset};
}

}  // namespace

namespace {

// localtime_r need not notice a changed TZ by itself, but tzset() re-reads /etc/localtime on every
// call when TZ is unset, which is slow over long listings. So the rules are reloaded only when the
// TZ text differs from the one they were loaded for. Gives whether they were reloaded.
bool refreshZoneRules() {
  static bool loaded = false;
  static std::optional<std::string> loaded_for;  // the TZ text of the last loading
  const std::optional<std::string_view> tz = base::LookupEnv("TZ");
  if (loaded && (tz ? loaded_for.has_value() && *loaded_for == *tz : !loaded_for.has_value()))
    return false;
  tzset();
  loaded = true;
  loaded_for = tz ? std::optional<std::string>(*tz) : std::nullopt;
  return true;
}

LocalZone lookUpZone(std::int64_t at) {
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return LocalZone{0, "UTC"};
  return LocalZone{static_cast<std::int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

// The zone of whole hours, remembered: an hour whose first and last second have the same offset
// and abbreviation has them throughout (no zone changes twice within an hour). A long listing
// asks about a few thousand hours, each many times.
class HourZones {
 public:
  void Clear() {
    known_.reset();
    abbreviations_.clear();
  }
  LocalZone At(std::int64_t at) {
    const std::size_t slot = remembered(at);
    if (slot == kNone) return lookUpZone(at);
    return LocalZone{offsets_[slot], abbreviations_[abbreviation_of_[slot]]};
  }
  std::int32_t OffsetAt(std::int64_t at) {
    const std::size_t slot = remembered(at);
    return slot != kNone ? offsets_[slot] : lookUpZone(at).Offset;
  }

 private:
  static constexpr std::size_t kHours = 8192;
  static constexpr std::size_t kNone = kHours;

  // The slot of the hour of `at`, looked up first when it is not remembered yet; kNone for an
  // hour within which the zone changes.
  std::size_t remembered(std::int64_t at) {
    const std::int64_t number = at >= 0 ? at / 3600 : (at - 3599) / 3600;
    const std::size_t slot = static_cast<std::size_t>(number) % kHours;
    if (known_[slot] && numbers_[slot] == number) return slot;
    const LocalZone first = lookUpZone(number * 3600);
    const LocalZone last = lookUpZone(number * 3600 + 3599);
    if (first.Offset != last.Offset || first.Abbreviation != last.Abbreviation) return kNone;
    // A zone has a few abbreviations: each is kept once.
    const auto kept = std::find(abbreviations_.begin(), abbreviations_.end(), first.Abbreviation);
    if (kept == abbreviations_.end() && abbreviations_.size() > 255) return kNone;
    abbreviation_of_[slot] = static_cast<std::uint8_t>(kept - abbreviations_.begin());
    if (kept == abbreviations_.end()) abbreviations_.push_back(first.Abbreviation);
    known_[slot] = true;
    numbers_[slot] = number;
    offsets_[slot] = first.Offset;
    return slot;
  }

  // Zero at first, so that the hours cost no memory until they are used; the numbers and offsets
  // that every lookup reads are kept apart, in few cache lines.
  std::bitset<kHours> known_;
  std::array<std::int64_t, kHours> numbers_{};
  std::array<std::int32_t, kHours> offsets_{};
  std::array<std::uint8_t, kHours> abbreviation_of_{};
  std::vector<std::string> abbreviations_;
};

// The local zones, with the rules of the current TZ; `at` is any instant.
HourZones& zonesFor(std::int64_t& at) {
  // glibc keeps the year in an int and cannot convert instants much beyond a billion years. The
  // Gregorian calendar repeats every 400 years to the weekday, and so do the zone's rules, so
  // such an instant is looked up whole cycles nearer, at the same place in the calendar.
  constexpr std::int64_t kLimit = std::int64_t{1} << 55;
  constexpr std::int64_t kCycle = 146097 * kSecondsPerDay;
  if (at > kLimit) at -= ((at - kLimit) / kCycle + 1) * kCycle;
  if (at < -kLimit) at += ((-kLimit - at) / kCycle + 1) * kCycle;
  static HourZones hours;
  if (refreshZoneRules()) hours.Clear();
  return hours;
}

// LocalZoneAt's offset alone.
std::int32_t localOffsetAt(std::int64_t at) { return zonesFor(at).OffsetAt(at); }

}  // namespace

LocalZone LocalZoneAt(std::int64_t unix_seconds) { return zonesFor(unix_seconds).At(unix_seconds); }

Timestamp Timestamp::FromUnix(std::int64_t seconds, std::int32_t nanos, ZoneKind zone,
                              std::int32_t offset_seconds) {
  Timestamp t;
  const std::int64_t carry = floorDiv(nanos, kNanosPerSecond);
  if (carry > 0 && seconds > std::numeric_limits<std::int64_t>::max() - carry) {
    t.seconds_ = std::numeric_limits<std::int64_t>::max();
  } else if (carry < 0 && seconds < std::numeric_limits<std::int64_t>::min() - carry) {
    t.seconds_ = std::numeric_limits<std::int64_t>::min();
  } else {
    t.seconds_ = seconds + carry;
  }
  t.nanos_ = static_cast<std::int32_t>(floorMod(nanos, kNanosPerSecond));
  t.zone_ = zone;
  t.offset_ = zone == ZoneKind::Fixed ? offset_seconds : 0;
  return t;
}

std::int64_t Timestamp::Unix() const { return seconds_; }
std::int32_t Timestamp::Nanosecond() const { return nanos_; }
Timestamp::ZoneKind Timestamp::Zone() const { return zone_; }
bool Timestamp::IsRfc3339() const { return rfc3339_; }

std::int32_t Timestamp::Offset() const {
  switch (zone_) {
    case ZoneKind::Utc:
      return 0;
    case ZoneKind::Fixed:
      return offset_;
    case ZoneKind::Local:
      break;
  }
  return localOffsetAt(seconds_);
}

std::string Timestamp::String() const {
  LocalZone zone;
  switch (zone_) {
    case ZoneKind::Utc:
      zone = {0, "UTC"};
      break;
    case ZoneKind::Fixed:
      zone = {offset_, ""};
      break;
    case ZoneKind::Local:
      zone = LocalZoneAt(seconds_);
      break;
  }
  std::string out;
  appendDateTime(out, civilOf(seconds_, zone.Offset), ' ');
  appendFraction(out, nanos_);
  out += ' ';
  appendOffset(out, zone.Offset, false);
  out += ' ';
  if (zone.Abbreviation.empty()) {
    appendOffset(out, zone.Offset, false);
  } else {
    out += zone.Abbreviation;
  }
  return out;
}

std::string Timestamp::DateTime() const {
  std::string out;
  AppendDateTime(out);
  return out;
}

void Timestamp::AppendDateTime(std::string& out) const {
  appendDateTime(out, civilOf(seconds_, Offset()), ' ');
}

std::string Timestamp::LocalDateTime() const { return LocalDateTimeOfUnix(seconds_); }

std::string LocalDateTimeOfUnix(std::int64_t seconds) {
  std::string out;
  appendDateTime(out, civilOf(seconds, localOffsetAt(seconds)), ' ');
  return out;
}

std::expected<std::string, Error> Timestamp::MarshalJSON() const {
  if (!rfc3339_) {
    // Nanoseconds since the epoch in wrapping 64-bit arithmetic (unsigned, so the wrap is
    // defined), then as a double of seconds.
    const std::uint64_t wrapped =
        static_cast<std::uint64_t>(seconds_) * static_cast<std::uint64_t>(kNanosPerSecond) +
        static_cast<std::uint64_t>(nanos_);
    const double x = static_cast<double>(static_cast<std::int64_t>(wrapped)) / 1e9;
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
    return std::string(buf.data(), res.ptr);
  }
  const std::int32_t offset = Offset();
  const Civil c = civilOf(seconds_, offset);
  if (c.Date.Year < 0 || c.Date.Year > 9999) {
    return std::unexpected(Error(fmt::format(
        "cannot write the time as RFC 3339: year {} is outside 0 to 9999", c.Date.Year)));
  }
  if (offset >= kSecondsPerDay || offset <= -kSecondsPerDay) {
    return std::unexpected(Error(fmt::format(
        "cannot write the time as RFC 3339: zone offset of {} seconds reaches 24 hours", offset)));
  }
  std::string out = "\"";
  appendDateTime(out, c, 'T');
  appendFraction(out, nanos_);
  if (offset == 0) {
    out += 'Z';
  } else {
    appendOffset(out, offset, true);
  }
  out += '"';
  return out;
}

Error Timestamp::UnmarshalJSON(std::string_view raw) {
  if (raw == "null") {
    rfc3339_ = true;
    return {};
  }
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    // The bytes between the quotes, literally: an escaped letter is not a letter here.
    if (auto parsed = parseRfc3339(raw.substr(1, raw.size() - 2))) {
      seconds_ = parsed->Seconds;
      nanos_ = parsed->Nanos;
      zone_ = parsed->Zone;
      offset_ = parsed->Offset;
      rfc3339_ = true;
      return {};
    }
    seconds_ = kZeroTimeUnix;
    nanos_ = 0;
    zone_ = ZoneKind::Utc;
    offset_ = 0;
  }
  return readUnixSeconds(raw);
}

Error Timestamp::readUnixSeconds(std::string_view raw) {
  if (!isJsonNumber(raw)) {
    return Error(fmt::format("cannot read {} as a number of seconds", shown(raw)));
  }
  double value = 0;
  const auto res = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    const auto small = parseOutOfRange(raw);
    if (!small) return Error(fmt::format("number of seconds {} is out of range", shown(raw)));
    value = *small;
  } else if (res.ec != std::errc() || res.ptr != raw.data() + raw.size()) {
    return Error(fmt::format("cannot read {} as a number of seconds", shown(raw)));
  }
  // Times beyond the 64-bit nanosecond range (before 1677 or after 2262) end up at its edges.
  const std::int64_t n = truncateToInt64(value * 1e9);
  std::int64_t seconds = n / kNanosPerSecond;
  std::int64_t nanos = n % kNanosPerSecond;
  if (nanos < 0) {
    seconds -= 1;
    nanos += kNanosPerSecond;
  }
  seconds_ = seconds;
  nanos_ = static_cast<std::int32_t>(nanos);
  zone_ = ZoneKind::Local;
  offset_ = 0;
  return {};
}

}  // namespace vantor::records
