/*
 * Prepares HTTP traffic for display: credentials in header blocks are masked, and body chunks are
 * escaped for a terminal. MaskSecrets splits a head into lines and rewrites those that carry
 * credentials. DumpText holds back a character split between chunks, so Shown must get the chunks
 * in order and Rest must follow the last one to release what is still held.
 */
#include "http/dump.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "text/terminal.h"

namespace vantor::http {
namespace {

constexpr std::string_view kMask = "********";

bool IsSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 2> kNames{"authorization", "proxy-authorization"};
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view secret) { return text::EqualFold(name, secret); });
}

std::string MaskLine(std::string_view line) {
  std::size_t content_end = line.size();
  while (content_end > 0 && (line[content_end - 1] == '\r' || line[content_end - 1] == '\n'))
    --content_end;
  const std::string_view content = line.substr(0, content_end);
  const std::size_t colon = content.find(':');
  // Lines without a colon, such as a request line or the blank line ending the head, are copied
  // unchanged.
  if (colon == std::string_view::npos || !IsSecretName(content.substr(0, colon)))
    return std::string(line);
  std::size_t value = colon + 1;
  while (value < content.size() && content[value] == ' ') ++value;
  const std::string_view rest = content.substr(value);
  const std::size_t space = rest.find(' ');
  std::string masked(content.substr(0, value));
  // The first word stays visible when another follows: "Authorization: Bearer abc" becomes
  // "Authorization: Bearer ********". A value of a single word is masked whole.
  if (space != std::string_view::npos) masked += std::string(rest.substr(0, space + 1));
  masked += kMask;
  masked += line.substr(content_end);
  return masked;
}

// Length of the start of a UTF-8 sequence at the end of `bytes` that lacks only bytes still to
// come: a lead byte followed by fewer continuation bytes than it announces (0 when there is none).
std::size_t unfinishedTail(std::string_view bytes) {
  const std::size_t size = bytes.size();
  // A sequence has at most four bytes, so an unfinished one has at most three.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(bytes[size - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back for its lead
    std::size_t needs = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      needs = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      needs = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      needs = 4;
    }
    // For a tail of E2 82 the lead is found at back 2 and needs 3, so 2 bytes are held; with AC
    // added, back equals needs and nothing is. ASCII and invalid leads need 0 and are not held
    // either.
    return back < needs ? back : 0;
  }
  return 0;
}

}  // namespace

// The returned view points into shown_ or into the caller's own bytes, so it must be used before
// the next call and while `bytes` is still alive.
std::string_view DumpText::Shown(std::string_view bytes) {
  if (!held_.empty()) {
    std::string whole = std::move(held_);
    whole.append(bytes);
    const std::size_t ready = whole.size() - unfinishedTail(whole);
    // Saves the new unfinished tail before resize cuts it off `whole`.
    held_.assign(whole, ready);
    whole.resize(ready);
    auto escaped = text::DumpEscaped(whole);
    shown_ = escaped ? std::move(*escaped) : std::move(whole);
    return shown_;
  }
  const std::size_t tail = unfinishedTail(bytes);
  held_.assign(bytes.substr(bytes.size() - tail));
  const std::string_view ready = bytes.substr(0, bytes.size() - tail);
  auto escaped = text::DumpEscaped(ready);
  if (!escaped) return ready;  // the common case: written as it came, without a copy
  shown_ = std::move(*escaped);
  return shown_;
}

// What is held can no longer be completed, so it goes through the escaping as it stands. held_ is
// emptied, leaving the object ready for another body.
std::string_view DumpText::Rest() {
  auto escaped = text::DumpEscaped(held_);
  shown_ = escaped ? std::move(*escaped) : std::move(held_);
  held_.clear();
  return shown_;
}

std::string MaskSecrets(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    // The newline stays with its line, and a last line without one is taken whole, so every round
    // consumes something.
    const std::size_t take = end == std::string_view::npos ? head.size() : end + 1;
    out += MaskLine(head.substr(0, take));
    head.remove_prefix(take);
  }
  return out;
}

}  // namespace vantor::http
