// The answer body's buffer: bytes survive every growth, copies are their own, a move leaves
// nothing behind, and the room is what was asked for.
#include "base/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vantor::base {
namespace {

TEST(ByteBuffer, KeepsItsBytesThroughGrowthCopiesAndMoves) {
  ByteBuffer buffer;
  std::string expected;
  // Pieces of many sizes, past the point where the C library maps large blocks of its own.
  for (std::size_t i = 0; expected.size() < (std::size_t{3} << 20); ++i) {
    const std::string piece((i * 7919) % 70000, static_cast<char>('a' + i % 26));
    buffer.Append(piece);
    expected += piece;
    ASSERT_EQ(buffer.size(), expected.size());
  }
  EXPECT_TRUE(buffer.View() == expected);

  ByteBuffer copy(buffer);
  copy.Append("!");
  EXPECT_TRUE(buffer.View() == expected);
  EXPECT_TRUE(copy.View() == expected + "!");

  const char* bytes = buffer.data();
  ByteBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.data(), bytes);  // views into the bytes stay valid
  EXPECT_TRUE(buffer.empty());     // NOLINT(bugprone-use-after-move): it is left empty
  moved = ByteBuffer("short");
  EXPECT_EQ(moved.View(), "short");
}

TEST(ByteBuffer, GrowsOnlyAsAsked) {
  ByteBuffer buffer("abc");
  EXPECT_EQ(buffer.capacity(), 3u);  // no room ahead that nobody asked for
  buffer.Reserve(100);
  EXPECT_EQ(buffer.capacity(), 100u);
  buffer.Reserve(10);  // never shrinks
  EXPECT_EQ(buffer.capacity(), 100u);
  buffer.Append(std::string(97, 'x'));
  EXPECT_EQ(buffer.capacity(), 100u);
  buffer.Clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), 100u);
}

}  // namespace
}  // namespace vantor::base
