#include "common/answer_reader.h"

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/json_index.h"
#include "common/parallel.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace vantor::common {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// ---------------------------------------------------------------------------------------------
// Member names

enum class Field : std::uint8_t {
  None,  // not one of ours
  Type,
  Id,
  Expire,
  File,
  Members,
  Uploaded,
  Context,
  Description,
  Url,
  Notify,
  Uploads,
  Forms,
  Success,
  Message,
  Code,
};

constexpr std::uint32_t bit(Field f) { return std::uint32_t{1} << static_cast<unsigned>(f); }

constexpr std::uint32_t kUploadFields = bit(Field::Type) | bit(Field::Id) | bit(Field::Expire) |
                                        bit(Field::File) | bit(Field::Members) |
                                        bit(Field::Uploaded) | bit(Field::Context) |
                                        bit(Field::Description) | bit(Field::Url);
constexpr std::uint32_t kFormFields = bit(Field::Type) | bit(Field::Id) | bit(Field::Expire) |
                                      bit(Field::Description) | bit(Field::Uploaded) |
                                      bit(Field::Context) | bit(Field::Url) | bit(Field::Notify);
constexpr std::uint32_t kResponseFields = bit(Field::Uploads) | bit(Field::Forms) |
                                          bit(Field::Success) | bit(Field::Message) |
                                          bit(Field::Code);
constexpr std::uint32_t kEnvelopeFields =
    bit(Field::Success) | bit(Field::Message) | bit(Field::Code);

std::string_view fieldKey(Field f) {
  switch (f) {
    case Field::Type:
      return "type";
    case Field::Id:
      return "id";
    case Field::Expire:
      return "expire";
    case Field::File:
      return "file";
    case Field::Members:
      return "members";
    case Field::Uploaded:
      return "uploaded";
    case Field::Context:
      return "context";
    case Field::Description:
      return "description";
    case Field::Url:
      return "url";
    case Field::Notify:
      return "notify";
    case Field::Uploads:
      return "uploads";
    case Field::Forms:
      return "forms";
    case Field::Success:
      return "success";
    case Field::Message:
      return "message";
    case Field::Code:
      return "code";
    case Field::None:
      break;
  }
  return "";
}

// The field whose key is exactly `key`: a switch on the length, then one comparison of a fixed
// size, which the compiler does inline.
Field exactField(std::string_view key) {
  const auto is = [&]<std::size_t N>(const char(&name)[N], Field f) {
    return std::memcmp(key.data(), name, N - 1) == 0 ? f : Field::None;
  };
  switch (key.size()) {
    case 2:
      return is("id", Field::Id);
    case 3:
      return is("url", Field::Url);
    case 4:
      if (key[0] == 't') return is("type", Field::Type);
      if (key[0] == 'f') return is("file", Field::File);
      return is("code", Field::Code);
    case 5:
      return is("forms", Field::Forms);
    case 6:
      if (key[0] == 'e') return is("expire", Field::Expire);
      return is("notify", Field::Notify);
    case 7:
      switch (key[0]) {
        case 'm':
          return key[2] == 'm' ? is("members", Field::Members) : is("message", Field::Message);
        case 'c':
          return is("context", Field::Context);
        case 'u':
          return is("uploads", Field::Uploads);
        case 's':
          return is("success", Field::Success);
        default:
          return Field::None;
      }
    case 8:
      return is("uploaded", Field::Uploaded);
    case 11:
      return is("description", Field::Description);
    default:
      return Field::None;
  }
}

// Our keys are lower-case ASCII. Record members also match when folded by Unicode's simple case
// folding, under which only U+017F (long s) and the Kelvin sign reach ASCII letters; the Kelvin
// sign folds to k, which no key contains. The envelope folds ASCII letters only.
Field foldedField(std::string_view key, bool longS, std::string& scratch) {
  scratch.clear();
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      scratch += text::AsciiLower(static_cast<char>(c));
    } else if (longS && key.substr(i, 2) == "\xC5\xBF") {
      scratch += 's';
      ++i;
    } else {
      return Field::None;
    }
    if (scratch.size() > 11) return Field::None;  // longer than any key
  }
  return exactField(scratch);
}

// ---------------------------------------------------------------------------------------------
// Scalars

bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct NumberShape {
  std::size_t length = 0;  // 0: not a number
  bool integer = true;     // no fraction, no exponent
};

// The JSON number at the start of s.
NumberShape numberAt(std::string_view s) {
  std::size_t i = 0;
  const auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return {};
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  NumberShape shape;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return {};
    while (digit(i)) ++i;
    shape.integer = false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return {};
    while (digit(i)) ++i;
    shape.integer = false;
  }
  shape.length = i;
  return shape;
}

