#include "records/answer_reader.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"

namespace vantor::records {
namespace {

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

// The key of each field, in the order of Field.
constexpr std::array<std::string_view, 16> kKeys = {
    "",         "type",    "id",          "expire", "file",   "members",
    "uploaded", "context", "description", "url",    "notify", "uploads",
    "forms",    "success", "message",     "code"};

std::string_view fieldKey(Field f) { return kKeys[static_cast<std::size_t>(f)]; }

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

// The four hex digits at p (p + 4 <= end), or -1.
int hex4(const char* p, const char* end) {
  return static_cast<int>(
      text::HexValue(std::string_view(p, static_cast<std::size_t>(end - p)), 0, 4));
}

// A copy of `body` in which every byte that does not start a valid UTF-8 sequence is U+FFFD, as
// the record writer treats such bytes.
std::unique_ptr<std::string> withValidUtf8(std::string_view body) {
  auto out = std::make_unique<std::string>();
  out->reserve(body.size() + body.size() / 8 + kReadPadding);
  text::AppendValidUtf8(*out, body);
  return out;
}

// ---------------------------------------------------------------------------------------------
// ---------------------------------------------------------------------------------------------
// The walk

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

// Where a value sits, for the records' messages: "uploads[3].members[1]", "code"; "body" for the
// whole answer.
struct Place {
  Field List = Field::None;  // the list of the record
  std::int64_t Index = -1;   // the record's place in it
  Field Member = Field::None;
  std::int64_t Element = -1;  // the place in `members`

  std::string Text() const {
    std::string out;
    if (List != Field::None) out = fmt::format("{}[{}]", fieldKey(List), Index);
    if (Member != Field::None) {
      if (!out.empty()) out += '.';
      out += fieldKey(Member);
    }
    if (Element >= 0) fmt::format_to(std::back_inserter(out), "[{}]", Element);
    return out.empty() ? "body" : out;
  }
  Place At(Field member) const { return Place{List, Index, member, -1}; }
};

// What a value is, by its first byte, as the messages name it.
std::string_view kindOf(char c) {
  switch (c) {
    case '{':
      return "an object";
    case '[':
      return "an array";
    case '"':
      return "a string";
    case 't':
    case 'f':
      return "a boolean";
    default:
      return "a number";
  }
}

// What a member of ours must be.
std::string_view wants(Field f) {
  switch (f) {
    case Field::Type:
    case Field::Code:
      return "an integer";
    case Field::Success:
      return "true or false";
    case Field::Members:
    case Field::Uploads:
    case Field::Forms:
      return "an array";
    default:
      return "a string";
  }
}

// A scalar, checked against the grammar.
struct Scalar {
  char First = 0;  // '"', 't', 'f', 'n' or the number's first byte
  Piece Text;      // a string
  std::int64_t Integer = 0;
  bool Fits = false;       // an integer number within 64 bits: `Integer`
  bool IsInteger = false;  // no fraction, no exponent
};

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

// Whether the text between a string's quotes needs no decoding, and whether it is all printable
// ASCII besides. The first pass has refused control characters inside strings already, and a
// quote inside one comes escaped, so only a backslash asks for decoding.
Plainness plainText(std::string_view text) {
  if (std::memchr(text.data(), '\\', text.size()) != nullptr) return Plainness::NeedsDecoding;
  return text::PrintableAsciiRun(text) == text.size() ? Plainness::PrintableAscii
                                                      : Plainness::Plain;
}

// One pass over the answer's values, led by the shape of an answer: the top object, its lists,
// their records and their members. Everything else is passed over in one piece and checked on
// its own, so the walk goes no deeper than a member of a record.
class Walker {
 public:
  Walker(std::string_view text, RecordSink* sink, const ReadOptions& options)
      : text_(text), sink_(sink), options_(options) {}

  // Reads the document of `text`: an answer, or one record of the kind `record` when set.
  void Run(od::document& doc, std::optional<RecordList> record, ReadResult& result);

