#include "text/sniff.h"

#include <array>
#include <cstdint>

namespace vantor::text {
namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

// Whitespace as the markup rules skip it: tab, line feed, form feed, carriage return, blank.
bool IsWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Bytes that mark a resource as binary.
bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A pattern and its mask, compared byte by byte at the start of the data.
struct Signature {
  std::string_view Pattern;
  std::string_view Mask;  // empty: every byte must match exactly
  std::string_view Type;
};

bool Matches(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto m = mask.empty() ? 0xFF : static_cast<unsigned char>(mask[i]);
    if ((static_cast<unsigned char>(data[i]) & m) != static_cast<unsigned char>(pattern[i]))
      return false;
  }
  return true;
}

using namespace std::string_view_literals;

// Markup whose tag name is followed by a blank or ">", matched without regard to ASCII case
// after leading whitespace.
constexpr std::array<std::string_view, 17> kHtmlTags{"<!DOCTYPE HTML",
                                                     "<HTML",
                                                     "<HEAD",
                                                     "<SCRIPT",
                                                     "<IFRAME",
                                                     "<H1",
                                                     "<DIV",
                                                     "<FONT",
                                                     "<TABLE",
                                                     "<A",
                                                     "<STYLE",
                                                     "<TITLE",
                                                     "<B",
                                                     "<BODY",
                                                     "<BR",
                                                     "<P",
                                                     "<!--"};

bool MatchesHtml(std::string_view data) {
  std::size_t start = 0;
  while (start < data.size() && IsWhitespace(static_cast<unsigned char>(data[start]))) ++start;
  data.remove_prefix(start);
  for (std::string_view tag : kHtmlTags) {
    if (data.size() <= tag.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) {
      char c = data[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == tag[i];
    }
    const char after = data[tag.size()];
    if (same && (after == ' ' || after == '>')) return true;
  }
  return false;
}

bool MatchesXml(std::string_view data) {
  std::size_t start = 0;
  while (start < data.size() && IsWhitespace(static_cast<unsigned char>(data[start]))) ++start;
  return data.substr(start).starts_with("<?xml");
}

// Signatures without leading whitespace, in the order of the rules: documents and byte-order
// marks, images, audio and video, archives.
constexpr std::array<Signature, 24> kSignatures{{
    {"%PDF-", "", "application/pdf"},
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF", "", "text/plain; charset=utf-16be"},
    {"\xFF\xFE", "", "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF", "", "text/plain; charset=utf-8"},
    {"\x00\x00\x01\x00"sv, "", "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "", "image/x-icon"},
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A", "", "image/png"},
    {"\xFF\xD8\xFF", "", "image/jpeg"},
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3", "", "audio/mpeg"},
    {"OggS\x00"sv, "", "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "", "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
    {"\x1F\x8B\x08", "", "application/x-gzip"},
    {"PK\x03\x04", "", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "", "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "", "application/x-rar-compressed"},
    {"\x00"
     "asm"sv,
     "", "application/wasm"},
}};

std::uint32_t BigEndian32(std::string_view data, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3]));
}

// An ISO base media file whose "ftyp" box names an mp4 brand.
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t box = BigEndian32(data, 0);
  if (box < 12 || box % 4 != 0 || data.size() < box) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (std::size_t at = 16; at + 4 <= box; at += 4) {
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// An EBML header whose document type is "webm".
bool MatchesWebm(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (std::size_t at = 4; at + 1 < data.size() && at < 38; ++at) {
    if (data.substr(at, 2) != "\x42\x82") continue;
    // The size of the element follows as a variable-length number, then the text.
    std::size_t next = at + 2;
    if (next >= data.size()) return false;
    const auto first = static_cast<unsigned char>(data[next]);
    std::size_t width = 1;
    while (width <= 8 && (first & (0x80 >> (width - 1))) == 0) ++width;
    next += width;
    // The number's width may reach past the end of a short head.
    return next + 4 <= data.size() && data.substr(next, 4) == "webm";
  }
  return false;
}

}  // namespace

std::string_view SniffContentType(std::string_view head) {
  if (head.size() > kSniffBytes) head = head.substr(0, kSniffBytes);
  if (MatchesHtml(head)) return "text/html; charset=utf-8";
  if (MatchesXml(head)) return "text/xml; charset=utf-8";
  for (const Signature& signature : kSignatures) {
    if (Matches(head, signature.Pattern, signature.Mask)) return signature.Type;
  }
  if (MatchesMp4(head)) return "video/mp4";
  if (MatchesWebm(head)) return "video/webm";
  for (const char c : head) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return kBinary;
  }
  return kText;
}

}  // namespace vantor::text