// Whether a valid JSON number lies beyond the range of a double (it would read as infinite).
// Tiny magnitudes read as zero and are fine.
bool beyondDoubleRange(std::string_view number) {
  // Below 309 significant places no number overflows, and without an exponent that is its length.
  if (number.size() < 300 && number.find_first_of("eE") == std::string_view::npos) return false;
  double value = 0;
  const auto res = std::from_chars(number.data(), number.data() + number.size(), value);
  if (res.ec != std::errc::result_out_of_range) return false;
  // Out of range either way: overflow when the decimal exponent of the leading digit is positive.
  std::size_t i = number.front() == '-' ? 1 : 0;
  std::int64_t magnitude = 0;  // digits before the point, less leading zeros; or minus zeros after
  while (i < number.size() && number[i] == '0') ++i;
  std::size_t intDigits = 0;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++intDigits;
  magnitude = static_cast<std::int64_t>(intDigits);
  if (i < number.size() && number[i] == '.') {
    ++i;
    if (intDigits == 0) {
      while (i < number.size() && number[i] == '0') ++i, --magnitude;
    }
    while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i;
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    std::int64_t exponent = 0;
    for (; i < number.size(); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at p (p + 4 <= end), or -1.
int hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    const int h = hexValue(p[k]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

// A copy of `body` in which every byte that does not start a valid UTF-8 sequence is U+FFFD, as
// the record writer treats such bytes.
std::unique_ptr<std::string> withValidUtf8(std::string_view body) {
  auto out = std::make_unique<std::string>();
  out->reserve(body.size() + body.size() / 8 + kReadPadding);
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t length = text::Utf8SequenceLength(body, i);
    if (length == 0) {
      out->append(kReplacement);
      ++i;
    } else {
      out->append(body.substr(i, length));
      i += length;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The walk

enum class Frame : std::uint8_t { Top, Uploads, Forms, Upload, Form, Members, Skip, Capture };

struct Level {
  Frame frame;
  bool object;
  Field field = Field::None;     // objects: the member whose value comes next
  Field envelope = Field::None;  // the top object: the envelope's member
  std::uint32_t count = 0;       // arrays: the element being read
};

// Where a value goes, for the records.
enum class Slot : std::uint8_t {
  Skip,
  Top,
  Text,  // TextField or the message
  Int,   // type or code
  Bool,
  Time,
  TextList,
  UploadList,
  FormList,
  UploadElem,
  FormElem,
  TextElem,
};

std::string_view slotWants(Slot s) {
  switch (s) {
    case Slot::Top:
    case Slot::UploadElem:
    case Slot::FormElem:
      return "an object";
    case Slot::Text:
    case Slot::TextElem:
      return "a string";
    case Slot::Int:
      return "an integer";
    case Slot::Bool:
      return "true or false";
    case Slot::TextList:
    case Slot::UploadList:
    case Slot::FormList:
      return "an array";
    case Slot::Time:
    case Slot::Skip:
      break;
  }
  return "another value";
}

TextField textField(Field f) {
  switch (f) {
    case Field::Expire:
      return TextField::Expire;
    case Field::File:
      return TextField::File;
    case Field::Context:
      return TextField::Context;
    case Field::Description:
      return TextField::Description;
    case Field::Url:
      return TextField::Url;
    case Field::Notify:
      return TextField::Notify;
    default:
      return TextField::Id;
  }
}

class Walker {
 public:
  // `top` is what the top-level object is: an answer (Frame::Top), or one Upload or Form.
  Walker(std::string_view text, RecordSink* sink, const ReadOptions& options, Frame top)
      : text_(text), sink_(sink), options_(options), top_(top) {}

  // Walks the tokens [at, last) of the index of a part of the text that starts at `base`; the
  // walk may go on with the next part. Stops early at a syntax error.
  void Walk(const std::uint32_t* at, const std::uint32_t* last, const char* base);
  // The end of the text is reached: the outcome of the whole walk.
  void Finish(ReadResult& result);
  // Walks a whole indexed text.
  void Run(const JsonIndex& index, ReadResult& result) {
    Walk(index.first(), index.last(), text_.data());
    Finish(result);
  }

  // For reading a list on several threads. A speculative walker starts between two elements of
  // a list of the answer (as if it had just read the comma after one) and fails at once where it
  // would leave the list.
  void EnterList(Frame list) {
    stack_.assign({Level{Frame::Top, true, list == Frame::Uploads ? Field::Uploads : Field::Forms},
                   Level{list, false}});
    state_ = State::Value;
    speculative_ = true;
    fatal_ = Error();
    recordsError_ = Error();
  }
  void SetSink(RecordSink* sink) { sink_ = sink; }
  // Between two elements of a list of the answer (just after the comma), with nothing amiss so
  // far: the list's frame, or Frame::Skip.
  Frame BetweenElements() const {
    if (fatal_ || recordsError_ || state_ != State::Value || stack_.size() != 2) return Frame::Skip;
    const Frame list = stack_[1].frame;
    return list == Frame::Uploads || list == Frame::Forms ? list : Frame::Skip;
  }
  std::uint32_t Elements() const { return stack_.size() == 2 ? stack_[1].count : 0; }
  void SkipElements(std::uint32_t n) { stack_[1].count += n; }
  bool Failed() const { return static_cast<bool>(fatal_); }

 private:
  enum class State : std::uint8_t {
    Value,
    FirstKeyOrEnd,
    Key,
    Colon,
    CommaOrObjectEnd,
    FirstValueOrArrayEnd,
    CommaOrArrayEnd,
    Done,
  };

  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - text_.data()); }

  void syntax(const char* at, std::string_view what) {
    if (fatal_) return;
    fatal_ = Error(fmt::format("syntax error at byte {}: {}", offset(at), what));
  }

  // The records fail; the pass goes on for the envelope and the syntax.
  void recordsFail(std::string message) {
    if (recordsError_) return;
    recordsError_ = Error(std::move(message));
  }
  void envelopeFail(std::string message) {
    if (!envelopeError_) envelopeError_ = Error(std::move(message));
  }
  RecordSink* sink() const { return recordsError_ ? nullptr : sink_; }

  Slot slot() const;
  Field envelopeField() const {
    return stack_.size() == 1 && stack_[0].frame == Frame::Top ? stack_[0].envelope : Field::None;
  }
  std::string path() const;
  void wrongType(Slot s, std::string_view got) {
    recordsFail(fmt::format("{}: expected {}, got {}", path(), slotWants(s), got));
  }
  void timestamp(std::string_view raw) {
    if (recordsError_) return;
    Timestamp scratch;
    Timestamp& into = sink_ ? sink_->Created() : scratch;
    if (Error err = into.UnmarshalJSON(raw))
      recordsFail(fmt::format("{}: {}", path(), err.message()));
  }

  // The token at p with its trailing blanks cut; its extent runs to the next token.
  std::string_view token(const char* p, std::uint32_t length) const {
    std::string_view t(p, length);
    while (!t.empty() && jsonSpace(t.back())) t.remove_suffix(1);
    return t;
  }
  bool decodeString(std::string_view tok, Piece& out);

  void startContainer(const char* p, bool object, Slot s);
  void closeContainer(const char* p);
  void scalar(const char* p, std::string_view tok);
  void key(std::string_view tok);
  void afterValue();

  std::string_view text_;
  RecordSink* sink_;
  const ReadOptions& options_;
  Frame top_;
  std::vector<Level> stack_;
  State state_ = State::Value;
  Envelope envelope_;
  Error envelopeError_;
  Error recordsError_;
  Error fatal_;
  const char* captureStart_ = nullptr;
  bool speculative_ = false;
  std::uint32_t untilCheck_ = 1 << 16;
  std::string scratch_;
  std::string keyScratch_;
};

Slot Walker::slot() const {
  if (stack_.empty()) return Slot::Top;
  const Level& level = stack_.back();
  switch (level.frame) {
    case Frame::Top:
      switch (level.field) {
        case Field::Uploads:
          return Slot::UploadList;
        case Field::Forms:
          return Slot::FormList;
        case Field::Success:
          return Slot::Bool;
        case Field::Message:
          return Slot::Text;
        case Field::Code:
          return Slot::Int;
        default:
          return Slot::Skip;
      }
    case Frame::Upload:
    case Frame::Form:
      switch (level.field) {
        case Field::None:
          return Slot::Skip;
        case Field::Type:
          return Slot::Int;
        case Field::Members:
          return Slot::TextList;
        case Field::Uploaded:
          return Slot::Time;
        default:
          return Slot::Text;
      }
    case Frame::Uploads:
      return Slot::UploadElem;
    case Frame::Forms:
      return Slot::FormElem;
    case Frame::Members:
      return Slot::TextElem;
    case Frame::Skip:
    case Frame::Capture:
      break;
  }
  return Slot::Skip;
}

// Where the current value sits, e.g. "uploads[3].uploaded"; "body" for the whole answer.
std::string Walker::path() const {
  std::string out;
  for (const Level& level : stack_) {
    switch (level.frame) {
      case Frame::Uploads:
      case Frame::Forms:
      case Frame::Members:
        fmt::format_to(std::back_inserter(out), "[{}]", level.count);
        break;
      case Frame::Top:
      case Frame::Upload:
      case Frame::Form:
        if (level.field == Field::None) break;
        if (!out.empty()) out += '.';
        out += fieldKey(level.field);
        break;
      case Frame::Skip:
      case Frame::Capture:
        break;
    }
  }
  return out.empty() ? "body" : out;
}

enum class Plainness : std::uint8_t { NeedsDecoding, Plain, PrintableAscii };

// Whether n bytes hold no quote, no backslash and no control character, so that the string needs
// no decoding; and whether they are all printable ASCII besides. Sixteen (or eight) bytes at a
// time. The last few are read as the sixteen bytes that end with them, the bytes before them
// ignored, when all of those are at or after `floor` (readable text before the string); else they
// are copied into a word of their own, since a body read in place need not have readable bytes
// after its end. (Loading a word just written byte by byte stalls the processor.)
#if defined(__SSE2__)
Plainness plainText(const char* p, std::size_t n, const char* floor) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i lastControl = _mm_set1_epi8(0x1f);
  unsigned notAscii = 0;
  for (std::size_t i = 0; i < n; i += 16) {
    const std::size_t left = n - i;
    __m128i x;
    unsigned keep = 0xffff;
    if (left >= 16) {
      x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    } else if (p + n - floor >= 16) {
      x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
      keep = 0xffffu & ~((1u << (16 - left)) - 1);
    } else {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, p + i, left);
      x = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      keep = (1u << left) - 1;
    }
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, lastControl), x);  // below 0x20
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)), control);
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(special)) & keep;
    const auto high =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(x, _mm_cmpeq_epi8(x, del)))) & keep;
    if (bits != 0) return Plainness::NeedsDecoding;
    notAscii |= high;
  }
  return notAscii != 0 ? Plainness::Plain : Plainness::PrintableAscii;
}
#else
Plainness plainText(const char* p, std::size_t n, const char*) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto anyZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  std::uint64_t notAscii = 0;
  const auto check = [&](std::uint64_t x) {
    const std::uint64_t below20 = (x - kOnes * 0x20) & ~x & kHighs;
    notAscii |= (x & kHighs) | anyZero(x ^ (kOnes * 0x7f));
    return (anyZero(x ^ (kOnes * '"')) | anyZero(x ^ (kOnes * '\\')) | below20) == 0;
  };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, p + i, 8);
    if (!check(x)) return Plainness::NeedsDecoding;
  }
  if (const std::size_t left = n - i; left > 0) {
    std::uint64_t x = 0;
    std::memcpy(&x, p + i, left);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    // The bytes of the string are the low ones now; the others become plain letters.
    const std::uint64_t keep = (std::uint64_t{1} << (8 * left)) - 1;
    x = (x & keep) | (kOnes * 'a' & ~keep);
    if (!check(x)) return Plainness::NeedsDecoding;
  }
  return notAscii != 0 ? Plainness::Plain : Plainness::PrintableAscii;
}
#endif