 private:
  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - text_.data()); }
  const char* end() const { return text_.data() + text_.size(); }
  // Where the walk stands in the body: the token the first pass is at, or the end.
  const char* here() {
    const char* at = nullptr;
    if (doc_->current_location().get(at) != simdjson::SUCCESS) return end();
    return at;
  }

  void syntax(const char* at, std::string_view what) {
    if (fatal_) return;
    fatal_ = Error(fmt::format("syntax error at byte {}: {}", offset(at), what));
  }
  void syntaxHere(std::string_view what) { syntax(here(), what); }
  // Asked now and then: whether the caller has the pass end here.
  bool stopped() {
    if (fatal_) return true;
    return --until_check_ == 0 && askStop();
  }
  bool askStop() {
    until_check_ = 1 << 16;
    if (!options_.Stop || !options_.Stop()) return false;
    fatal_ = Error("interrupted");
    return true;
  }

  // The records fail; the pass goes on for the envelope and the syntax.
  void recordsFail(std::string message) {
    if (!records_error_) records_error_ = Error(std::move(message));
  }
  void wrongType(const Place& at, std::string_view wanted, std::string_view got) {
    recordsFail(fmt::format("{}: expected {}, got {}", at.Text(), wanted, got));
  }
  void envelopeWrong(Field f) {
    if (!envelope_error_) {
      envelope_error_ = Error(fmt::format("json: wrong type for field {}", fieldKey(f)));
    }
  }
  RecordSink* sink() const { return records_error_ ? nullptr : sink_; }

  // A token with its trailing blanks cut (a token runs to the next one).
  static std::string_view trimmed(std::string_view t) {
    while (!t.empty() && jsonSpace(t.back())) t.remove_suffix(1);
    return t;
  }
  bool decodeString(std::string_view tok, Piece& out);
  // Checks the scalar whose token is `raw`; false after a syntax error.
  bool scalar(std::string_view raw, Scalar& out);
  // Whether `raw` can start a value at all.
  bool startsValue(std::string_view raw) {
    if (!raw.empty() && raw.front() != '}' && raw.front() != ']' && raw.front() != ',' &&
        raw.front() != ':') {
      return true;
    }
    notAValue(raw);
    return false;
  }
  void notAValue(std::string_view raw);
  // Whether what follows the scalar whose token is `raw` is a comma or `close`. The first pass
  // does not see to it after a string, and simdjson's iteration lets a colon pass there.
  bool followedBy(std::string_view raw, char close, std::string_view what) {
    if (raw.front() == '{' || raw.front() == '[') return true;
    const char* next = raw.data() + raw.size();
    if (*next == ',' || *next == close) return true;
    syntax(next, what);
    return false;
  }
  // The member of `fields` that the key of `field` names, or Field::None.
  Field key(od::field& field, const char* value, std::uint32_t fields);
  void timestamp(const Place& at, std::string_view raw);

  // Calls visit(field, value, raw) for each member of the object `v` (at p), with the member of
  // `fields` that its key names or Field::None; and visit(index, value, raw) for each element of
  // the array `v`. Either ends after an error in the syntax.
  template <typename Value, typename Visit>
  void eachMember(Value& v, const char* p, std::uint32_t fields, Visit visit);
  template <typename Visit>
  void eachElement(od::value& v, const char* p, Visit visit);

