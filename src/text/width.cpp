#include "text/width.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "base/ascii.h"
#include "base/environment.h"
#include "text/terminal.h"

namespace vantor::text {
namespace {

struct Range {
  std::int32_t First;
  std::int32_t Last;
};

constexpr Range kAmbiguous[] = {
#include "text/ambiguous_width_table.inc"
};

bool isAmbiguous(std::int32_t cp) {
  if (cp < kAmbiguous[0].First) return false;
  // First range that starts after cp; the one before it is the only candidate.
  const Range* next = std::upper_bound(std::begin(kAmbiguous), std::end(kAmbiguous), cp,
                                       [](std::int32_t c, const Range& r) { return c < r.First; });
  return cp <= std::prev(next)->Last;
}

// What measuring needs of a code point: its width and whether it is of no special class for
// cluster breaks (Other). utf8proc's width is 0 for controls, format characters and marks and 2
// for East Asian W and F (same Unicode version as our ambiguous table); it treats ambiguous
// characters as narrow.
struct Facts {
  int Width;
  bool Other;
};

Facts factsOf(utf8proc_int32_t cp) {
  const auto look_up = [](utf8proc_int32_t c) {
    const utf8proc_property_t& property = *utf8proc_get_property(c);
    return Facts{static_cast<int>(property.charwidth),
                 property.boundclass == UTF8PROC_BOUNDCLASS_OTHER};
  };
  if (cp >= 0x10000) return look_up(cp);
  // The facts of the Basic Multilingual Plane, each looked up once and kept in a byte: the
  // width, then the Other bit, then a bit that says the byte is filled in.
  thread_local std::array<std::uint8_t, 0x10000> kept{};
  std::uint8_t& known = kept[static_cast<std::size_t>(cp)];
  if (known == 0) {
    const Facts facts = look_up(cp);
    known = static_cast<std::uint8_t>(0x80 | facts.Width | (facts.Other ? 4 : 0));
  }
  return Facts{known & 3, (known & 4) != 0};
}

int codePointWidth(int width, std::int32_t cp, bool ambiguous_wide) {
  if (width == 1 && ambiguous_wide && isAmbiguous(cp)) return 2;
  return width;
}

// Codeset name folded so that "EUC-JP", "eucJP" and "euc_jp" compare equal.
std::string foldCodeset(std::string_view codeset) {
  std::string out;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    out.push_back(AsciiLower(c));
  }
  return out;
}

}  // namespace