bool Walker::decodeString(std::string_view tok, Piece& out) {
  if (tok.size() >= 2 && tok.back() == '"') {
    const Plainness plain = plainText(tok.data() + 1, tok.size() - 2, text_.data());
    if (plain != Plainness::NeedsDecoding) {
      out = Piece{tok.substr(1, tok.size() - 2), true, plain == Plainness::PrintableAscii};
      return true;
    }
  }
  const char* p = tok.data() + 1;
  const char* end = tok.data() + tok.size();
  const char* start = p;
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  if (p < end && *p == '"') {
    if (p + 1 != end) {
      syntax(p + 1, "unexpected text after a string");
      return false;
    }
    out = Piece{std::string_view(start, static_cast<std::size_t>(p - start)), true};
    return true;
  }
  scratch_.assign(start, p);
  while (p < end) {
    const char c = *p;
    if (c == '"') break;
    if (static_cast<unsigned char>(c) < 0x20) {
      syntax(p, "control character in a string");
      return false;
    }
    if (c != '\\') {
      // The run up to the next quote, backslash or control character, at once.
      const char* run = p + 1;
      while (run < end && *run != '"' && *run != '\\' && static_cast<unsigned char>(*run) >= 0x20) {
        ++run;
      }
      scratch_.append(p, run);
      p = run;
      continue;
    }
    if (p + 1 >= end) break;
    const char e = p[1];
    p += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        scratch_ += e;
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        const int unit = hex4(p, end);
        if (unit < 0) {
          syntax(p - 2, "invalid \\u escape in a string");
          return false;
        }
        p += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate counts only with a low one right after it.
          const int low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2, end) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
            p += 6;
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = 0xFFFD;
        }
        text::AppendUtf8(scratch_, static_cast<char32_t>(cp));
        break;
      }
      default:
        syntax(p - 2, "invalid escape in a string");
        return false;
    }
  }
  if (p >= end || *p != '"') {
    syntax(tok.data(), "unterminated string");
    return false;
  }
  if (p + 1 != end) {
    syntax(p + 1, "unexpected text after a string");
    return false;
  }
  out = Piece{scratch_, false};
  return true;
}

