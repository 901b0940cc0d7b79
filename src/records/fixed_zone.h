// Whether the local zone is one whose offset never changes, such as UTC. Listings convert a time
// per record; for such a zone the offset is known without asking the C library each time (which
// converts under a lock of its own, so that threads converting at once only queue).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::records {

struct FixedZone {
  std::int32_t offset = 0;  // seconds east of UTC
  std::string abbreviation;
};

// The zone the C library takes for TZ (`tz`: its value, null when unset), when it is fixed: the
// zone file it reads (TZ unset: /etc/localtime; empty: "Universal"; a leading ':' dropped; a
// relative name under TZDIR or /usr/share/zoneinfo) holds one kind of time, no transitions and no
// leap seconds, and the C library gives that offset and name at a spread of instants. Anything
// else (no such file, a rule string, any doubt) gives nullopt. Call after tzset().
std::optional<FixedZone> ExamineFixedZone(const char* tz);

// The same judgement of the bytes of a zone file.
std::optional<FixedZone> FixedZoneOfFile(std::string_view bytes);

}  // namespace vantor::records
