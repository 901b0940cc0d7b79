/*
 * Rewrites HTTP header text with its credentials masked. MaskSecrets cuts the text after each
 * newline and joins the results of MaskLine, which changes a line only if the name before its
 * first colon is one of the two secret names. No state is kept between calls.
 */
#include "lib/client/dump.h"

#include <algorithm>
#include <array>

#include "text/ascii.h"

namespace vantor::client {
namespace {

constexpr std::string_view kMask = "********";

bool IsSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 2> kNames{"authorization", "proxy-authorization"};
  return std::any_of(kNames.begin(), kNames.end(),
                     [&](std::string_view secret) { return text::EqualFold(name, secret); });
}

std::string MaskLine(std::string_view line) {
  std::size_t content_end = line.size();
  // The line end is set aside here and put back after the mask, so "\r\n", "\n" and a missing line
  // end all survive.
  while (content_end > 0 && (line[content_end - 1] == '\r' || line[content_end - 1] == '\n'))
    --content_end;
  const std::string_view content = line.substr(0, content_end);
  const std::size_t colon = content.find(':');
  if (colon == std::string_view::npos || !IsSecretName(content.substr(0, colon)))
    return std::string(line);
  std::size_t value = colon + 1;
  while (value < content.size() && content[value] == ' ') ++value;
  const std::string_view rest = content.substr(value);
  const std::size_t space = rest.find(' ');
  std::string masked(content.substr(0, value));
  // "Basic abc" becomes "Basic ********", while a value without a space, such as "abc", is masked
  // whole.
  if (space != std::string_view::npos) masked += std::string(rest.substr(0, space + 1));
  masked += kMask;
  masked += line.substr(content_end);
  return masked;
}

}  // namespace

std::string MaskSecrets(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::size_t take = end == std::string_view::npos ? head.size() : end + 1;
    out += MaskLine(head.substr(0, take));
    head.remove_prefix(take);
  }
  return out;
}

}  // namespace vantor::client
