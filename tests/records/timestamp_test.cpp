/*
 * Checks that a Timestamp reads JSON, remembers which form it came in, and writes that form back.
 * UnmarshalJSON takes RFC 3339 text, Unix seconds or null. Text and null set a flag, and
 * MarshalJSON then writes quoted RFC 3339 text; with the flag clear it writes a bare number. The
 * reading table runs once with Berlin and once with UTC as the local zone, because the zone a
 * value ends up in depends on the local offset at that instant. Tests that need a known local zone
 * hold a ScopedZone while they ask.
 */
#include "records/timestamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "records/zone.h"

namespace vantor::records {
namespace {

using testing::ScopedZone;
using Zone = Timestamp::ZoneKind;

// Seconds from the Unix epoch back to 0001-01-01T00:00:00Z: 719162 days of 86400 seconds.
constexpr std::int64_t kZeroTimeUnix = -62135596800;

// --- Writing the Unix form -------------------------------------------------------------------

struct UnixWriteCase {
  // Whole seconds rounded down, with Nanos counted forward from them. Minus 1.5 seconds is
  // therefore -2 and 500000000, not -1 and -500000000.
  std::int64_t Seconds;
  std::int32_t Nanos;
  std::string Written;
};

// The number passes through a 64-bit count of nanoseconds, so far-off times wrap modulo 2^64. For
// the zero time, -62135596800 * 10^9 plus three times 2^64 is -6795364578871345152, written as
// -6795364578.8713455. The largest second wraps to exactly -10^9 nanoseconds, hence "-1". These
// wrapped values are pinned as expected output, and no error is reported for them.
TEST(TimestampUnixForm, WritesShortestPositionalSeconds) {
  const std::vector<UnixWriteCase> cases = {
      {1700000000, 0, "1700000000"},
      {1696168043, 500000000, "1696168043.5"},
      {1700000000, 250000000, "1700000000.2499998"},  // the double has no room for more
      {-1, 999999999, "-0.000000001"},                // one nanosecond before the epoch
      {0, 0, "0"},
      {-2, 500000000, "-1.5"},
      {kZeroTimeUnix, 0, "-6795364578.8713455"},  // nanoseconds wrap around
      // Beyond April 2262 the nanosecond count wraps as well.
      {9223372037, 0, "-9223372036.709553"},
      {std::numeric_limits<std::int64_t>::max(), 0, "-1"},
  };
  for (const auto& c : cases) {
    const Timestamp t = Timestamp::FromUnix(c.Seconds, c.Nanos, Zone::Utc);
    auto written = t.MarshalJSON();
    // Stops before the dereference below, since a failed result holds no string to compare.
    ASSERT_TRUE(written) << c.Seconds;
    EXPECT_EQ(*written, c.Written) << c.Seconds << "s " << c.Nanos << "ns";
  }
}

// A default-constructed Timestamp has its flag clear and so writes a number, while reading null
// into one gives the same instant with the flag set and writes text.
TEST(TimestampUnixForm, FreshTimestampIsTheZeroTimeWrittenAsNumber) {
  const Timestamp t;
  EXPECT_EQ(t.Unix(), kZeroTimeUnix);
  EXPECT_FALSE(t.IsRfc3339());
  EXPECT_EQ(t.Zone(), Zone::Utc);
  EXPECT_EQ(t.String(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(*t.MarshalJSON(), "-6795364578.8713455");
}

// --- Reading, in two fixed zones ---------------------------------------------------------------

struct ReadCase {
  // Instant, flag and written form are the same in both local zones, so they appear once. The zone
  // kind and the printed text depend on TZ and have a column for Berlin and one for UTC.
  std::string Raw;
  std::int64_t Unix;
  std::int32_t Nanos;
  bool Rfc3339;
  std::string Written;  // MarshalJSON afterwards
  // Text ending in Z gives Utc under both zones. A numeric offset gives Local if it equals the
  // local offset at that instant and Fixed otherwise; a bare number gives Local.
  Zone ZoneBerlin;
  // A Local time ends with the zone's abbreviation, such as CEST. A Fixed one has no name and
  // repeats its offset instead, as in "+0200 +0200".
  std::string StringBerlin;
  Zone ZoneUtc;
  std::string StringUtc;
};

// Built on the first call and shared by both zone runs. Two rows rest on arithmetic worth knowing:
// 123456768 is 482253 * 256, and 256 is the gap between doubles near 1.7e18 nanoseconds. For -1e20
// the lowest 64-bit count, -9223372036854775808 nanoseconds, splits into -9223372037 seconds and
// 145224192 nanoseconds, because the seconds round down.
const std::vector<ReadCase>& readCases() {
  static const std::vector<ReadCase> cases = {
      {"null", kZeroTimeUnix, 0, true, R"("0001-01-01T00:00:00Z")",  //
       Zone::Utc, "0001-01-01 00:00:00 +0000 UTC", Zone::Utc, "0001-01-01 00:00:00 +0000 UTC"},
      {R"("2023-10-01T11:47:23Z")", 1696160843, 0, true, R"("2023-10-01T11:47:23Z")",  //
       Zone::Utc, "2023-10-01 11:47:23 +0000 UTC", Zone::Utc, "2023-10-01 11:47:23 +0000 UTC"},
      // Offset that Berlin has at that instant: the local zone there, a nameless zone in UTC.
      {R"("2023-10-01T13:47:23.500+02:00")", 1696160843, 500000000, true,
       R"("2023-10-01T13:47:23.5+02:00")",  //
       Zone::Local, "2023-10-01 13:47:23.5 +0200 CEST", Zone::Fixed,
       "2023-10-01 13:47:23.5 +0200 +0200"},
      // Berlin is at +01:00 in January.
      {R"("2023-01-15T10:00:00+02:00")", 1673769600, 0, true, R"("2023-01-15T10:00:00+02:00")",
       Zone::Fixed, "2023-01-15 10:00:00 +0200 +0200", Zone::Fixed,
       "2023-01-15 10:00:00 +0200 +0200"},
      // A zero offset written as digits is the local zone only where the local offset is zero.
      {R"("2023-01-15T10:00:00+00:00")", 1673776800, 0, true, R"("2023-01-15T10:00:00Z")",
       Zone::Fixed, "2023-01-15 10:00:00 +0000 +0000", Zone::Local,
       "2023-01-15 10:00:00 +0000 UTC"},
      // The hour that occurs twice when summer time ends: the offset picks the instant.
      {R"("2023-10-29T02:30:00+02:00")", 1698539400, 0, true, R"("2023-10-29T02:30:00+02:00")",
       Zone::Local, "2023-10-29 02:30:00 +0200 CEST", Zone::Fixed,
       "2023-10-29 02:30:00 +0200 +0200"},
      {R"("2023-10-29T02:30:00+01:00")", 1698543000, 0, true, R"("2023-10-29T02:30:00+01:00")",
       Zone::Local, "2023-10-29 02:30:00 +0100 CET", Zone::Fixed,
       "2023-10-29 02:30:00 +0100 +0100"},
      {R"("2023-10-01T07:17:23-04:30")", 1696160843, 0, true, R"("2023-10-01T07:17:23-04:30")",
       Zone::Fixed, "2023-10-01 07:17:23 -0430 -0430", Zone::Fixed,
       "2023-10-01 07:17:23 -0430 -0430"},
      // Fraction digits beyond the ninth are dropped, not rounded.
      {R"("2023-10-01T11:47:23.1234567899Z")", 1696160843, 123456789, true,
       R"("2023-10-01T11:47:23.123456789Z")",  //
       Zone::Utc, "2023-10-01 11:47:23.123456789 +0000 UTC", Zone::Utc,
       "2023-10-01 11:47:23.123456789 +0000 UTC"},
      {R"("0000-01-01T00:00:00Z")", -62167219200, 0, true, R"("0000-01-01T00:00:00Z")",  //
       Zone::Utc, "0000-01-01 00:00:00 +0000 UTC", Zone::Utc, "0000-01-01 00:00:00 +0000 UTC"},
      {R"("2024-02-29T23:59:59.999999999Z")", 1709251199, 999999999, true,
       R"("2024-02-29T23:59:59.999999999Z")",  //
       Zone::Utc, "2024-02-29 23:59:59.999999999 +0000 UTC", Zone::Utc,
       "2024-02-29 23:59:59.999999999 +0000 UTC"},
      // Unix seconds: local zone, flag clear.
      {"1696160843", 1696160843, 0, false, "1696160843",  //
       Zone::Local, "2023-10-01 13:47:23 +0200 CEST", Zone::Local, "2023-10-01 11:47:23 +0000 UTC"},
      {"-0.25", -1, 750000000, false, "-0.25",  //
       Zone::Local, "1970-01-01 00:59:59.75 +0100 CET", Zone::Local,
       "1969-12-31 23:59:59.75 +0000 UTC"},
      {"-1.5", -2, 500000000, false, "-1.5",  //
       Zone::Local, "1970-01-01 00:59:58.5 +0100 CET", Zone::Local,
       "1969-12-31 23:59:58.5 +0000 UTC"},
      {"0.5", 0, 500000000, false, "0.5",  //
       Zone::Local, "1970-01-01 01:00:00.5 +0100 CET", Zone::Local,
       "1970-01-01 00:00:00.5 +0000 UTC"},
      // A double holds about 16 digits: the nanoseconds come out as 123456768.
      {"1700000000.123456789", 1700000000, 123456768, false, "1700000000.1234567",  //
       Zone::Local, "2023-11-14 23:13:20.123456768 +0100 CET", Zone::Local,
       "2023-11-14 22:13:20.123456768 +0000 UTC"},
      {"1.7e9", 1700000000, 0, false, "1700000000",  //
       Zone::Local, "2023-11-14 23:13:20 +0100 CET", Zone::Local, "2023-11-14 22:13:20 +0000 UTC"},
      {"-0", 0, 0, false, "0",  //
       Zone::Local, "1970-01-01 01:00:00 +0100 CET", Zone::Local, "1970-01-01 00:00:00 +0000 UTC"},
      // Too small for a double: zero, not an error.
      {"1e-400", 0, 0, false, "0",  //
       Zone::Local, "1970-01-01 01:00:00 +0100 CET", Zone::Local, "1970-01-01 00:00:00 +0000 UTC"},
      // Beyond the 64-bit nanosecond range: the nearest instant inside it.
      {"1e20", 9223372036, 854775807, false, "9223372036.854776",  //
       Zone::Local, "2262-04-12 01:47:16.854775807 +0200 CEST", Zone::Local,
       "2262-04-11 23:47:16.854775807 +0000 UTC"},
      {"-1e20", -9223372037, 145224192, false, "-9223372036.854776",  //
       Zone::Local, "1677-09-21 01:06:11.145224192 +0053 LMT", Zone::Local,
       "1677-09-21 00:12:43.145224192 +0000 UTC"},
  };
  return cases;
}

// The parameter is the TZ name. Each test gets its own fixture object, so the zone is set before
// the test body runs and restored after it, even if an ASSERT leaves the body early.
class TimestampRead : public ::testing::TestWithParam<std::string> {
 protected:
  ScopedZone zone_{GetParam()};
  // Selects the expected columns. Any name other than Europe/Berlin is checked against the UTC
  // columns, so a third zone needs columns of its own.
  bool berlin() const { return GetParam() == "Europe/Berlin"; }
};

TEST_P(TimestampRead, ReadsEachFormAndWritesItBack) {
  for (const auto& c : readCases()) {
    SCOPED_TRACE(c.Raw);
    // A new object for each row: the flag survives later reads, so a reused one would carry it
    // from the text rows into the numeric rows.
    Timestamp t;
    const Error err = t.UnmarshalJSON(c.Raw);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(t.Unix(), c.Unix);
    EXPECT_EQ(t.Nanosecond(), c.Nanos);
    EXPECT_EQ(t.IsRfc3339(), c.Rfc3339);
    EXPECT_EQ(t.Zone(), berlin() ? c.ZoneBerlin : c.ZoneUtc);
    EXPECT_EQ(t.String(), berlin() ? c.StringBerlin : c.StringUtc);
    // The output is normalised and need not equal the input: "+00:00" comes back as Z, ".500" as
    // ".5" and 1.7e9 as 1700000000.
    auto written = t.MarshalJSON();
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, c.Written);
  }
}

// An Error converts to true when reading failed. The table covers broken dates and times, bad
// offsets, JSON of other types, and number spellings that JSON does not allow, such as "+1" or
// ".5".
TEST_P(TimestampRead, RejectsWhatIsNeitherRfc3339NorANumber) {
  const std::vector<std::string> bad = {
      R"("2023-10-01t11:47:23Z")",       // lower-case t
      R"("2023-10-01T11:47:23z")",       // lower-case z
      R"("2023-10-01 11:47:23Z")",       // blank for T
      R"("2023-10-01T11:47:60Z")",       // no leap seconds
      R"("2023-10-01T24:00:00Z")",       //
      R"("2023-10-01T11:60:00Z")",       //
      R"("2023-02-29T11:47:23Z")",       // not a leap year
      R"("2023-04-31T11:47:23Z")",       //
      R"("2023-13-01T11:47:23Z")",       //
      R"("2023-00-01T11:47:23Z")",       //
      R"("2023-10-00T11:47:23Z")",       //
      R"("2023-10-01T11:47:23,5Z")",     // comma fraction
      R"("2023-10-01T11:47:23.Z")",      // empty fraction
      R"("2023-10-01T11:47:23")",        // no zone
      R"("2023-10-01T11:47:23+24:00")",  //
      R"("2023-10-01T11:47:23+01:60")",  //
      R"("2023-10-01T11:47:23+0100")",   // no colon in the offset
      R"("2023-10-01T1:47:23Z")",        // one-digit hour
      R"("12023-10-01T11:47:23Z")",      // five-digit year
      R"("2023-10-01T11:47:23Zjunk")",   //
      R"("2023-10-01T11:47:23\u005a")",  // an escape is not the letter
      R"("1696160843")",                 // a quoted number
      R"("")",                           //
      "\"",                              // a lone quote
      "true",                            //
      "{}",                              //
      "[1]",                             //
      "+1",                              //
      "1.",                              //
      ".5",                              //
      "0x10",                            //
      "NaN",                             //
      "Infinity",                        //
      "1e400",                           // beyond the double range
      "",                                //
  };
  for (const auto& raw : bad) {
    Timestamp t;
    EXPECT_TRUE(t.UnmarshalJSON(raw)) << raw;
    // A failed read must not set the flag either, even where the input was quoted like RFC 3339
    // text.
    EXPECT_FALSE(t.IsRfc3339()) << raw;
  }
}

// The lambda supplies the suffix of the test names. GoogleTest allows only letters, digits and
// underscores there, so the slash in "Europe/Berlin" rules out using the parameter itself.
INSTANTIATE_TEST_SUITE_P(Zones, TimestampRead, ::testing::Values("Europe/Berlin", "UTC"),
                         [](const auto& info) { return info.param == "UTC" ? "Utc" : "Berlin"; });

// The two kinds of bad input leave different states behind. An unquoted value fails without
// touching the time, nanoseconds or zone; a quoted one fails after they have gone back to the zero
// time in UTC.
TEST(TimestampReadFailure, QuotedTextResetsTheTimeUnquotedLeavesIt) {
  ScopedZone zone("UTC");
  // Starts with a nonzero nanosecond and the Local kind, so that both the untouched state and the
  // later reset show in every field checked.
  Timestamp t = Timestamp::FromUnix(1696160843, 5, Zone::Local);
  EXPECT_TRUE(t.UnmarshalJSON("true"));
  EXPECT_EQ(t.Unix(), 1696160843);
  EXPECT_EQ(t.Nanosecond(), 5);
  EXPECT_EQ(t.Zone(), Zone::Local);

  // The quotes are part of the quoted input in the message, which tells this case apart from the
  // same digits given as a bare number, which would be read.
  const Error err = t.UnmarshalJSON(R"("1696160843")");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), R"(cannot read "1696160843" as a number of seconds)");
  EXPECT_EQ(t.Unix(), kZeroTimeUnix);
  EXPECT_EQ(t.Nanosecond(), 0);
  EXPECT_EQ(t.Zone(), Zone::Utc);
}

// "-1e400" is a well-formed number too large for a double, so it gets a message of its own. Too
// small is different: 1e-400 reads as zero.
TEST(TimestampReadFailure, OutOfRangeNumberSaysSo) {
  Timestamp t;
  const Error err = t.UnmarshalJSON("-1e400");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "number of seconds -1e400 is out of range");
}

