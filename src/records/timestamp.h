// Timestamp: a point in time with nanosecond resolution and a time zone, which remembers in which
// of its two JSON forms (RFC 3339 text or Unix seconds) it was read and writes itself back in that
// form.
//
// The zone is one of: UTC, the process's local zone (looked up through LocalZoneAt, so tests can
// fix it with TZ), or a fixed offset without a name. A Local time does not store its offset: it is
// looked up for the time's instant whenever it is needed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::records {

// The local zone as it applies at one instant.
struct LocalZone {
  std::int32_t Offset = 0;   // seconds east of UTC
  std::string Abbreviation;  // e.g. "CEST"; may be empty
};

// The one place where the process's local zone is consulted: whatever TZ and the system say
// (tzset, then localtime_r). Instants beyond what the C library can convert are looked up at the
// nearest instant it can.
LocalZone LocalZoneAt(std::int64_t unix_seconds);

class Timestamp {
 public:
  enum class ZoneKind { Utc, Local, Fixed };

  // The zero time: January 1 of year 1, 00:00:00 UTC, flag clear.
  Timestamp() = default;

  // A time from Unix seconds and nanoseconds (0 <= nanos < 1e9; other values are carried into
  // the seconds) in the given zone. For ZoneKind::Fixed, offsetSeconds is the zone's offset east
  // of UTC; it is ignored for the other kinds.
  static Timestamp FromUnix(std::int64_t seconds, std::int32_t nanos, ZoneKind zone,
                            std::int32_t offset_seconds = 0);

  // Whole seconds since the Unix epoch, rounded down.
  std::int64_t Unix() const;
  std::int32_t Nanosecond() const;
  ZoneKind Zone() const;
  // The zone's offset east of UTC at this instant, in seconds.
  std::int32_t Offset() const;
  bool IsRfc3339() const;

  // "2023-10-01 13:47:23.5 +0200 CEST" in the time's own zone; a nameless zone shows its offset
  // twice.
  std::string String() const;
  // "2023-10-01 13:47:23" in the time's own zone.
  std::string DateTime() const;
  // The same, appended to `out`.
  void AppendDateTime(std::string& out) const;
  // "2023-10-01 13:47:23" after conversion to the local zone.
  std::string LocalDateTime() const;

  // Quoted RFC 3339 text when the flag is set (fails for a year outside 0..9999 or an offset of
  // 24 hours or more), else Unix seconds as a bare number (never fails).
  std::expected<std::string, Error> MarshalJSON() const;
  // Reads the raw JSON value: null, quoted RFC 3339 text, or a number of Unix seconds.
  Error UnmarshalJSON(std::string_view raw);

 private:
  Error readUnixSeconds(std::string_view raw);

  std::int64_t seconds_ = -62135596800;  // Unix seconds of the zero time
  std::int32_t nanos_ = 0;
  ZoneKind zone_ = ZoneKind::Utc;
  std::int32_t offset_ = 0;  // only for ZoneKind::Fixed
  bool rfc3339_ = false;
};

// "2023-10-01 13:47:23" for the given Unix second, in the local zone.
std::string LocalDateTimeOfUnix(std::int64_t seconds);

}  // namespace vantor::records
