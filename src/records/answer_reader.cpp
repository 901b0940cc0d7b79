#include "records/answer_reader.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vantor::records {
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

// Our keys are lower-case ASCII. A key that is none of them exactly matches when folded by
// Unicode's simple case folding, under which only U+017F (long s) and the Kelvin sign reach ASCII
// letters; the Kelvin sign folds to k, which no key contains.
Field foldedField(std::string_view key, std::string& scratch) {
  scratch.clear();
  for (std::size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      scratch += text::AsciiLower(static_cast<char>(c));
    } else if (key.substr(i, 2) == "\xC5\xBF") {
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
  std::size_t Length = 0;  // 0: not a number
  bool Integer = true;     // no fraction, no exponent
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
    shape.Integer = false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return {};
    while (digit(i)) ++i;
    shape.Integer = false;
  }
  shape.Length = i;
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
  std::size_t int_digits = 0;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') ++i, ++int_digits;
  magnitude = static_cast<std::int64_t>(int_digits);
  if (i < number.size() && number[i] == '.') {
    ++i;
    if (int_digits == 0) {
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
  records::Frame Frame;
  bool Object;
  records::Field Field = records::Field::None;     // objects: the member whose value comes next
  records::Field Envelope = records::Field::None;  // the top object: the envelope's member
  std::uint32_t Count = 0;                         // arrays: the element being read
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

namespace od = simdjson::ondemand;

// The text after which a string's closing quote lies, from just after its opening quote (the
// first pass has found every string closed, before `end`). A quote counts when an even number of
// backslashes stands before it.
const char* stringEnd(const char* p, const char* end) {
  for (const char* from = p;;) {
    const auto* quote =
        static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
    if (quote == nullptr) return end;
    const char* before = quote;
    while (before > p && before[-1] == '\\') --before;
    if ((quote - before) % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

enum class Plainness : std::uint8_t { NeedsDecoding, Plain, PrintableAscii };

// Eight bytes at a time: whether any byte of `x` is below 0x20, a quote or a backslash
// (`special`), and whether any is 0x7f or above (`high`).
constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kTops = 0x8080808080808080;
constexpr std::uint64_t hasZero(std::uint64_t x) { return (x - kOnes) & ~x & kTops; }
constexpr std::uint64_t special(std::uint64_t x) {
  return ((x - kOnes * 0x20) & ~x & kTops) | hasZero(x ^ (kOnes * '\\')) |
         hasZero(x ^ (kOnes * '"'));
}
constexpr std::uint64_t high(std::uint64_t x) {
  return (((x & ~kTops) + kOnes) & kTops) | (x & kTops);
}
static_assert(special(kOnes * 'a') == 0 && special(kOnes * 0x1f) != 0 &&
              special(kOnes * '\\') != 0 && special(kOnes * '"') != 0 &&
              special(kOnes * 0xff) == 0);
static_assert(high(kOnes * 0x7e) == 0 && high(kOnes * 0x7f) != 0 && high(kOnes * 0x80) != 0);

// Whether the text holds no quote, no backslash and no control character, so that the string
// needs no decoding; and whether it is all printable ASCII besides. Most texts are: they are
// looked at eight bytes at a time.
Plainness plainText(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t seen_high = 0;
  if (n >= 8) {
    std::uint64_t x = 0;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&x, p + i, 8);
      if (special(x) != 0) return Plainness::NeedsDecoding;
      seen_high |= high(x);
    }
    std::memcpy(&x, p + n - 8, 8);  // the last eight, overlapping the words before
    if (special(x) != 0) return Plainness::NeedsDecoding;
    seen_high |= high(x);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (c < 0x20 || c == '\\' || c == '"') return Plainness::NeedsDecoding;
      seen_high |= c >= 0x7f;
    }
  }
  return seen_high == 0 ? Plainness::PrintableAscii : Plainness::Plain;
}

class Walker {
 public:
  // `top` is what the top-level object is: an answer (Frame::Top), or one Upload or Form.
  Walker(std::string_view text, RecordSink* sink, const ReadOptions& options, Frame top)
      : text_(text), sink_(sink), options_(options), top_(top) {}

  // Reads the document of `text` and gives the outcome.
  void Run(od::document& doc, ReadResult& result);

 private:
  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - text_.data()); }
  // Where the walk stands in the body: the token the first pass is at, or the end.
  const char* here() {
    const char* at = nullptr;
    if (doc_->current_location().get(at) != simdjson::SUCCESS) return text_.data() + text_.size();
    return at;
  }

  void syntax(const char* at, std::string_view what) {
    if (fatal_) return;
    fatal_ = Error(fmt::format("syntax error at byte {}: {}", offset(at), what));
  }
  void syntaxHere(std::string_view what) { syntax(here(), what); }
  // Asked now and then: whether the caller has the pass end here.
  bool stopped() {
    if (--until_check_ != 0) return false;
    until_check_ = 1 << 16;
    if (!options_.Stop || !options_.Stop()) return false;
    fatal_ = Error("interrupted");
    return true;
  }

  // The records fail; the pass goes on for the envelope and the syntax.
  void recordsFail(std::string message) {
    if (!records_error_) records_error_ = Error(std::move(message));
  }
  void envelopeFail(std::string message) {
    if (!envelope_error_) envelope_error_ = Error(std::move(message));
  }
  RecordSink* sink() const { return records_error_ ? nullptr : sink_; }

  Slot slot() const;
  Field envelopeField() const {
    return stack_.size() == 1 && stack_[0].Frame == Frame::Top ? stack_[0].Envelope : Field::None;
  }
  std::string path() const;
  void wrongType(Slot s, std::string_view got) {
    recordsFail(fmt::format("{}: expected {}, got {}", path(), slotWants(s), got));
  }
  void timestamp(std::string_view raw) {
    if (records_error_) return;
    Timestamp scratch;
    Timestamp& into = sink_ ? sink_->Created() : scratch;
    if (Error err = into.UnmarshalJSON(raw))
      recordsFail(fmt::format("{}: {}", path(), err.message()));
  }

  // A token with its trailing blanks cut (a token runs to the next one).
  static std::string_view trimmed(std::string_view t) {
    while (!t.empty() && jsonSpace(t.back())) t.remove_suffix(1);
    return t;
  }
  bool decodeString(std::string_view tok, Piece& out);

  // Visits the value at hand, whose token is `raw`, and everything in it.
  template <typename Value>
  void value(Value& v, std::string_view raw);
  template <typename Value>
  void container(Value& v, const char* p, bool object);
  Frame startContainer(const char* p, bool object, Slot s);
  template <typename Value>
  void passOver(Value& v, const char* p, bool object, bool capture);
  bool checkValue(std::string_view span);
  // The first pass finds the container at p broken: the check of the text from there says where.
  void broken(const char* p) {
    if (checkValue(std::string_view(p, offset(text_.data() + text_.size()) - offset(p)))) {
      syntax(p, "an unbalanced array or object");
    }
  }
  bool checkScalar(const char* p, std::string_view tok);
  void closeContainer();
  void scalar(const char* p, std::string_view tok);
  void key(std::string_view tok);
  void afterValue();

  std::string_view text_;
  RecordSink* sink_;
  const ReadOptions& options_;
  Frame top_;
  od::document* doc_ = nullptr;
  std::vector<Level> stack_;
  Envelope envelope_;
  Error envelope_error_;
  Error records_error_;
  Error fatal_;
  std::uint32_t until_check_ = 1 << 16;
  std::string scratch_;
  std::string key_scratch_;
};

Slot Walker::slot() const {
  if (stack_.empty()) return Slot::Top;
  const Level& level = stack_.back();
  switch (level.Frame) {
    case Frame::Top:
      switch (level.Field) {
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
      switch (level.Field) {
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
    switch (level.Frame) {
      case Frame::Uploads:
      case Frame::Forms:
      case Frame::Members:
        fmt::format_to(std::back_inserter(out), "[{}]", level.Count);
        break;
      case Frame::Top:
      case Frame::Upload:
      case Frame::Form:
        if (level.Field == Field::None) break;
        if (!out.empty()) out += '.';
        out += fieldKey(level.Field);
        break;
      case Frame::Skip:
      case Frame::Capture:
        break;
    }
  }
  return out.empty() ? "body" : out;
}

bool Walker::decodeString(std::string_view tok, Piece& out) {
  if (tok.size() >= 2 && tok.back() == '"') {
    const std::string_view inner = tok.substr(1, tok.size() - 2);
    const Plainness plain = plainText(inner);
    if (plain != Plainness::NeedsDecoding) {
      // Member by member: a whole Piece built on the stack and copied costs a stalled load.
      out.Text = inner;
      out.InBody = true;
      out.PrintableAscii = plain == Plainness::PrintableAscii;
      return true;
    }
  }
  const char* p = tok.data() + 1;
  const char* end = tok.data() + tok.size();
  scratch_.clear();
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
  out.Text = scratch_;
  out.InBody = false;
  out.PrintableAscii = false;
  return true;
}

Frame Walker::startContainer(const char* p, bool object, Slot s) {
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
      } else if (!records_error_) {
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
      } else if (!records_error_) {
        frame = uploads ? Frame::Uploads : Frame::Forms;
        if (RecordSink* k = sink()) k->ListReset(uploads ? RecordList::Uploads : RecordList::Forms);
      }
      break;
    }
    case Slot::TextList:
      if (object) {
        wrongType(s, got);
      } else if (!records_error_) {
        frame = Frame::Members;
        if (RecordSink* k = sink()) k->MembersReset(false);
      }
      break;
    case Slot::Time:
      // It cannot be a time, but the time reader has the last word on it, so its whole text is
      // collected first.
      if (!records_error_) frame = Frame::Capture;
      break;
    case Slot::Skip:
      break;
    default:
      wrongType(s, got);
      break;
  }
  (void)p;
  return frame;
}