// The number replaces the time but not the form, so the flag set by null still decides how it is
// written. With TZ at UTC the local offset is zero and comes out as Z.
TEST(TimestampFlag, IsNeverClearedOnceSet) {
  ScopedZone zone("UTC");
  Timestamp t;
  ASSERT_FALSE(t.UnmarshalJSON("null"));
  ASSERT_FALSE(t.UnmarshalJSON("1696160843"));
  EXPECT_TRUE(t.IsRfc3339());
  // Read as Unix seconds (local zone), written as RFC 3339 text in that zone.
  EXPECT_EQ(*t.MarshalJSON(), R"("2023-10-01T11:47:23Z")");
}

// --- Writing the RFC 3339 form: its limits -----------------------------------------------------

Timestamp flagged(std::int64_t seconds, Zone zone, std::int32_t offset = 0) {
  // FromUnix leaves the flag clear, and reading null is how these tests set it without changing
  // the instant, zone or offset. The offset matters for Fixed times.
  Timestamp t = Timestamp::FromUnix(seconds, 0, zone, offset);
  // EXPECT, because GoogleTest's ASSERT macros return without a value and do not compile in a
  // function that returns a Timestamp.
  EXPECT_FALSE(t.UnmarshalJSON("null"));  // null sets the flag and keeps the time
  return t;
}