  void envelopeMember(od::value& v, std::string_view raw, Field f);
  // The records' error for a scalar, whose token is `tok`, where an integer belongs.
  void notAnInteger(const Place& at, const Scalar& s, std::string_view tok);
  void list(od::value& v, std::string_view raw, Field f);
  template <typename Value>
  void record(Value& v, const char* p, RecordList kind, const Place& at);
  void recordMember(od::value& v, std::string_view raw, Field f, const Place& at);
  void memberList(od::value& v, std::string_view raw, const Place& at);
  template <typename Value>
  void skip(Value& v, std::string_view raw, std::string_view* text = nullptr);
  template <typename Value>
  bool passOver(Value& v, const char* p, bool object, std::string_view* text);
  bool checkValue(std::string_view span);
  // The first pass finds the container at p broken: the check of the text from there says where.
  void broken(const char* p) {
    if (checkValue(std::string_view(p, static_cast<std::size_t>(end() - p)))) {
      syntax(p, "an unbalanced array or object");
    }
  }
  bool checkScalar(const char* p, std::string_view tok);

  std::string_view text_;
  RecordSink* sink_;
  const ReadOptions& options_;
  od::document* doc_ = nullptr;
  Envelope envelope_;
  Error envelope_error_;
  Error records_error_;
  Error fatal_;
  std::uint32_t until_check_ = 1 << 16;
  std::string scratch_;
  std::string key_scratch_;
};

bool Walker::decodeString(std::string_view tok, Piece& out) {
  // The first pass found where the string ends, so the token ends with its closing quote.
  if (tok.size() < 2 || tok.back() != '"') {
    syntax(tok.data(), "unterminated string");
    return false;
  }
  const std::string_view inner = tok.substr(1, tok.size() - 2);
  const Plainness plain = plainText(inner);
  if (plain != Plainness::NeedsDecoding) {
    // Member by member: a whole Piece built on the stack and copied costs a stalled load.
    out.Text = inner;
    out.InBody = true;
    out.PrintableAscii = plain == Plainness::PrintableAscii;
    return true;
  }
  // A decoded string is never longer than its text: each escape stands for fewer bytes than it
  // takes, and an escaped lone surrogate (six bytes) for the three of U+FFFD.
  bool ok = true;
  scratch_.resize_and_overwrite(inner.size(), [&](char* out, std::size_t) {
    const char* p = inner.data();
    const char* end = p + inner.size();
    char* o = out;
    const auto fail = [&](const char* at, std::string_view what) {
      syntax(at, what);
      ok = false;
      return std::size_t{0};
    };
    while (p < end) {
      // The run up to the next escape, at once.
      const auto* escape =
          static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)));
      const char* run_end = escape == nullptr ? end : escape;
      std::memcpy(o, p, static_cast<std::size_t>(run_end - p));
      o += run_end - p;
      p = run_end;
      if (escape == nullptr) break;
      if (p + 1 >= end) return fail(p, "invalid escape in a string");
      const char e = p[1];
      p += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *o++ = e;
          break;
        case 'b':
          *o++ = '\b';
          break;
        case 'f':
          *o++ = '\f';
          break;
        case 'n':
          *o++ = '\n';
          break;
        case 'r':
          *o++ = '\r';
          break;
        case 't':
          *o++ = '\t';
          break;
        case 'u': {
          const int unit = hex4(p, end);
          if (unit < 0) return fail(p - 2, "invalid \\u escape in a string");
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
          o = text::WriteUtf8(o, static_cast<char32_t>(cp));
          break;
        }
        default:
          return fail(p - 2, "invalid escape in a string");
      }
    }
    return static_cast<std::size_t>(o - out);
  });
  if (!ok) return false;
  out.Text = scratch_;
  out.InBody = false;
  out.PrintableAscii = false;
  return true;
}

void Walker::notAValue(std::string_view raw) {
  if (raw.empty()) return syntax(end(), "unexpected end of the body");
  syntax(raw.data(), fmt::format("unexpected '{}' where a value belongs", raw.front()));
}

bool Walker::scalar(std::string_view raw, Scalar& out) {
  const char* p = raw.data();
  const std::string_view tok = trimmed(raw);
  out.First = *p;
  if (out.First == '"') return decodeString(tok, out.Text);
  if (!checkScalar(p, tok)) return false;
  if (out.First == '-' || (out.First >= '0' && out.First <= '9')) {
    out.IsInteger = numberAt(tok).Integer;
    if (out.IsInteger) {
      out.Fits =
          std::from_chars(tok.data(), tok.data() + tok.size(), out.Integer).ec == std::errc();
    }
  }
  return true;
}

