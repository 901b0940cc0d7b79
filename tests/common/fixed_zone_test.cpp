/*
 * Checks which time zones count as fixed, meaning one offset and abbreviation for all times.
 * zoneFile builds zone files in memory, and the first test feeds them straight to FixedZoneOfFile.
 * The second writes such files to a temporary directory, selects them through TZDIR and TZ, and
 * compares LocalZoneAt with what localtime_r reports, so that the shortcut for fixed zones cannot
 * change a result.
 */
#include "common/fixed_zone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/timestamp.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace vantor::common {
namespace {

// Appends the value with its highest byte first, as the zone format requires: 19800 becomes 00 00
// 4D 58.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// One kind of local time, with its offset in seconds east of UTC.
struct Type {
  std::int32_t offset;
  bool dst;
  std::string name;
};

// A zone file: a version 1 block with 32-bit times, then (version 2) the same with 64-bit times
// and a rule line, or `second` in place of the repeated block.
std::string zoneFile(const std::vector<std::int64_t>& times, const std::vector<Type>& types,
                     int leaps, char version = '2') {
  // Writes one header with its data. The wide form differs only in using eight bytes for each
  // time; the counts are the same.
  const auto block = [&](bool wide) {
    std::string names;
    std::vector<std::size_t> at;
    for (const Type& t : types) {
      // Remembers where each name starts in the joined, NUL-terminated list. For CET and CEST that
      // is 0 and 4, and the type records refer to names by these numbers.
      at.push_back(names.size());
      names += t.name + '\0';
    }
    std::string out = "TZif";
    out += version;
    out += std::string(15, '\0');
    // The format fixes the order of the six counts. The first two belong to optional indicator
    // lists, which are left empty.
    for (const std::uint32_t count :
         {0u, 0u, static_cast<std::uint32_t>(leaps), static_cast<std::uint32_t>(times.size()),
          static_cast<std::uint32_t>(types.size()), static_cast<std::uint32_t>(names.size())}) {
      put32(out, count);
    }
    for (const std::int64_t t : times) {
      // The high half goes first. Converting to unsigned before the shift makes a negative time
      // fill it with one bits, so -1000000 is written in proper 64-bit two's complement.
      if (wide) put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) >> 32));
      put32(out, static_cast<std::uint32_t>(t));
    }
    // Transitions take the types in turn, so types must not be empty when there are times.
    for (std::size_t k = 0; k < times.size(); ++k) out += static_cast<char>(k % types.size());
    for (std::size_t k = 0; k < types.size(); ++k) {
      put32(out, static_cast<std::uint32_t>(types[k].offset));
      out += static_cast<char>(types[k].dst);
      out += static_cast<char>(at[k]);
    }
    out += names;
    for (int k = 0; k < leaps; ++k) {
      if (wide) put32(out, 0);
      put32(out, 78796800 + k);
      put32(out, k + 1);
    }
    return out;
  };
  std::string file = block(false);
  // A NUL version stands for the oldest format, which ends after the 32-bit block. The rule line
  // uses a name that no type has, so an abbreviation taken from it would fail the checks.
  if (version != '\0') file += block(true) + "\nXXX-1\n";
  return file;
}

TEST(FixedZone, OnlyOneKindOfTimeWithoutTransitionsIsFixed) {
  const auto fixed = FixedZoneOfFile(zoneFile({}, {{19800, false, "IST"}}, 0));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->offset, 19800);
  EXPECT_EQ(fixed->abbreviation, "IST");
  const auto old = FixedZoneOfFile(zoneFile({}, {{-3600, false, "-01"}}, 0, '\0'));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->offset, -3600);
  EXPECT_EQ(old->abbreviation, "-01");

  // For the file cut short, the first block takes 44 bytes of header, 6 for the type and 4 for the
  // name, 54 in all. Keeping 60 bytes therefore ends inside the second header.
  const std::string cases[] = {
      zoneFile({-1000000}, {{3600, false, "CET"}}, 0),                           // a transition
      zoneFile({}, {{3600, false, "CET"}, {7200, true, "CEST"}}, 0),             // two kinds
      zoneFile({}, {{0, false, "UTC"}}, 2),                                      // leap seconds
      zoneFile({}, {{0, false, "UTC"}}, 0).substr(0, 60),                        // cut short
      "TZif2" + std::string(100, '\0'),                                          // no names
      "not a zone file at all, not a zone file at all, not a zone file at all",  //
  };
  // Prints the size on failure, as the content is mostly unprintable.
  for (const std::string& bytes : cases) EXPECT_FALSE(FixedZoneOfFile(bytes)) << bytes.size();
}

TEST(FixedZone, TheLibraryAndTheFileAgreeOrTheZoneIsNotFixed) {
  vantor::testsupport::TempDir dir;
  {
    // The stream is a temporary, so the file is closed and complete at the end of this statement,
    // before any lookup.
    std::ofstream(dir.path() / "Fix", std::ios::binary) << zoneFile({}, {{19800, false, "IST"}}, 0);
    std::ofstream(dir.path() / "Moving", std::ios::binary)
        << zoneFile({0}, {{3600, false, "AAA"}, {7200, false, "BBB"}}, 0);
  }
  vantor::testing::ScopedEnv env;
  env.Set("TZDIR", dir.path().string());
  // Keeps the variable and the argument equal, so that the library and the file lookup are asked
  // about the same zone.
  const auto zoneFor = [&](const char* tz) {
    env.Set("TZ", tz ? std::optional<std::string>(tz) : std::nullopt);
    return ExamineFixedZone(tz);
  };
  const auto fix = zoneFor("Fix");
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->offset, 19800);
  // A leading colon in TZ is allowed and must lead to the same file.
  EXPECT_EQ(zoneFor(":Fix")->abbreviation, "IST");
  EXPECT_FALSE(zoneFor("Moving"));
  EXPECT_FALSE(zoneFor("Missing"));
  EXPECT_FALSE(zoneFor("JST-9"));  // a rule string, no file: the library is asked
  // Looked up through the fixed zone or the library, the local zone is the same.
  for (const char* tz : {"Fix", "Moving", "JST-9"}) {
    env.Set("TZ", tz);
    // The first and last times do not fit in 32 bits, and the others lie on both sides of the
    // epoch, where Moving has its transition.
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
}  // namespace vantor::common