// Each limit is tried on both sides: the last second of 9999 and the first of 10000, the first
// second of year 0 and the one before it, an offset one second short of a day and a full day.
TEST(TimestampRfc3339Form, FailsOutsideYears0To9999AndFor24HourOffsets) {
  constexpr std::int64_t kYear10000 = 253402300800;  // 10000-01-01T00:00:00Z
  constexpr std::int64_t kYear0 = -62167219200;      // 0000-01-01T00:00:00Z

  EXPECT_EQ(*flagged(kYear10000 - 1, Zone::Utc).MarshalJSON(), R"("9999-12-31T23:59:59Z")");
  EXPECT_FALSE(flagged(kYear10000, Zone::Utc).MarshalJSON());
  EXPECT_EQ(*flagged(kYear0, Zone::Utc).MarshalJSON(), R"("0000-01-01T00:00:00Z")");
  EXPECT_FALSE(flagged(kYear0 - 1, Zone::Utc).MarshalJSON());
  // The year counts in the time's own zone.
  EXPECT_EQ(*flagged(kYear10000, Zone::Fixed, -3600).MarshalJSON(),
            R"("9999-12-31T23:00:00-01:00")");

  // 86399 seconds is 23:59:59. RFC 3339 offsets have no seconds, so "+23:59" is written while the
  // clock time still uses the full offset. 86400 would need "+24:00" and fails.
  EXPECT_EQ(*flagged(0, Zone::Fixed, 86399).MarshalJSON(), R"("1970-01-01T23:59:59+23:59")");
  EXPECT_FALSE(flagged(0, Zone::Fixed, 86400).MarshalJSON());
  EXPECT_FALSE(flagged(0, Zone::Fixed, -86400).MarshalJSON());

  const auto failed = flagged(kYear10000, Zone::Utc).MarshalJSON();
  EXPECT_EQ(failed.error().message(),
            "cannot write the time as RFC 3339: year 10000 is outside 0 to 9999");
}