void Walker::startContainer(const char* p, bool object, Slot s) {
  if (const Field env = envelopeField(); env != Field::None) {
    envelopeFail(fmt::format("json: wrong type for field {}", fieldKey(env)));
  }
  const std::string_view got = object ? "an object" : "an array";
  Frame frame = Frame::Skip;
  switch (s) {
    case Slot::Top:
      if (object) {
        frame = top_;
      } else {
        wrongType(s, got);
        envelopeFail("json: cannot unmarshal into a status envelope");
      }
      break;
    case Slot::UploadElem:
    case Slot::FormElem: {
      const bool uploads = s == Slot::UploadElem;
      if (!object) {
        wrongType(s, got);
      } else if (!recordsError_) {
        frame = uploads ? Frame::Upload : Frame::Form;
        if (RecordSink* k = sink())
          k->StartRecord(uploads ? RecordList::Uploads : RecordList::Forms);
      }
      break;
    }
    case Slot::UploadList:
    case Slot::FormList: {
      const bool uploads = s == Slot::UploadList;
      if (object) {
        wrongType(s, got);
      } else if (!recordsError_) {
        frame = uploads ? Frame::Uploads : Frame::Forms;
        if (RecordSink* k = sink()) k->ListReset(uploads ? RecordList::Uploads : RecordList::Forms);
      }
      break;
    }
    case Slot::TextList:
      if (object) {
        wrongType(s, got);
      } else if (!recordsError_) {
        frame = Frame::Members;
        if (RecordSink* k = sink()) k->MembersReset(false);
      }
      break;
    case Slot::Time:
      // It cannot be a time, but the time reader has the last word on it, so its whole text is
      // collected first.
      if (!recordsError_) {
        frame = Frame::Capture;
        captureStart_ = p;
      }
      break;
    case Slot::Skip:
      break;
    default:
      wrongType(s, got);
      break;
  }
  stack_.push_back(Level{frame, object});
  state_ = object ? State::FirstKeyOrEnd : State::FirstValueOrArrayEnd;
}

void Walker::closeContainer(const char* p) {
  if (speculative_ && stack_.size() <= 2) {
    // The list ends here: what follows is the answer's business, not a part's.
    fatal_ = Error("the list ends");
    return;
  }
  const Frame closing = stack_.back().frame;
  const bool capture = closing == Frame::Capture;
  if ((closing == Frame::Upload || closing == Frame::Form) && stack_.size() >= 2 &&
      stack_[stack_.size() - 2].frame != Frame::Top) {
    if (RecordSink* k = sink()) {
      k->EndRecord(closing == Frame::Upload ? RecordList::Uploads : RecordList::Forms);
    }
  }
  stack_.pop_back();
  if (capture) timestamp(std::string_view(captureStart_, offset(p) - offset(captureStart_) + 1));
  afterValue();
}

void Walker::afterValue() {
  if (stack_.empty()) {
    state_ = State::Done;
    return;
  }
  Level& level = stack_.back();
  if (level.object) {
    state_ = State::CommaOrObjectEnd;
  } else {
    ++level.count;
    state_ = State::CommaOrArrayEnd;
  }
}

void Walker::key(std::string_view tok) {
  Piece name;
  if (!decodeString(tok, name)) return;
  Level& level = stack_.back();
  std::uint32_t fields = 0;
  switch (level.frame) {
    case Frame::Top:
      fields = kResponseFields;
      break;
    case Frame::Upload:
      fields = kUploadFields;
      break;
    case Frame::Form:
      fields = kFormFields;
      break;
    default:
      return;  // inside an ignored or captured value
  }
  const Field exact = exactField(name.text);
  Field field = exact;
  if (exact == Field::None) field = foldedField(name.text, true, keyScratch_);
  level.field = (bit(field) & fields) != 0 ? field : Field::None;
  if (level.frame == Frame::Top) {
    Field env = exact != Field::None ? exact : foldedField(name.text, false, keyScratch_);
    level.envelope = (bit(env) & kEnvelopeFields) != 0 ? env : Field::None;
  }
}