void Walker::closeContainer() {
  const Frame closing = stack_.back().Frame;
  if ((closing == Frame::Upload || closing == Frame::Form) && stack_.size() >= 2 &&
      stack_[stack_.size() - 2].Frame != Frame::Top) {
    if (RecordSink* k = sink()) {
      k->EndRecord(closing == Frame::Upload ? RecordList::Uploads : RecordList::Forms);
    }
  }
  stack_.pop_back();
}

void Walker::afterValue() {
  if (!stack_.empty() && !stack_.back().Object) ++stack_.back().Count;
}

void Walker::key(std::string_view tok) {
  // Most keys are one of ours, exactly: such a key has nothing to decode.
  Field field = tok.size() >= 2 && tok.back() == '"' ? exactField(tok.substr(1, tok.size() - 2))
                                                     : Field::None;
  Piece name;
  if (field == Field::None && !decodeString(tok, name)) return;
  Level& level = stack_.back();
  std::uint32_t fields = 0;
  switch (level.Frame) {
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
  if (field == Field::None) field = exactField(name.Text);
  if (field == Field::None) field = foldedField(name.Text, key_scratch_);
  level.Field = (bit(field) & fields) != 0 ? field : Field::None;
  if (level.Frame == Frame::Top) {
    level.Envelope = (bit(field) & kEnvelopeFields) != 0 ? field : Field::None;
  }
}

void Walker::scalar(const char* p, std::string_view tok) {
  const Slot s = slot();
  const Field env = envelopeField();
  const auto envelope_wrong = [&] {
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
      envelope_.Message.assign(piece.Text);
    } else {
      envelope_wrong();
    }
    switch (s) {
      case Slot::Skip:
        break;
      case Slot::Text:
        // The envelope's message is in envelope_ only.
        if (k && stack_.back().Frame != Frame::Top) k->Text(textField(stack_.back().Field), piece);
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
      envelope_wrong();
    }
    switch (s) {
      case Slot::Skip:
        break;
      case Slot::Bool:  // only the envelope's success, in envelope_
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
    if (shape.Length != tok.size()) return syntax(p, "invalid number");
    if (s == Slot::Skip && env == Field::None) return;  // any valid number will do
    std::int64_t value = 0;
    bool fits = false;
    if (shape.Integer) {
      const auto res = std::from_chars(tok.data(), tok.data() + tok.size(), value);
      fits = res.ec == std::errc();
    }
    if (env == Field::Code && fits) {
      envelope_.Code = value;
    } else {
      envelope_wrong();
    }
    switch (s) {
      case Slot::Int:
        if (fits) {
          // The envelope's code is in envelope_ only.
          if (k && stack_.back().Frame != Frame::Top) k->Type(value);
        } else if (shape.Integer || beyondDoubleRange(tok)) {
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

template <typename Value>
void Walker::value(Value& v, std::string_view raw) {
  if (stopped()) return;
  if (raw.empty()) return syntax(text_.data() + text_.size(), "unexpected end of the body");
  const char* p = raw.data();
  const char c = *p;
  if (c == '{' || c == '[') return container(v, p, c == '{');
  if (c == '}' || c == ']' || c == ',' || c == ':') {
    return syntax(p, fmt::format("unexpected '{}' where a value belongs", c));
  }
  scalar(p, trimmed(raw));
  afterValue();
}

template <typename Value>
void Walker::container(Value& v, const char* p, bool object) {
  const Frame frame = startContainer(p, object, slot());
  if (frame == Frame::Skip || frame == Frame::Capture) {
    return passOver(v, p, object, frame == Frame::Capture);
  }
  stack_.push_back(Level{frame, object});
  if (object) {
    od::object members;
    if (v.get_object().get(members) != simdjson::SUCCESS) return broken(p);
    // The member and its value are used where the iteration keeps them, never copied out (each
    // such copy of a small record through memory stalls the load after it).
    for (auto member : members) {
      if (member.error() != simdjson::SUCCESS) {
        return syntaxHere("expected a member name, ':', ',' or '}'");
      }
      od::field& field = member.value_unsafe();
      const char* name = field.key().raw() - 1;
      key(std::string_view(
          name, static_cast<std::size_t>(stringEnd(name + 1, text_.data() + text_.size()) - name)));
      if (fatal_) return;
      od::value& inner = field.value();
      value(inner, inner.raw_json_token());
      if (fatal_) return;
    }
  } else {
    od::array elements;
    if (v.get_array().get(elements) != simdjson::SUCCESS) return broken(p);
    for (auto element : elements) {
      if (element.error() != simdjson::SUCCESS) return syntaxHere("expected a value, ',' or ']'");
      od::value& inner = element.value_unsafe();
      value(inner, inner.raw_json_token());
      if (fatal_) return;
    }
  }
  closeContainer();
  afterValue();
}

// A container whose contents nothing reads (an ignored member, or a creation time that the time
// reader is to judge as a whole): its text is taken as one piece and held to the grammar by a
// check of its own, which keeps its nesting on a heap stack, so any depth costs no call stack.
template <typename Value>
void Walker::passOver(Value& v, const char* p, bool object, bool capture) {
  std::string_view span;
  simdjson::error_code error = simdjson::SUCCESS;
  if (object) {
    od::object o;
    error = v.get_object().get(o);
    if (!error) error = o.raw_json().get(span);
  } else {
    od::array a;
    error = v.get_array().get(a);
    if (!error) error = a.raw_json().get(span);
  }
  if (error) return broken(p);
  // The text runs to the token after the value; the end of the body bounds it.
  span = trimmed(
      std::string_view(p, std::min(span.size(), offset(text_.data() + text_.size()) - offset(p))));
  if (!checkValue(span)) return;
  if (capture) timestamp(span);
  afterValue();
}

bool Walker::checkScalar(const char* p, std::string_view tok) {
  const char c = *p;
  if (c == 't' || c == 'f' || c == 'n') {
    if (tok == "true" || tok == "false" || tok == "null") return true;
    syntax(p, "invalid literal");
    return false;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    if (numberAt(tok).Length == tok.size()) return true;
    syntax(p, "invalid number");
    return false;
  }
  syntax(p, fmt::format("invalid character {}",
                        c >= 0x20 && c < 0x7f
                            ? fmt::format("'{}'", c)
                            : fmt::format("0x{:02x}", static_cast<unsigned char>(c))));
  return false;
}

bool Walker::checkValue(std::string_view span) {
  enum class Want : std::uint8_t { Value, ValueOrEnd, Key, KeyOrEnd, Colon, CommaOrEnd, Done };
  std::vector<char> open;  // the closing bracket of each container around the place
  Want want = Want::Value;
  const char* p = span.data();
  const char* end = p + span.size();
  const auto after_value = [&] { want = open.empty() ? Want::Done : Want::CommaOrEnd; };
  while (!fatal_ && !stopped()) {
    while (p < end && jsonSpace(*p)) ++p;
    if (p == end) break;
    const char c = *p;
    switch (want) {
      case Want::ValueOrEnd:
      case Want::KeyOrEnd:
        if (c == open.back()) {
          open.pop_back();
          ++p;
          after_value();
          continue;
        }
        want = want == Want::ValueOrEnd ? Want::Value : Want::Key;
        continue;
      case Want::Value:
        if (c == '{' || c == '[') {
          open.push_back(c == '{' ? '}' : ']');
          want = c == '{' ? Want::KeyOrEnd : Want::ValueOrEnd;
          ++p;
        } else if (c == '"') {
          const char* close = stringEnd(p + 1, text_.data() + text_.size());
          Piece ignored;
          if (!decodeString(std::string_view(p, static_cast<std::size_t>(close - p)), ignored)) {
            return false;
          }
          p = close;
          after_value();
        } else if (c == '}' || c == ']' || c == ',' || c == ':') {
          syntax(p, fmt::format("unexpected '{}' where a value belongs", c));
        } else {
          const char* stop = p;
          while (stop < end && !jsonSpace(*stop) && std::strchr(",:[]{}\"", *stop) == nullptr)
            ++stop;
          if (!checkScalar(p, std::string_view(p, static_cast<std::size_t>(stop - p))))
            return false;
          p = stop;
          after_value();
        }
        continue;
      case Want::Key:
        if (c != '"') {
          syntax(p, "expected a member name in double quotes");
        } else {
          const char* close = stringEnd(p + 1, text_.data() + text_.size());
          Piece ignored;
          if (!decodeString(std::string_view(p, static_cast<std::size_t>(close - p)), ignored)) {
            return false;
          }
          p = close;
          want = Want::Colon;
        }
        continue;
      case Want::Colon:
        if (c != ':') {
          syntax(p, "expected ':' after a member name");
        } else {
          ++p;
          want = Want::Value;
        }
        continue;
      case Want::CommaOrEnd:
        if (c == ',') {
          want = open.back() == '}' ? Want::Key : Want::Value;
          ++p;
        } else if (c == open.back()) {
          open.pop_back();
          ++p;
          after_value();
        } else {
          syntax(p, open.back() == '}' ? "expected ',' or '}' after a member"
                                       : "expected ',' or ']' after an element");
        }
        continue;
      case Want::Done:
        syntax(p, "text after the value");
        continue;
    }
  }
  if (!fatal_ && want != Want::Done) syntax(end, "unexpected end of the body");
  (void)open;
  return !fatal_;
}

void Walker::Run(od::document& doc, ReadResult& result) {
  doc_ = &doc;
  std::string_view raw;
  if (doc.raw_json_token().get(raw) != simdjson::SUCCESS) raw = {};
  value(doc, raw);
  if (!fatal_) {
    const bool root = raw.empty() || raw[0] == '{' || raw[0] == '[';
    // A scalar at the top runs to the end of the body when nothing follows it.
    const char* at = nullptr;
    const bool end = root ? doc.current_location().get(at) == simdjson::OUT_OF_BOUNDS
                          : raw.data() + raw.size() == text_.data() + text_.size();
    if (!end) syntax(root ? here() : raw.data() + trimmed(raw).size(), "text after the value");
  }
  if (fatal_) {
    result.Envelope = Envelope{};
    result.EnvelopeError = fatal_;
    result.RecordsError = fatal_;
    return;
  }
  result.Envelope = std::move(envelope_);
  result.EnvelopeError = std::move(envelope_error_);
  result.RecordsError = std::move(records_error_);
}

Error firstPassError(simdjson::error_code error, std::string_view text) {
  switch (error) {
    case simdjson::EMPTY:
      return Error(fmt::format("syntax error at byte {}: unexpected end of the body", text.size()));
    case simdjson::UNCLOSED_STRING:
      return Error("syntax error: a string is not closed");
    case simdjson::CAPACITY:
      return Error("the body is too large to read");
    case simdjson::MEMALLOC:
      return Error("out of memory for reading the body");
    default:
      return Error(fmt::format("syntax error: {}", simdjson::error_message(error)));
  }
}

ReadResult read(std::string_view body, RecordSink* sink, const ReadOptions& options, Frame top) {
  static_assert(kReadPadding >= simdjson::SIMDJSON_PADDING);
  ReadResult result;
  std::string_view text = body;
  if (!options.Padded) {
    result.Copy = std::make_unique<std::string>(body);
    PadForReading(*result.Copy);
    text = *result.Copy;
  }
  od::parser parser;
  od::document doc;
  simdjson::error_code error =
      parser.iterate(text.data(), text.size(), text.size() + kReadPadding).get(doc);
  if (error == simdjson::UTF8_ERROR) {
    // Bytes that are not UTF-8 read as U+FFFD: a repaired copy is read instead.
    result.Copy = withValidUtf8(body);
    text = *result.Copy;
    error = parser.iterate(text.data(), text.size(), text.size() + kReadPadding).get(doc);
  }
  if (error != simdjson::SUCCESS) {
    // A body of blanks only is as empty as no body.
    const bool blank = std::all_of(text.begin(), text.end(), jsonSpace);
    result.EnvelopeError =
        blank ? firstPassError(simdjson::EMPTY, text) : firstPassError(error, text);
    result.RecordsError = result.EnvelopeError;
    return result;
  }
  Walker walker(text, sink, options, top);
  walker.Run(doc, result);
  return result;
}

}  // namespace

void PadForReading(std::string& body) {
  if (body.capacity() - body.size() < kReadPadding) body.reserve(body.size() + kReadPadding);
}

ReadResult ReadAnswer(std::string_view body, RecordSink* sink, const ReadOptions& options) {
  return read(body, sink, options, Frame::Top);
}

Error ReadRecord(std::string_view json, RecordList kind, RecordSink& sink) {
  const ReadResult result =
      read(json, &sink, {}, kind == RecordList::Uploads ? Frame::Upload : Frame::Form);
  return result.RecordsError;
}

}  // namespace vantor::records