// --- Text forms and the local zone ------------------------------------------------------------

TEST(TimestampText, DateTimeInOwnZoneAndInLocalZone) {
  // DateTime uses the time's own zone and LocalDateTime the one set here. Both drop the fraction
  // without rounding, so 23.9 seconds prints as 23.
  ScopedZone zone("Europe/Berlin");
  Timestamp fixed;
  ASSERT_FALSE(fixed.UnmarshalJSON(R"("2023-10-01T07:17:23.9-04:30")"));
  EXPECT_EQ(fixed.DateTime(), "2023-10-01 07:17:23");
  // 07:17:23 at -04:30 is 11:47:23 UTC, and Berlin is at +02:00 on that day.
  EXPECT_EQ(fixed.LocalDateTime(), "2023-10-01 13:47:23");

  Timestamp utc;
  ASSERT_FALSE(utc.UnmarshalJSON(R"("2023-01-15T10:00:00Z")"));
  EXPECT_EQ(utc.DateTime(), "2023-01-15 10:00:00");
  EXPECT_EQ(utc.LocalDateTime(), "2023-01-15 11:00:00");

  EXPECT_EQ(LocalDateTimeOfUnix(1696160843), "2023-10-01 13:47:23");
  // One second before the epoch is 23:59:59 UTC on the last day of 1969, already the next day in
  // Berlin at +01:00.
  EXPECT_EQ(LocalDateTimeOfUnix(-1), "1970-01-01 00:59:59");
}

