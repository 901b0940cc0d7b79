/*
 * Checks when a time zone counts as fixed, which here means one offset and one abbreviation for
 * all times. The first test feeds zone file bytes to the parser directly. The second writes zone
 * files into a temporary directory, points TZDIR and TZ at them, and compares the lookup with what
 * localtime_r reports, so a shortcut for fixed zones cannot change the local time that callers
 * see. The environment belongs to the whole process and is set before each lookup.
 */
#include "records/fixed_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "records/timestamp.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/zone_file.h"

namespace vantor::records {
namespace {

using vantor::testsupport::Type;
using vantor::testsupport::zoneFile;

TEST(FixedZone, OnlyOneKindOfTimeWithoutTransitionsIsFixed) {
  // Offsets are seconds east of UTC: 19800 is 5 hours 30 minutes.
  const auto fixed = FixedZoneOfFile(zoneFile({}, {{19800, false, "IST"}}, 0));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->offset, 19800);
  EXPECT_EQ(fixed->abbreviation, "IST");
  const auto old = FixedZoneOfFile(zoneFile({}, {{-3600, false, "-01"}}, 0, '\0'));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->offset, -3600);
  EXPECT_EQ(old->abbreviation, "-01");

  const std::string cases[] = {
      zoneFile({-1000000}, {{3600, false, "CET"}}, 0),                           // a transition
      zoneFile({}, {{3600, false, "CET"}, {7200, true, "CEST"}}, 0),             // two kinds
      zoneFile({}, {{0, false, "UTC"}}, 2),                                      // leap seconds
      zoneFile({}, {{0, false, "UTC"}}, 0).substr(0, 60),                        // cut short
      "TZif2" + std::string(100, '\0'),                                          // no names
      "not a zone file at all, not a zone file at all, not a zone file at all",  //
  };
  // The size identifies the case on a failure, as the bytes include NULs and do not print well.
  for (const std::string& bytes : cases) EXPECT_FALSE(FixedZoneOfFile(bytes)) << bytes.size();
}

TEST(FixedZone, TheLibraryAndTheFileAgreeOrTheZoneIsNotFixed) {
  vantor::testsupport::TempDir dir;
  {
    // The unnamed stream closes at the end of the statement, so the file is complete before it is
    // looked up.
    std::ofstream(dir.path() / "Fix", std::ios::binary) << zoneFile({}, {{19800, false, "IST"}}, 0);
    std::ofstream(dir.path() / "Moving", std::ios::binary)
        << zoneFile({0}, {{3600, false, "AAA"}, {7200, false, "BBB"}}, 0);
  }
  vantor::testing::ScopedEnv env;
  env.Set("TZDIR", dir.path().string());
  const auto zoneFor = [&](const char* tz) {
    env.Set("TZ", tz ? std::optional<std::string>(tz) : std::nullopt);
    return ExamineFixedZone(tz);
  };
  const auto fix = zoneFor("Fix");
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->offset, 19800);
  EXPECT_EQ(zoneFor(":Fix")->abbreviation, "IST");
  EXPECT_FALSE(zoneFor("Moving"));
  EXPECT_FALSE(zoneFor("Missing"));
  EXPECT_FALSE(zoneFor("JST-9"));  // a rule string, no file: the library is asked
  // Looked up through the fixed zone or the library, the local zone is the same.
  for (const char* tz : {"Fix", "Moving", "JST-9"}) {
    env.Set("TZ", tz);
    // -1 and 0 lie on either side of the one transition in Moving, at 0; the first and last values
    // do not fit in 32 bits.
    for (const std::int64_t t : {std::int64_t{-5000000000}, std::int64_t{-1}, std::int64_t{0},
                                 std::int64_t{1700000000}, std::int64_t{90000000000}}) {
      const std::time_t at = static_cast<std::time_t>(t);
      std::tm tm{};
      ASSERT_TRUE(localtime_r(&at, &tm));
      const LocalZone zone = LocalZoneAt(t);
      EXPECT_EQ(zone.offset, tm.tm_gmtoff) << tz << " " << t;
      EXPECT_EQ(zone.abbreviation, tm.tm_zone) << tz << " " << t;
    }
  }
}

}  // namespace
}  // namespace vantor::records
