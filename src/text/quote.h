// Quoting of texts for messages, in the style users of the command line already know: the text in
// double quotes with backslash escapes for quotes, backslashes, control and unprintable characters
// and bytes that are not valid UTF-8 (\x..), so every message stays one readable line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::text {

// "a\"b\n" for a"b<newline>; printable Unicode stays as it is, invalid bytes become \xff.
std::string Quote(std::string_view s);

// The escape that Quote writes for a code point it does not show as it is: \n, \r and the other
// letter escapes, \x1b below the blank and for DEL, \u009b or \U000e0001 above.
void AppendRuneEscape(std::string& out, char32_t r);
// The escape of a byte that is not valid UTF-8: \xff.
void AppendByteEscape(std::string& out, unsigned char byte);

// A code point in single quotes with the same escapes: 'z', '\'', '\x01', 'é'.
std::string QuoteRune(char32_t r);

// True when `s` can be shown between back quotes unchanged: valid UTF-8 without back quotes,
// control characters other than tab, DEL or the byte-order mark.
bool CanBackquote(std::string_view s);

// A list of words in square brackets separated by blanks, each in back quotes where possible and
// otherwise quoted as Quote does: [`form` `nothing`].
std::string QuoteWordList(const std::vector<std::string>& words);

}  // namespace vantor::text