// Both blocks ask about 1696160843 and must get 7200 and then 0, so an answer remembered under
// Berlin must not outlive the change of TZ. The braces end the first ScopedZone before the second
// begins.
TEST(TimestampText, LocalZoneFollowsTz) {
  {
    ScopedZone zone("Europe/Berlin");
    const LocalZone summer = LocalZoneAt(1696160843);
    EXPECT_EQ(summer.Offset, 7200);
    EXPECT_EQ(summer.Abbreviation, "CEST");
    const LocalZone winter = LocalZoneAt(1673776800);
    EXPECT_EQ(winter.Offset, 3600);
    EXPECT_EQ(winter.Abbreviation, "CET");
    // No offset is passed: for Local it comes from the zone at that instant.
    EXPECT_EQ(Timestamp::FromUnix(1696160843, 0, Zone::Local).Offset(), 7200);
    // A change of zone within an hour: local mean time until 1893-03-31 23:06:32 UTC. Each
    // second of that hour is asked twice, so what is remembered of the hour is asked too.
    constexpr std::int64_t kChange = -2422054408;
    // kChange lies 392 seconds into a clock hour, so kChange - 1 and kChange share that hour yet
    // differ in offset. One answer kept for the whole hour would be wrong for one of them. 3208
    // seconds is 53 minutes 28 seconds, Berlin's local mean time.
    for (int round = 0; round < 2; ++round) {
      for (const std::int64_t at : {kChange - 3600, kChange - 1, kChange, kChange + 3600}) {
        EXPECT_EQ(LocalZoneAt(at).Offset, at < kChange ? 3208 : 3600) << at;
        EXPECT_EQ(LocalZoneAt(at).Abbreviation, at < kChange ? "LMT" : "CET") << at;
      }
    }
  }
  {
    ScopedZone zone("UTC");
    const LocalZone utc = LocalZoneAt(1696160843);
    EXPECT_EQ(utc.Offset, 0);
    EXPECT_EQ(utc.Abbreviation, "UTC");
  }
}