namespace {

// The one measuring loop. With kCheck it also looks, in the same scan, for what TerminalSafe would
// change (Styles::Keep: an escape, a bidirectional control, a colour left in effect at a line's
// end) and for line feeds, and stops at the first such character; the walk over the bytes is the
// one that escaping takes, so both judge every byte alike.
template <bool kCheck>
ShownWidth measure(std::string_view text, bool ambiguous_wide) {
  ShownWidth result;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t total = 0;
  std::size_t i = 0;
  utf8proc_int32_t previous = -1;  // -1: the next code point starts a cluster
  utf8proc_int32_t state = 0;
  bool counted = false;         // the current cluster has found its width
  bool styled = false;          // with kCheck: a colour is in effect, which escaping would reset
  bool previous_other = false;  // `previous` is of no special class for cluster breaks
  const auto printable = [](utf8proc_int32_t c) { return c >= 0x20 && c < 0x7f; };
  while (i < text.size()) {
    if (text[i] == '\x1b') {
      if (std::size_t len = StyleEscapeLength(text, i)) {
        if constexpr (kCheck) styled = !EndsStyles(text.substr(i, len));
        i += len;
        continue;
      }
      if constexpr (kCheck) {
        result.Safe = false;
        return result;
      }
    }
    // Printable ASCII after printable ASCII (or at a cluster's start) always starts a cluster of
    // one column: the ASCII stretches of mixed text are counted in one tight scan.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (printable(byte) && (previous < 0 || printable(previous))) {
      const std::size_t start = i++;
      i += PrintableAsciiRun(text.substr(i));
      total += i - start;
      previous = static_cast<unsigned char>(text[i - 1]);
      previous_other = true;
      state = 0;  // the next code point's break is judged from this one alone
      counted = true;
      continue;
    }
    if constexpr (kCheck) {
      if (byte == '\n') {
        if (styled) {
          result.Safe = false;
          return result;
        }
        result.OneLine = false;
      } else if (byte < 0x20 || byte == 0x7f) {
        if (byte != '\t') {
          result.Safe = false;
          return result;
        }
      }
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = 0;
    if (byte < 0x80) {
      cp = byte;
      len = 1;
    } else if (byte >= 0xc2 && byte <= 0xdf && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
      // Two bytes, the most common of the longer forms, decoded here as well.
      cp = ((byte & 0x1f) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f);
      len = 2;
    } else {
      len = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    }
    if (len <= 0) {
      if constexpr (kCheck) {
        if (byte >= 0x80 && byte <= 0x9f) {  // would be a C1 control on an 8-bit terminal
          result.Safe = false;
          return result;
        }
      }
      // A stray byte stands alone, one column, and ends any cluster in progress.
      ++total;
      ++i;
      previous = -1;
      continue;
    }
    if constexpr (kCheck) {
      if ((cp >= 0x80 && cp <= 0x9f) || IsBidiControl(static_cast<char32_t>(cp))) {
        result.Safe = false;
        return result;
      }
    }
    const Facts facts = factsOf(cp);
    const bool other = facts.Other;
    if (previous < 0) {
      state = 0;
      counted = false;
    } else if (other && previous_other) {
      // Between two characters of no special class a cluster always ends (no rule of joining
      // applies); the next break is judged from this character alone.
      state = 0;
      counted = false;
    } else if (utf8proc_grapheme_break_stateful(previous, cp, &state)) {
      counted = false;
    }
    if (!counted) {
      const int width = codePointWidth(facts.Width, cp, ambiguous_wide);
      if (width > 0) {
        total += static_cast<std::size_t>(width);
        counted = true;
      }
    }
    previous = cp;
    previous_other = other;
    i += static_cast<std::size_t>(len);
  }
  if constexpr (kCheck) {
    if (styled) {
      result.Safe = false;
      return result;
    }
  }
  result.Width = total;
  return result;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text, bool ambiguous_wide) {
  // Tables are mostly plain ASCII, where every byte is one column.
  if (PrintableAsciiRun(text) == text.size()) return text.size();
  return measure<false>(text, ambiguous_wide).Width;
}

ShownWidth MeasureShown(std::string_view text, bool ambiguous_wide) {
  return measure<true>(text, ambiguous_wide);
}

bool IsEastAsianLocale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  if (auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (AsciiLower(modifier) == "cjk_narrow") return false;
  auto dot = locale.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset = foldCodeset(locale.substr(dot + 1));
  std::string language = AsciiLower(locale.substr(0, std::min(dot, locale.find('_'))));

  if (codeset == "utf8") return language == "ja" || language == "ko" || language == "zh";
  static constexpr std::array<std::string_view, 19> kCjkMultibyte = {
      "eucjp",   "eucjpms", "sjis",  "shiftjis",  "cp932",  "windows31j", "euckr",
      "cp949",   "uhc",     "johab", "euccn",     "gb2312", "gbk",        "cp936",
      "gb18030", "euctw",   "big5",  "big5hkscs", "cp950"};
  return std::find(kCjkMultibyte.begin(), kCjkMultibyte.end(), codeset) != kCjkMultibyte.end();
}

std::string LocaleFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const auto value = base::LookupEnv(name);
    if (value && !value->empty()) return std::string(*value);
  }
  return "";
}

bool AmbiguousWideFromEnvironment() { return IsEastAsianLocale(LocaleFromEnvironment()); }

}  // namespace vantor::text