void Walker::scalar(const char* p, std::string_view tok) {
  const Slot s = slot();
  const Field env = envelopeField();
  const auto envelopeWrong = [&] {
    if (env != Field::None)
      envelopeFail(fmt::format("json: wrong type for field {}", fieldKey(env)));
  };
  RecordSink* k = sink();
  const char c = *p;
  if (stack_.empty() && c != 'n') envelopeFail("json: cannot unmarshal into a status envelope");
  if (c == '"') {
    Piece piece;
    if (!decodeString(tok, piece)) return;
    if (env == Field::Message) {
      envelope_.Message.assign(piece.text);
    } else {
      envelopeWrong();
    }
    switch (s) {
      case Slot::Skip:
        break;
      case Slot::Text:
        if (!k) break;
        if (stack_.back().frame == Frame::Top) {
          k->Message(piece);
        } else {
          k->Text(textField(stack_.back().field), piece);
        }
        break;
      case Slot::TextElem:
        if (k) k->Member(piece);
        break;
      case Slot::Time:
        timestamp(tok);  // the raw text, quotes and escapes included
        break;
      default:
        wrongType(s, "a string");
        break;
    }
    return;
  }
  if (c == 't' || c == 'f') {
    const bool value = c == 't';
    if (tok != (value ? "true" : "false")) return syntax(p, "invalid literal");
    if (env == Field::Success) {
      envelope_.Success = value;
    } else {
      envelopeWrong();
    }
    switch (s) {
      case Slot::Skip:
        break;
      case Slot::Bool:
        if (k) k->Success(value);
        break;
      case Slot::Time:
        timestamp(tok);
        break;
      default:
        wrongType(s, "a boolean");
        break;
    }
    return;
  }
  if (c == 'n') {
    if (tok != "null") return syntax(p, "invalid literal");
    if (s == Slot::Time) return timestamp(tok);
    if (!k) return;
    switch (s) {
      case Slot::TextList:
        k->MembersReset(true);
        break;
      case Slot::UploadList:
        k->ListReset(RecordList::Uploads);
        break;
      case Slot::FormList:
        k->ListReset(RecordList::Forms);
        break;
      case Slot::UploadElem:
        k->NullEntry(RecordList::Uploads);
        break;
      case Slot::FormElem:
        k->NullEntry(RecordList::Forms);
        break;
      case Slot::TextElem:
        k->Member(Piece{});
        break;
      default:
        break;  // null leaves a field unchanged
    }
    return;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    const NumberShape shape = numberAt(tok);
    if (shape.length != tok.size()) return syntax(p, "invalid number");
    std::int64_t value = 0;
    bool fits = false;
    if (shape.integer) {
      const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), value);
      fits = res.ec == std::errc();
    }
    if (env == Field::Code && fits) {
      envelope_.Code = value;
    } else {
      envelopeWrong();
    }
    switch (s) {
      case Slot::Int:
        if (fits) {
          if (!k) break;
          if (stack_.back().frame == Frame::Top) {
            k->Code(value);
          } else {
            k->Type(value);
          }
        } else if (shape.integer || beyondDoubleRange(tok)) {
          recordsFail(
              fmt::format("{}: the number {} is out of the 64-bit integer range", path(), tok));
        } else {
          recordsFail(fmt::format("{}: expected an integer, got the number {}", path(), tok));
        }
        break;
      case Slot::Time:
        timestamp(tok);
        break;
      case Slot::Skip:
        // Such a number has no value to skip over: the body is refused as a whole.
        if (!fits && beyondDoubleRange(tok)) {
          syntax(p, fmt::format("the number {} is out of range", tok));
        }
        break;
      default:
        wrongType(s, "a number");
        break;
    }
    return;
  }
  syntax(p, fmt::format("invalid character {}",
                        c >= 0x20 && c < 0x7f
                            ? fmt::format("'{}'", c)
                            : fmt::format("0x{:02x}", static_cast<unsigned char>(c))));
}

void Walker::Walk(const std::uint32_t* at, const std::uint32_t* last, const char* base) {
  constexpr std::uint32_t kStopCheckEvery = 1 << 16;
  const char* end = text_.data() + text_.size();
  while (!fatal_ && at != last) {
    if (state_ == State::Done) {
      syntax(base + *at, "text after the value");
      break;
    }
    if (--untilCheck_ == 0) {
      untilCheck_ = kStopCheckEvery;
      if (options_.stop && options_.stop()) {
        fatal_ = Error("interrupted");
        break;
      }
    }
    // A token runs to the next one (the index ends with one more entry: the part's length).
    const char* p = base + at[0];
    const auto inBody = static_cast<std::uint32_t>(
        std::min<std::size_t>(at[1] - at[0], static_cast<std::size_t>(end - p)));
    ++at;
    const char c = *p;
    switch (state_) {
      case State::FirstValueOrArrayEnd:
        if (c == ']') {
          closeContainer(p);
          break;
        }
        [[fallthrough]];
      case State::Value:
        if (c == '{' || c == '[') {
          startContainer(p, c == '{', slot());
        } else if (c == '}' || c == ']' || c == ',' || c == ':') {
          syntax(p, fmt::format("unexpected '{}' where a value belongs", c));
        } else {
          scalar(p, token(p, inBody));
          afterValue();
        }
        break;
      case State::FirstKeyOrEnd:
        if (c == '}') {
          closeContainer(p);
          break;
        }
        [[fallthrough]];
      case State::Key:
        if (c != '"') {
          syntax(p, "expected a member name in double quotes");
          break;
        }
        key(token(p, inBody));
        state_ = State::Colon;
        break;
      case State::Colon:
        if (c != ':') {
          syntax(p, "expected ':' after a member name");
          break;
        }
        state_ = State::Value;
        break;
      case State::CommaOrObjectEnd:
        if (c == ',') {
          state_ = State::Key;
        } else if (c == '}') {
          closeContainer(p);
        } else {
          syntax(p, "expected ',' or '}' after a member");
        }
        break;
      case State::CommaOrArrayEnd:
        if (c == ',') {
          state_ = State::Value;
        } else if (c == ']') {
          closeContainer(p);
        } else {
          syntax(p, "expected ',' or ']' after an element");
        }
        break;
      case State::Done:
        break;
    }
  }
}