Field Walker::key(od::field& field, const char* value, std::uint32_t fields) {
  // The key's text runs from its opening quote to the closing one before the colon; only blanks
  // and the colon lie between the key and its value.
  const char* open = field.key().raw() - 1;
  const char* close = value - 1;
  while (close > open && *close != '"') --close;
  const std::string_view tok(open, static_cast<std::size_t>(close + 1 - open));
  // Most keys are one of ours, exactly: such a key has nothing to decode.
  Field f = exactField(tok.substr(1, tok.size() - 2));
  if (f == Field::None) {
    Piece name;
    if (!decodeString(tok, name)) return Field::None;
    f = exactField(name.Text);
    if (f == Field::None) f = foldedField(name.Text, key_scratch_);
  }
  return (bit(f) & fields) != 0 ? f : Field::None;
}

void Walker::timestamp(const Place& at, std::string_view raw) {
  if (records_error_) return;
  Timestamp scratch;
  Timestamp& into = sink_ ? sink_->Created() : scratch;
  if (Error err = into.UnmarshalJSON(raw))
    recordsFail(fmt::format("{}: {}", at.Text(), err.message()));
}

template <typename Value, typename Visit>
void Walker::eachMember(Value& v, const char* p, std::uint32_t fields, Visit visit) {
  od::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return broken(p);
  for (auto member : object) {
    if (member.error() != simdjson::SUCCESS) {
      return syntaxHere("expected a member name, ':', ',' or '}'");
    }
    od::field& field = member.value_unsafe();
    od::value& inner = field.value();
    const std::string_view raw = inner.raw_json_token();
    if (!startsValue(raw)) return;
    const Field f = key(field, raw.data(), fields);
    if (fatal_) return;
    visit(f, inner, raw);
    if (stopped() || !followedBy(raw, '}', "expected ',' or '}' after a member")) return;
  }
}

template <typename Visit>
void Walker::eachElement(od::value& v, const char* p, Visit visit) {
  od::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS) return broken(p);
  std::int64_t index = 0;
  for (auto element : array) {
    if (element.error() != simdjson::SUCCESS) return syntaxHere("expected a value, ',' or ']'");
    od::value& inner = element.value_unsafe();
    const std::string_view raw = inner.raw_json_token();
    if (!startsValue(raw)) return;
    visit(index++, inner, raw);
    if (stopped() || !followedBy(raw, ']', "expected ',' or ']' after an element")) return;
  }
}

// A member of the envelope: read by the lenient rules into the envelope, and by the strict ones
// for the records' verdict.
void Walker::envelopeMember(od::value& v, std::string_view raw, Field f) {
  const Place at{.Member = f};
  const char c = raw.front();
  if (c == '{' || c == '[') {
    envelopeWrong(f);
    wrongType(at, wants(f), kindOf(c));
    return skip(v, raw);
  }
  Scalar s;
  if (!scalar(raw, s) || s.First == 'n') return;  // null leaves a member unchanged
  if (f == Field::Message && s.First == '"') {
    envelope_.Message.assign(s.Text.Text);
  } else if (f == Field::Success && (s.First == 't' || s.First == 'f')) {
    envelope_.Success = s.First == 't';
  } else if (f == Field::Code && s.Fits) {
    envelope_.Code = s.Integer;
  } else {
    envelopeWrong(f);
    if (f == Field::Code) return notAnInteger(at, s, trimmed(raw));
    wrongType(at, wants(f), kindOf(s.First));
  }
}

