// Header values of the form "type; name=value; ...": a Content-Disposition (RFC 2183) or a
// media type (RFC 2045), with parameters by RFC 2045 and their extensions by RFC 2231.
//
// The value comes from the server, so the parser takes nothing on trust: it is pure, reads each
// byte once, and fails with a plain message for anything malformed.
//
// - The type is the text before the first ";", blanks around it ignored, in lower case. It is
//   one token ("attachment") or two joined by a slash ("text/plain").
// - Parameter names are tokens compared without regard to case (kept in lower case); values are
//   tokens or quoted strings (a backslash quotes the next character). A parameter given twice
//   with different values is an error; given twice alike, it counts once. A trailing ";" is
//   allowed.
// - Extended parameters: `name*=charset'language'value` with %XX escapes, and numbered
//   continuations `name*0`, `name*1`, ... (each of them plain, or `name*N*` escaped; only the
//   first carries the charset). Decoded extended values take the place of a plain `name`; they
//   are decoded only when the charset is UTF-8 or US-ASCII, otherwise the plain value stays.
//
// Errors, to the letter:
//   "mime: no media type"                           empty value, or no type before the ";"
//   "mime: expected slash after first token"        "inline x", "atta@chment"
//   "mime: expected token after slash"              "text/"
//   "mime: unexpected content after media subtype"  "text/plain x", "a/b/c"
//   "mime: invalid media parameter"                 "a; b", "a; b=", "a; b=\"open", "a; b=c d"
//   "mime: duplicate parameter name"                "a; b=1; B=2"
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vantor::api {

struct Disposition {
  std::string Type;                           // in lower case
  std::map<std::string, std::string> Params;  // names in lower case, values decoded
};

std::expected<Disposition, Error> ParseDisposition(std::string_view value);

}  // namespace vantor::api
