#include "records/untaint.h"

#include <re2/re2.h>

#include <vector>

#include "base/utf8.h"

namespace vantor::records {

Untainted Untaint(std::string_view input, const re2::RE2& wanted) {
  // The expression sees every byte that is not valid UTF-8 as U+FFFD, so that a class such as
  // [^a-z] matches (and removes) it; RE2 itself would never match such a byte. The cleaned text
  // is cut from the original bytes, so kept bytes stay as they were.
  std::string text;
  std::vector<std::size_t> origin;  // origin[k]: offset in input of text[k]; one more at the end
  bool valid = true;
  for (std::size_t i = 0; i < input.size() && valid;) {
    const std::size_t len = text::Utf8SequenceLength(input, i);
    valid = len != 0;
    i += len;
  }
  if (valid) {
    text.assign(input);
  } else {
    text.reserve(input.size() + 8);
    origin.reserve(input.size() + 8);
    for (std::size_t i = 0; i < input.size();) {
      std::size_t len = text::Utf8SequenceLength(input, i);
      if (len == 0) {
        text += "\xEF\xBF\xBD";
        origin.insert(origin.end(), 3, i);
        len = 1;
      } else {
        text.append(input.substr(i, len));
        for (std::size_t k = 0; k < len; ++k) origin.push_back(i + k);
      }
      i += len;
    }
    origin.push_back(input.size());
  }
  const auto at = [&](std::size_t k) { return valid ? k : origin[k]; };

  const re2::StringPiece sp(text.data(), text.size());
  const std::size_t n = text.size();
  Untainted result;
  std::size_t search_pos = 0;
  std::size_t last_match_end = 0;
  while (search_pos <= n) {
    re2::StringPiece match;
    if (!wanted.Match(sp, search_pos, n, re2::RE2::UNANCHORED, &match, 1)) break;
    const std::size_t a0 = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t a1 = a0 + match.size();
    result.Text.append(input.substr(at(last_match_end), at(a0) - at(last_match_end)));
    last_match_end = a1;
    // Always move on by at least one character, past an empty match too.
    const std::size_t width = search_pos < n ? text::Utf8SequenceLength(text, search_pos) : 0;
    if (search_pos + width > a1) {
      search_pos += width;
    } else if (search_pos + 1 > a1) {
      ++search_pos;
    } else {
      search_pos = a1;
    }
  }
  result.Text.append(input.substr(at(last_match_end)));
  if (result.Text.size() < input.size()) result.Err = Error("Invalid input string!");
  return result;
}

}  // namespace vantor::records