void Walker::Finish(ReadResult& result) {
  if (!fatal_ && state_ != State::Done) {
    syntax(text_.data() + text_.size(), "unexpected end of the body");
  }
  if (fatal_) {
    result.envelope = Envelope{};
    result.envelopeError = fatal_;
    result.recordsError = fatal_;
    return;
  }
  result.envelope = std::move(envelope_);
  result.envelopeError = std::move(envelopeError_);
  result.recordsError = std::move(recordsError_);
}

Error stage1Error(IndexError error, std::string_view text) {
  switch (error) {
    case IndexError::Empty:
      return Error(fmt::format("syntax error at byte {}: unexpected end of the body", text.size()));
    case IndexError::UnclosedString:
      return Error("syntax error: a string is not closed");
    case IndexError::ControlCharacter:
      return Error("syntax error: control character in a string");
    case IndexError::TooLarge:
      return Error("the body is too large to read");
    default:
      return Error("syntax error: the body is not valid UTF-8");
  }
}

}  // namespace

void PadForReading(std::string& body) {
  if (body.capacity() - body.size() < kReadPadding) body.reserve(body.size() + kReadPadding);
}

namespace {

// ---------------------------------------------------------------------------------------------
// Reading a large list on several threads
//
// The body is cut into parts where it looks like the gap between two records of a list: `}`, a
// comma, `{` and a member name of letters, digits or underscores, blanks allowed between them.
// In valid JSON that never lies inside a string: there the quote after the `{` would close the
// string, and letters cannot follow a string. Every part is indexed on its own, which is right
// as long as no part ends inside a string; any part whose index finds fault sends the whole body
// to the one-thread reading, which reports the first of such faults.
//
// The first part is walked as usual; every other part is walked on a thread of its own by a
// speculative walker that assumes it starts between two elements of the list that the first
// part ended in. It holds when the part after it starts between two elements of that list too;
// a part that fails (ends anywhere else, meets an error, or leaves the list) is dropped. At the
// end one walker goes through the parts in order: where it stands between two elements of the
// list and the part held, it takes the part's records; elsewhere it walks the part itself. So
// the outcome, calls and errors alike, is the one-thread reading's.

constexpr std::size_t kPartBytes = 256 * 1024;

bool nameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Where a search for a gap between two records ended: at the `{` of the first gap at or after
// `from` (found), or with none (at: npos). `resume` is where a search of a longer text would have
// to go on: the `}` whose check ran into the end of the text, or the text's end.
struct GapScan {
  std::size_t at;
  std::size_t resume;
};

GapScan gapScan(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  const auto blanks = [&](std::size_t k) {
    while (k < n && jsonSpace(text[k])) ++k;
    return k;
  };
  for (std::size_t i = from; i < n;) {
    const void* hit = std::memchr(text.data() + i, '}', n - i);
    if (hit == nullptr) break;
    const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    i = close + 1;
    std::size_t k = blanks(i);
    if (k >= n) return {std::string_view::npos, close};
    if (text[k] != ',') continue;
    const std::size_t open = blanks(k + 1);
    if (open >= n) return {std::string_view::npos, close};
    if (text[open] != '{') continue;
    k = blanks(open + 1);
    if (k >= n) return {std::string_view::npos, close};
    if (text[k] != '"') continue;
    const std::size_t name = ++k;
    while (k < n && nameByte(text[k])) ++k;
    if (k >= n) return {std::string_view::npos, close};
    if (k == name || text[k] != '"') continue;
    k = blanks(k + 1);
    if (k >= n) return {std::string_view::npos, close};
    if (text[k] == ':') return {open, open};
  }
  return {std::string_view::npos, n};
}

// Places the cuts of a body: its first gap between two records, then one about every `partBytes`
// bytes. The body may be read as it arrives: each call goes on with the bytes in so far, of a body
// of `declared` bytes, and `final` is set once every cut is placed.
struct CutPlacer {
  std::size_t partBytes;
  std::size_t scanFrom = 0;  // where the search for the next cut goes on
  bool final = false;

  void Advance(std::string_view in, std::size_t declared, std::vector<std::size_t>& cuts) {
    while (!final) {
      const GapScan scan = gapScan(in, scanFrom);
      if (scan.at == std::string_view::npos) {
        if (in.size() == declared) {
          final = true;
        } else {
          scanFrom = std::max(scanFrom, scan.resume);  // the target itself may not be in yet
        }
        return;
      }
      cuts.push_back(scan.at);
      scanFrom = scan.at + partBytes;
      if (scan.at + partBytes >= declared) final = true;
    }
  }
};

struct Part {
  std::size_t begin;
  std::size_t end;
  std::unique_ptr<RecordSink> sink;
  std::uint32_t elements = 0;
  bool held = false;  // the speculative walk went through
};

// The cuts of a body and its parts, read speculatively: what the walk at the end goes through.
struct Prepared {
  std::vector<std::size_t> cuts;
  JsonIndex head;            // of the text before the first cut
  Frame list = Frame::Skip;  // the list the parts are assumed to be in
  std::deque<Part> parts;    // part k runs from cut k to cut k + 1
};

// What a thread needs to read parts.
struct PartReader {
  ReadOptions options;
  JsonIndex index;
  std::unique_ptr<Walker> walker;

