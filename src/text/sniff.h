// Content sniffing: the media type of bytes whose type nobody declared.
//
// Follows the WHATWG MIME Sniffing rules for identifying a resource with an unknown type (with
// scriptable types allowed): markup and document signatures, byte-order marks, image, audio and
// video, and archive signatures. Bytes without binary control bytes are plain UTF-8 text;
// anything else is an octet stream.
#pragma once

#include <cstddef>
#include <string_view>

namespace vantor::text {

// How many leading bytes SniffContentType looks at; later bytes are ignored.
inline constexpr std::size_t kSniffBytes = 512;

// "image/png", "text/html; charset=utf-8", "text/plain; charset=utf-8",
// "application/octet-stream", ...
std::string_view SniffContentType(std::string_view head);

}  // namespace vantor::text