// Adding a positive offset to the largest second, or a negative one to the smallest, does not fit
// in 64 bits, so the date must be worked out without forming that sum.
TEST(TimestampText, FarAwayTimesFormatWithoutOverflow) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(Timestamp::FromUnix(kMax, 999999999, Zone::Utc).String(),
            "292277026596-12-04 15:30:07.999999999 +0000 UTC");
  EXPECT_EQ(Timestamp::FromUnix(kMin, 0, Zone::Utc).String(),
            "-292277022657-01-27 08:29:52 +0000 UTC");
  // Offsets at the extremes must not overflow either.
  EXPECT_EQ(Timestamp::FromUnix(kMax, 0, Zone::Fixed, 3600).DateTime(),
            "292277026596-12-04 16:30:07");
  EXPECT_EQ(Timestamp::FromUnix(kMin, 0, Zone::Fixed, -3600).DateTime(),
            "-292277022657-01-27 07:29:52");
  ScopedZone zone("Europe/Berlin");
  EXPECT_EQ(Timestamp::FromUnix(kMax, 0, Zone::Local).String(),
            "292277026596-12-04 16:30:07 +0100 CET");
  // Checks only that some text comes back at the lowest second, not which date it shows.
  EXPECT_FALSE(LocalDateTimeOfUnix(kMin).empty());
  // Nanoseconds beyond a second are carried, saturating at the end of time.
  EXPECT_EQ(Timestamp::FromUnix(kMax, 1000000000, Zone::Utc).Unix(), kMax);
  // Nanoseconds below zero borrow a second: 5 seconds minus 1 nanosecond is kept as 4 seconds and
  // 999999999, so the nanosecond part stays within 0 to 999999999.
  EXPECT_EQ(Timestamp::FromUnix(5, -1, Zone::Utc).Unix(), 4);
  EXPECT_EQ(Timestamp::FromUnix(5, -1, Zone::Utc).Nanosecond(), 999999999);
}

}  // namespace
}  // namespace vantor::records