  PartReader(std::string_view text, std::function<bool()> stop) {
    options.stop = std::move(stop);
    walker = std::make_unique<Walker>(text, nullptr, options, Frame::Top);
  }
  // Reads one part speculatively; false when its text has a fault that an index finds.
  bool Read(std::string_view text, Frame list, Part& part) {
    if (index.Build(text.substr(part.begin, part.end - part.begin)) != IndexError::None) {
      return false;
    }
    walker->EnterList(list);
    walker->SetSink(part.sink.get());
    walker->Walk(index.first(), index.last(), text.data() + part.begin);
    part.held = walker->BetweenElements() == list;
    part.elements = walker->Elements();
    return true;
  }
};

// The walk at the end: the first part with the sink, then each part in order, its records taken
// where it held and the walk stands between two elements of its list, else walked again; then the
// rest after the last cut. Nullopt when that rest has a fault that an index finds: then nothing has
// reached the sink yet.
std::optional<ReadResult> stitch(std::string_view text, RecordSink& sink,
                                 const ReadOptions& options, Prepared& prepared) {
  JsonIndex tail;
  if (tail.Build(text.substr(prepared.cuts.back())) != IndexError::None) return std::nullopt;
  ReadResult result;
  Walker walker(text, &sink, options, Frame::Top);
  walker.Walk(prepared.head.first(), prepared.head.last(), text.data());
  JsonIndex again;
  for (Part& part : prepared.parts) {
    if (walker.Failed()) break;
    if (part.held && walker.BetweenElements() == prepared.list) {
      sink.Join(std::move(part.sink));
      walker.SkipElements(part.elements);
    } else {
      again.Build(text.substr(part.begin, part.end - part.begin));  // indexed without fault before
      walker.Walk(again.first(), again.last(), text.data() + part.begin);
    }
  }
  walker.Walk(tail.first(), tail.last(), text.data() + prepared.cuts.back());
  walker.Finish(result);
  return result;
}

// Whether a body of this size is worth reading in parts, and on how many threads (0: it is not).
unsigned partThreads(std::size_t size, unsigned wanted, std::size_t partBytes) {
  const unsigned threads = wanted != 0 ? wanted : WorkerThreads(size / partBytes);
  if (threads < 2 || size / partBytes < 2 || size > std::numeric_limits<std::uint32_t>::max()) {
    return 0;
  }
  return threads;
}

// The first part, walked without the sink, tells what list the others are in (Frame::Skip: none).
Frame probeHead(std::string_view text, std::size_t firstCut, JsonIndex& head) {
  if (head.Build(text.substr(0, firstCut)) != IndexError::None) return Frame::Skip;
  const ReadOptions none;
  Walker probe(text, nullptr, none, Frame::Top);
  probe.Walk(head.first(), head.last(), text.data());
  return probe.BetweenElements();
}

// Reads `text` on several threads when it is large enough and cuts well; nullopt: it is to be
// read on one thread (nothing has reached the sink then).
std::optional<ReadResult> readInParts(std::string_view text, RecordSink& sink,
                                      const ReadOptions& options) {
  const std::size_t partBytes = options.partBytes != 0 ? options.partBytes : kPartBytes;
  const unsigned threads = partThreads(text.size(), options.threads, partBytes);
  if (threads == 0) return std::nullopt;

  Prepared prepared;
  std::vector<std::size_t>& cuts = prepared.cuts;
  CutPlacer{partBytes}.Advance(text, text.size(), cuts);
  if (cuts.size() < 3) return std::nullopt;
  prepared.list = probeHead(text, cuts[0], prepared.head);
  if (prepared.list == Frame::Skip) return std::nullopt;
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    std::unique_ptr<RecordSink> part = sink.Fork();
    if (!part) return std::nullopt;
    prepared.parts.push_back(Part{cuts[k], cuts[k + 1], std::move(part)});
  }

  // Parts are taken in turn by whichever thread is free.
  std::atomic<bool> failed{false};
  std::atomic<bool> interrupted{false};
  std::vector<PartReader> readers;
  readers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    readers.emplace_back(text, [&] { return failed.load(std::memory_order_relaxed); });
  }
  ParallelSteps(prepared.parts.size(), threads, [&](unsigned thread, std::size_t k) {
    if (failed.load(std::memory_order_relaxed)) return;
    if (thread == 0 && options.stop && options.stop()) {
      interrupted = true;
      failed = true;
      return;
    }
    if (!readers[thread].Read(text, prepared.list, prepared.parts[k])) failed = true;
  });
  if (interrupted) {
    ReadResult result;
    result.envelopeError = Error("interrupted");
    result.recordsError = result.envelopeError;
    return result;
  }
  if (failed) return std::nullopt;
  return stitch(text, sink, options, prepared);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading parts while the body arrives

struct EarlyReading::State {
  const RecordSink& sink;
  std::size_t partBytes;
  unsigned threadsWanted;

  std::mutex lock;
  // Guarded by the lock:
  const char* buffer = nullptr;
  std::size_t declared = 0;
  std::size_t filled = 0;
  CutPlacer placer;  // places the cuts as the bytes come in, as the reading in parts does
  bool abandoned = false;
  bool failed = false;  // a part's text has a fault that an index finds
  Prepared prepared;
  std::thread coordinator;

  State(const RecordSink& s, const ReadOptions& options)
      : sink(s),
        partBytes(options.partBytes != 0 ? options.partBytes : kPartBytes),
        threadsWanted(options.threads),
        placer{partBytes} {}

