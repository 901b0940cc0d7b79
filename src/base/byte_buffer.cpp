/*
 * Owns one malloc block and keeps size_ at or below capacity_, so the free room is capacity_ -
 * size_ and never wraps. Append writes the bytes and calls Reserve when they do not fit. Copies go
 * through Append, while moves hand over the block and leave the source empty but usable.
 */
#include "base/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace vantor::base {

ByteBuffer::ByteBuffer(std::string_view bytes) { Append(bytes); }

ByteBuffer::ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.View()) {}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) {
    // Clear keeps the block, so a copy that fits needs no allocation.
    Clear();
    Append(other.View());
  }
  return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

void ByteBuffer::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_, capacity);
  // A failed realloc leaves the old block valid, so data_ is replaced only after this check.
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

void ByteBuffer::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    // Guards the sum below against wrapping to a small capacity.
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
    Reserve(size_ + bytes.size());
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace vantor::base