void Walker::notAnInteger(const Place& at, const Scalar& s, std::string_view tok) {
  if (s.First == '"' || s.First == 't' || s.First == 'f') {
    wrongType(at, "an integer", kindOf(s.First));
  } else if (s.IsInteger || beyondDoubleRange(tok)) {
    recordsFail(
        fmt::format("{}: the number {} is out of the 64-bit integer range", at.Text(), tok));
  } else {
    recordsFail(fmt::format("{}: expected an integer, got the number {}", at.Text(), tok));
  }
}

// `uploads` or `forms`: null or an array of records, each null or an object.
void Walker::list(od::value& v, std::string_view raw, Field f) {
  const RecordList kind = f == Field::Uploads ? RecordList::Uploads : RecordList::Forms;
  const char c = raw.front();
  if (records_error_ || (c != '[' && c != 'n')) {
    if (!records_error_) wrongType(Place{.Member = f}, "an array", kindOf(c));
    return skip(v, raw);
  }
  Scalar s;
  if (c == 'n' && !scalar(raw, s)) return;
  if (sink_) sink_->ListReset(kind);
  if (c == 'n') return;
  eachElement(v, raw.data(), [&](std::int64_t index, od::value& inner, std::string_view item) {
    const Place at{.List = f, .Index = index};
    const char first = item.front();
    if (first == '{' && !records_error_) {
      record(inner, item.data(), kind, at);
    } else if (first == 'n' && !records_error_) {
      if (scalar(item, s) && sink_) sink_->NullEntry(kind);
    } else {
      if (!records_error_) wrongType(at, "an object", kindOf(first));
      skip(inner, item);
    }
  });
}

// One record: of a list (`at` names its place there), or the whole text (no place).
template <typename Value>
void Walker::record(Value& v, const char* p, RecordList kind, const Place& at) {
  const bool element = at.List != Field::None;
  if (element && sink_) sink_->StartRecord(kind);
  const std::uint32_t fields = kind == RecordList::Uploads ? kUploadFields : kFormFields;
  eachMember(v, p, fields, [&](Field f, od::value& inner, std::string_view raw) {
    if (f == Field::None || records_error_) return skip(inner, raw);
    recordMember(inner, raw, f, at.At(f));
  });
  if (element && sink() && !fatal_) sink_->EndRecord(kind);
}

void Walker::recordMember(od::value& v, std::string_view raw, Field f, const Place& at) {
  const char c = raw.front();
  if (f == Field::Members) return memberList(v, raw, at);
  if (f == Field::Uploaded) {
    // The time reader has the last word on any value, a container's whole text included.
    std::string_view text;
    if (c == '{' || c == '[') {
      skip(v, raw, &text);
      if (!fatal_) timestamp(at, text);
      return;
    }
    Scalar s;
    if (scalar(raw, s)) timestamp(at, trimmed(raw));  // the raw text, quotes and escapes included
    return;
  }
  if (c == '{' || c == '[') {
    wrongType(at, wants(f), kindOf(c));
    return skip(v, raw);
  }
  Scalar s;
  if (!scalar(raw, s) || s.First == 'n') return;  // null leaves a field unchanged
  if (f == Field::Type) {
    if (!s.Fits) return notAnInteger(at, s, trimmed(raw));
    if (sink_) sink_->Type(s.Integer);
    return;
  }
  if (s.First != '"') return wrongType(at, wants(f), kindOf(s.First));
  if (sink_) sink_->Text(textField(f), s.Text);
}

// `members`: null (no list) or an array of strings, each null ("") or a string.
void Walker::memberList(od::value& v, std::string_view raw, const Place& at) {
  const char c = raw.front();
  if (c != '[' && c != 'n') {
    if (c != '{') {
      Scalar s;
      if (!scalar(raw, s)) return;
    }
    wrongType(at, "an array", kindOf(c));
    return skip(v, raw);
  }
  Scalar s;
  if (c == 'n' && !scalar(raw, s)) return;
  if (sink_) sink_->MembersReset(c == 'n');
  if (c == 'n') return;
  eachElement(v, raw.data(), [&](std::int64_t index, od::value& inner, std::string_view text) {
    const char first = text.front();
    if (records_error_ || first == '{' || first == '[') {
      if (!records_error_)
        wrongType(Place{at.List, at.Index, at.Member, index}, "a string", kindOf(first));
      return skip(inner, text);
    }
    if (!scalar(text, s)) return;
    if (first == '"') {
      if (sink_) sink_->Member(s.Text);
    } else if (first == 'n') {
      if (sink_) sink_->Member(Piece{});
    } else {
      wrongType(Place{at.List, at.Index, at.Member, index}, "a string", kindOf(first));
    }
  });
}

