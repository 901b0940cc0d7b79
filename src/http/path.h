// Path segments from outside input: the one place where a record id becomes part of a URL path.
//
// An id is whatever the user typed or the server sent. Put into "/uploads/" + id unchanged, an id
// such as "../forms/x", "a?b" or "a#b" would name another resource or add query text. Every item
// path therefore carries the id as exactly one escaped segment.
#pragma once

#include <string>
#include <string_view>

namespace vantor::http {

// `text` as one path segment: the unreserved characters (A-Z a-z 0-9 - . _ ~), the sub-delims
// (! $ & ' ( ) * + , ; =), ":" and "@" stay as they are; every other byte, "/", "?", "#", "%",
// blanks, controls and bytes of 0x80 and above included, becomes %XX with upper-case hex digits.
// The whole segments "." and ".." become "%2E" and "%2E%2E", so that they cannot walk up. Plain
// ids come back unchanged.
std::string EscapePathSegment(std::string_view text);

}  // namespace vantor::http
