// ByteBuffer: an owning run of bytes over malloc and realloc, for answer bodies of any size.
//
// It grows with realloc, which the C library does for a large block by remapping its pages
// (no copy) and for a small one in place where it can: a body of hundreds of megabytes is never
// copied on its way in, and only the pages that hold bytes are ever touched. The room beyond the
// bytes is the caller's choice (Reserve); Append grows to exactly what it needs.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantor::base {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::string_view bytes);
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(const ByteBuffer& other);
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ~ByteBuffer();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view View() const { return {data_, size_}; }
  operator std::string_view() const { return View(); }  // NOLINT: reads like a string's

  // Room for at least `capacity` bytes; never shrinks. Throws std::bad_alloc.
  void Reserve(std::size_t capacity);
  // Adds `bytes` at the end, growing to no more than the new size when the room is short.
  void Append(std::string_view bytes);
  // No bytes; the room stays.
  void Clear() { size_ = 0; }

  friend bool operator==(const ByteBuffer& a, std::string_view b) { return a.View() == b; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vantor::base
