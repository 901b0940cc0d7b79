// Answer body decoding: transparent gunzip and conversion of declared non-UTF-8 text to UTF-8.
//
// Both work on a stream of chunks so that a body written to a file never needs to be held whole.
// Gzip is handled here rather than by libcurl because libcurl would also undo brotli or zstd
// (and fail on encodings it lacks), whereas other encodings must reach the caller untouched.
#pragma once

#include <iconv.h>
#include <zlib.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::http {

// Undoes a gzip Content-Encoding (several members in a row are allowed).
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Appends the decoded bytes of `in` to `out`; an error for a corrupt stream.
  vantor::Error Feed(std::string_view in, std::string& out);
  // An error when the stream stopped in the middle ("unexpected EOF").
  vantor::Error Finish();

 private:
  z_stream stream_{};
  bool ended_ = false;       // the current member is complete
  bool seen_input_ = false;  // an empty body is an empty answer, not a truncated stream
};

// The character set a text answer declares, decided from its Content-Type and the first bytes
// of its body: a byte-order mark first, then the charset parameter, then an HTML meta
// declaration. Returns an iconv name for a set other than UTF-8, or empty when there is nothing
// to convert (not a text type, UTF-8, undeclared, or unknown to iconv).
std::string DeclaredCharset(std::string_view content_type, std::string_view head);

// How many leading body bytes DeclaredCharset looks at.
inline constexpr std::size_t kCharsetSniffBytes = 1024;

// Converts a body to UTF-8 chunk by chunk. The decision waits for kCharsetSniffBytes of body (or
// its end); bytes that are not valid in the source set become U+FFFD.
class CharsetDecoder {
 public:
  explicit CharsetDecoder(std::string content_type) : content_type_(std::move(content_type)) {}
  ~CharsetDecoder();
  CharsetDecoder(const CharsetDecoder&) = delete;
  CharsetDecoder& operator=(const CharsetDecoder&) = delete;

  void Feed(std::string_view in, std::string& out);
  void Finish(std::string& out);
  // True once it is decided that the body passes unchanged and nothing is held back: further
  // input may then bypass Feed.
  bool PassesThrough() const {
    return decided_ && cd_ == reinterpret_cast<iconv_t>(-1) && pending_.empty();
  }

 private:
  void Decide();
  void Convert(std::string& out, bool last);

  std::string content_type_;
  bool decided_ = false;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  std::string pending_;  // undecided head, or an incomplete sequence awaiting its rest
};

}  // namespace vantor::http
