// Traffic dumps: what debug mode writes of the bytes that pass, made fit for a terminal and for
// pasting into a bug report.
#pragma once

#include <string>
#include <string_view>

namespace vantor::http {

// Header text (one or more lines) with the value of every Authorization and Proxy-Authorization
// header replaced: the scheme word stays, the credentials become "********"
// ("Authorization: Bearer ********"). Everything else, line ends included, is unchanged.
std::string MaskSecrets(std::string_view head);

// The bytes of a dump as they are written: shown, never obeyed (text::DumpEscaped: every control
// character but tab, CR and LF as an escape). The bytes come in pieces, which may cut a
// character in two; the start of a character cut off at the end of a piece is held back and
// judged with the next piece, so that a character is escaped or kept whole.
class DumpText {
 public:
  // The text to write for `bytes`, with what was held back before them. Valid while `bytes` is
  // and until the next call.
  std::string_view Shown(std::string_view bytes);
  // What is still held back, shown as it stands; nothing is held afterwards.
  std::string_view Rest();

 private:
  std::string held_;
  std::string shown_;
};

}  // namespace vantor::http
