// Timestamp: a point in time with nanosecond resolution and a time zone, which remembers in which of
// its two JSON forms (RFC 3339 text or Unix seconds) it was read and writes itself back in that form.
//
// The zone is one of: UTC, the process's local zone (looked up through LocalZone, so tests can fix
// it with TZ), or a fixed offset without a name.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vantor::common {

class Timestamp {
 public:
  enum class ZoneKind { Utc, Local, Fixed };

  // The zero time: January 1 of year 1, 00:00:00 UTC, flag clear.
  Timestamp() = default;

  // A time from Unix seconds and nanoseconds (0 <= nanos < 1e9) in the given zone.
  // For ZoneKind::Fixed, offsetSeconds is the zone's offset east of UTC.
  static Timestamp FromUnix(std::int64_t seconds, std::int32_t nanos, ZoneKind zone,
                            std::int32_t offsetSeconds = 0);

  // Whole seconds since the Unix epoch, rounded down.
  std::int64_t Unix() const;
  std::int32_t Nanosecond() const;
  ZoneKind Zone() const;
  bool IsRfc3339() const;

  // "2023-10-01 13:47:23.5 +0200 CEST" in the time's own zone; a nameless zone shows its offset twice.
  std::string String() const;
  // "2023-10-01 13:47:23" in the time's own zone.
  std::string DateTime() const;
  // "2023-10-01 13:47:23" after conversion to the local zone.
  std::string LocalDateTime() const;

  std::expected<std::string, Error> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view raw);

 private:
  // (implementation detail, owned by the records module)
  std::int64_t seconds_ = -62135596800;  // Unix seconds of the zero time
  std::int32_t nanos_ = 0;
  ZoneKind zone_ = ZoneKind::Utc;
  std::int32_t offset_ = 0;
  bool rfc3339_ = false;
};

// "2023-10-01 13:47:23" for the given Unix second, in the local zone.
std::string LocalDateTimeOfUnix(std::int64_t seconds);

}  // namespace vantor::common