  void run(unsigned threads) {
    const std::string_view text(buffer, declared);  // read only where the bytes are in
    std::size_t firstCut = 0;
    {
      std::unique_lock<std::mutex> held(lock);
      awaitArrival(held, [&] { return abandoned || placer.final || !prepared.cuts.empty(); });
      if (abandoned || prepared.cuts.empty()) return;
      firstCut = prepared.cuts[0];
    }
    const Frame list = probeHead(text, firstCut, prepared.head);
    {
      const std::lock_guard<std::mutex> held(lock);
      prepared.list = list;
      if (list == Frame::Skip) abandoned = true;
    }
    if (list == Frame::Skip) return;
    std::vector<PartReader> readers;
    readers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
      readers.emplace_back(text, [this] {
        const std::lock_guard<std::mutex> held(lock);
        return abandoned;
      });
    }
    ParallelSteps(declared / partBytes + 2, threads, [&](unsigned thread, std::size_t k) {
      Part* part = nullptr;
      {
        std::unique_lock<std::mutex> held(lock);
        awaitArrival(held, [&] {
          return abandoned || failed || placer.final || k + 1 < prepared.cuts.size();
        });
        if (abandoned || failed || k + 1 >= prepared.cuts.size()) return;
        while (prepared.parts.size() <= k) {
          const std::size_t i = prepared.parts.size();
          std::unique_ptr<RecordSink> forked = sink.Fork();
          if (!forked) {
            failed = true;
            return;
          }
          prepared.parts.push_back(Part{prepared.cuts[i], prepared.cuts[i + 1], std::move(forked)});
        }
        part = &prepared.parts[k];
      }
      if (!readers[thread].Read(text, list, *part)) {
        const std::lock_guard<std::mutex> held(lock);
        failed = true;
      }
    });
  }

  // Waits, the lock held, until `ready` holds. The threads look again every fraction of a
  // millisecond rather than being woken: waking a dozen threads for every piece that arrives
  // would keep the one receiving it from its work.
  template <typename Ready>
  static void awaitArrival(std::unique_lock<std::mutex>& held, Ready ready) {
    while (!ready()) {
      held.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      held.lock();
    }
  }

  void abandon() {
    {
      const std::lock_guard<std::mutex> held(lock);
      abandoned = true;
    }
    if (coordinator.joinable()) coordinator.join();
  }
};

EarlyReading::EarlyReading(const RecordSink& sink, const ReadOptions& options)
    : state_(std::make_unique<State>(sink, options)) {}

EarlyReading::~EarlyReading() { state_->abandon(); }

void EarlyReading::Arrived(const char* buffer, std::size_t filled, std::size_t declared) {
  State& s = *state_;
  {
    const std::lock_guard<std::mutex> held(s.lock);
    if (s.abandoned) return;
    if (s.buffer == nullptr) {
      // While the body arrives, three processors are left to the receiving thread, to the sender
      // when it runs on this machine and to the system's network work.
      const unsigned processors = Processors();
      const unsigned threads =
          std::min(partThreads(declared, s.threadsWanted, s.partBytes),
                   s.threadsWanted != 0 ? s.threadsWanted : std::max(5u, processors) - 3);
      if (threads == 0) {
        s.abandoned = true;
        return;
      }
      s.buffer = buffer;
      s.declared = declared;
      try {
        s.coordinator = std::thread([&s, threads] { s.run(threads); });
      } catch (const std::system_error&) {
        s.abandoned = true;  // read at the end, as any body
        return;
      }
    } else if (buffer != s.buffer || declared != s.declared || filled < s.filled) {
      // Another attempt, or another body: what was read of the first is of no use.
      s.abandoned = true;
      return;
    }
    s.filled = std::min(filled, declared);
    s.placer.Advance(std::string_view(s.buffer, s.filled), s.declared, s.prepared.cuts);
  }
}

namespace {

// The parts read while `text` arrived, when they are of this text and all are read.
Prepared* takeEarly(EarlyReading::State& s, std::string_view text) {
  {
    const std::lock_guard<std::mutex> held(s.lock);
    if (s.buffer != text.data() || s.declared != text.size() || s.filled != s.declared) {
      s.abandoned = true;
    }
  }
  if (s.coordinator.joinable()) s.coordinator.join();
  const std::lock_guard<std::mutex> held(s.lock);
  if (s.abandoned || s.failed || !s.placer.final || s.prepared.cuts.size() < 3 ||
      s.prepared.parts.size() + 1 != s.prepared.cuts.size()) {
    return nullptr;
  }
  return &s.prepared;
}

ReadResult read(std::string_view body, RecordSink* sink, const ReadOptions& options, Frame top) {
  if (sink != nullptr && top == Frame::Top) {
    if (options.early != nullptr) {
      if (Prepared* prepared = takeEarly(options.early->state(), body)) {
        if (std::optional<ReadResult> result = stitch(body, *sink, options, *prepared)) {
          return std::move(*result);
        }
      }
    }
    if (std::optional<ReadResult> result = readInParts(body, *sink, options)) {
      return std::move(*result);
    }
  }
  ReadResult result;
  // The index reads nothing past the end of the text, so the body is read in place, padded or not.
  std::string_view text = body;
  JsonIndex index;
  for (int attempt = 0;; ++attempt) {
    const IndexError error = index.Build(text);
    if (error == IndexError::InvalidUtf8 && attempt == 0) {
      // Rare: index a copy with every such byte replaced.
      result.copy = withValidUtf8(text);
      text = *result.copy;
      continue;
    }
    if (error != IndexError::None) {
      result.envelopeError = stage1Error(error, text);
      result.recordsError = result.envelopeError;
      return result;
    }
    Walker(text, sink, options, top).Run(index, result);
    return result;
  }
}

}  // namespace

ReadResult ReadAnswer(std::string_view body, RecordSink* sink, const ReadOptions& options) {
  return read(body, sink, options, Frame::Top);
}

Error ReadRecord(std::string_view json, RecordList kind, RecordSink& sink) {
  return read(json, &sink, {}, kind == RecordList::Uploads ? Frame::Upload : Frame::Form)
      .recordsError;
}

}  // namespace vantor::common