// A value that nothing reads, checked all the same; `text` gets a container's whole text.
template <typename Value>
void Walker::skip(Value& v, std::string_view raw, std::string_view* text) {
  const char c = raw.front();
  if (c == '{' || c == '[') {
    passOver(v, raw.data(), c == '{', text);
    return;
  }
  Scalar s;
  scalar(raw, s);
}

// A container whose contents nothing reads (an ignored member, or a creation time that the time
// reader is to judge as a whole): its text is taken as one piece and held to the grammar by a
// check of its own, which keeps its nesting on a heap stack, so any depth costs no call stack.
template <typename Value>
bool Walker::passOver(Value& v, const char* p, bool object, std::string_view* text) {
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
  if (error) {
    broken(p);
    return false;
  }
  // The text runs to the token after the value; the end of the body bounds it.
  span = trimmed(std::string_view(p, std::min(span.size(), static_cast<std::size_t>(end() - p))));
  if (!checkValue(span)) return false;
  if (text) *text = span;
  return true;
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

void Walker::Run(od::document& doc, std::optional<RecordList> record, ReadResult& result) {
  doc_ = &doc;
  std::string_view raw;
  if (doc.raw_json_token().get(raw) != simdjson::SUCCESS) raw = {};
  if (startsValue(raw)) {
    const char c = raw.front();
    if (c == '{') {
      if (record) {
        this->record(doc, raw.data(), *record, Place{});
      } else {
        eachMember(doc, raw.data(), kResponseFields,
                   [&](Field f, od::value& inner, std::string_view member) {
                     if (f == Field::Uploads || f == Field::Forms) return list(inner, member, f);
                     if (f == Field::None) return skip(inner, member);
                     envelopeMember(inner, member, f);
                   });
      }
    } else {
      Scalar s;
      if (c == '[') {
        skip(doc, raw);
      } else {
        scalar(raw, s);
      }
      if (!fatal_ && c != 'n') {
        wrongType(Place{}, "an object", kindOf(c));
        if (!envelope_error_)
          envelope_error_ = Error("json: cannot unmarshal into a status envelope");
      }
    }
  }
  if (!fatal_) {
    const bool root = raw.empty() || raw[0] == '{' || raw[0] == '[';
    // A scalar at the top runs to the end of the body when nothing follows it.
    const char* at = nullptr;
    const bool at_end = root ? doc.current_location().get(at) == simdjson::OUT_OF_BOUNDS
                             : raw.data() + raw.size() == end();
    if (!at_end) syntax(root ? here() : raw.data() + trimmed(raw).size(), "text after the value");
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

ReadResult read(std::string_view body, RecordSink* sink, const ReadOptions& options,
                std::optional<RecordList> record) {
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
  Walker walker(text, sink, options);
  walker.Run(doc, record, result);
  return result;
}

}  // namespace

void PadForReading(std::string& body) {
  if (body.capacity() - body.size() < kReadPadding) body.reserve(body.size() + kReadPadding);
}

ReadResult ReadAnswer(std::string_view body, RecordSink* sink, const ReadOptions& options) {
  return read(body, sink, options, std::nullopt);
}

Error ReadRecord(std::string_view json, RecordList kind, RecordSink& sink) {
  const ReadResult result = read(json, &sink, {}, kind);
  return result.RecordsError;
}

}  // namespace vantor::records
