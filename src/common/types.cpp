/*
 * Turns Upload, Form and Response records into JSON text and back. For reading, decode() feeds the
 * text to a SAX parser whose events call a Decoder: key() notes which member comes next, target()
 * turns the innermost open frame into a slot and a pointer, and the event stores its value there
 * or fails with a path and a reason. The first failure ends the parse, and what was stored before
 * it stays in the record. For writing, the encoders append members in a fixed order to one string
 * and give up when a time cannot be written.
 */
#include "common/types.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "text/ascii.h"

namespace vantor::common {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Reading
//
// The body is parsed by nlohmann's SAX parser, which is iterative (deep nesting cannot exhaust
// the stack) and validates the whole syntax. Its events go straight into the records, so no DOM
// is built. The parser does not hand out the raw text of a value, which a Timestamp needs (an
// escaped letter in a string must not count as the letter), so the input iterator records where
// the lexer last read; at a string event that is the closing quote.

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `last` points to a cell outside the iterator, so copies made by the parser report to the same
  // place. The cell has to outlive them all.
  TrackingIterator(const char* p, const char** last) : p_(p), last_(last) {}
  reference operator*() const {
    *last_ = p_;
    return *p_;
  }
  TrackingIterator& operator++() {
    ++p_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++p_;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return p_ == other.p_; }

 private:
  const char* p_;
  const char** last_;
};

// The members known across the three record kinds. A new member needs an enumerator, its key in
// fieldKey(), a place in its record's list below, a case in target() and a line in the writer;
// without the case in target() its value is skipped silently.
enum class Field : std::uint8_t {
  None,
  Unknown,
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

// The keys must be lower-case ASCII, because lookup() compares them with folded names. None and
// Unknown are in none of the lists below and path() leaves them out, so "?" stands for no real
// member.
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
    case Field::Unknown:
      break;
  }
  return "?";
}

// Each record kind recognises just its own members: "file" in a form is looked up in kFormFields,
// comes out as Unknown, and its value is skipped without an error.
constexpr std::array kUploadFields = {Field::Type,    Field::Id,          Field::Expire,
                                      Field::File,    Field::Members,     Field::Uploaded,
                                      Field::Context, Field::Description, Field::Url};
constexpr std::array kFormFields = {Field::Type,        Field::Id,       Field::Expire,
                                    Field::Description, Field::Uploaded, Field::Context,
                                    Field::Url,         Field::Notify};
constexpr std::array kResponseFields = {Field::Uploads, Field::Forms, Field::Success,
                                        Field::Message, Field::Code};

// Folds a member name for caseless matching against our (lower-case ASCII) keys: ASCII letters
// to lower case, and U+017F (long s) to s, as Unicode case folding does. (The only other
// non-ASCII letter that folds to ASCII, the Kelvin sign, folds to k, which no key contains.)
// Any other non-ASCII byte cannot match; false then.
bool foldKey(std::string_view key, std::string& folded) {
  folded.clear();
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (static_cast<unsigned char>(key[i]) < 0x80) {
      folded += text::AsciiLower(key[i]);
    } else if (key.substr(i, 2) == "\xC5\xBF") {
      folded += 's';
      // Together with the loop's own step this passes over both bytes of the long s.
      i += 1;
    } else {
      return false;
    }
  }
  return true;
}

// Tries the exact spelling first, so that usual input needs no folding. Exact and caseless matches
// give the same Field: if an object holds both "id" and "ID", both are stored in the same place
// and the later one stands. `scratch` is overwritten; the caller keeps it so its storage can be
// reused.
template <std::size_t N>
Field lookup(const std::array<Field, N>& fields, std::string_view key, std::string& scratch) {
  for (Field f : fields) {
    if (key == fieldKey(f)) return f;
  }
  if (!foldKey(key, scratch)) return Field::Unknown;
  for (Field f : fields) {
    if (scratch == fieldKey(f)) return f;
  }
  return Field::Unknown;
}

// The containers that can be open. The first three are objects, whose frames use `field`; the last
// three are arrays, whose frames use `index`.
enum class FrameKind : std::uint8_t { Response, Upload, Form, Uploads, Forms, Members };

// One open object or array that is being stored. Skipped and captured values get no frame, so the
// stack mirrors just the part of the body that reaches the records.
struct Frame {
  FrameKind kind;
  void* record;               // Response*, Upload*, Form*, or the list being filled
  Field field = Field::None;  // objects: the member whose value comes next
  std::size_t index = 0;      // lists: the element being read
};

// Where the value of the current event goes.
enum class Slot : std::uint8_t {
  Skip,      // an unknown member or inside one
  Top,       // the whole body
  Text,      // std::string*
  Int,       // std::int64_t*
  Bool,      // bool*
  Time,      // Timestamp*
  TextList,  // std::optional<std::vector<std::string>>*
  // These two stand for a list as a whole, which null empties and an opening bracket clears and
  // enters. The element slots below carry the same pointer type but append to the list.
  UploadList,
  FormList,
  UploadElem,  // std::vector<std::shared_ptr<Upload>>*
  FormElem,    // std::vector<std::shared_ptr<Form>>*
  TextElem,    // std::vector<std::string>*
};

// `ptr` must have the type noted at its slot, since the events cast it back unchecked. It is null
// for Skip and Top.
struct Target {
  Slot slot;
  void* ptr = nullptr;
};

// The "expected" half of a wrong-type message. The events settle Skip and Time before they report
// a wrong type, so these two need no wording of their own.
std::string_view slotWants(Slot s) {
  switch (s) {
    case Slot::Top:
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
    case Slot::UploadElem:
    case Slot::FormElem:
      return "an object";
    case Slot::Time:
    case Slot::Skip:
      break;
  }
  return "another value";
}

// The handler that the parser calls for its events. An event method returns true to go on and
// false to stop, and fail() stores the message before it returns false. An object serves one
// parse: its depths, frames and error are not reset.
class Decoder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // `record` is what the top-level object decodes into: a Response, Upload or Form.
  Decoder(const char* begin, FrameKind topKind, void* record)
      : begin_(begin), topKind_(topKind), topRecord_(record) {}

  // Hands out the address of a member, so the Decoder must stay where it is for as long as the
  // iterators are in use.
  const char** lastRead() { return &last_; }
  Error& error() { return error_; }

  // What null does depends on the slot: a time gets to judge the text itself, Members becomes
  // absent, a record list becomes empty, and an array gains an empty element (a null pointer or an
  // empty string). Text, numbers, flags and the top level keep what they held, so the body "null"
  // decodes without changing the record.
  bool null() {
    const Target t = target();
    switch (t.slot) {
      case Slot::Time:
        return timestamp(t, "null");
      case Slot::TextList:
        static_cast<std::optional<std::vector<std::string>>*>(t.ptr)->reset();
        break;
      case Slot::UploadList:
        static_cast<std::vector<std::shared_ptr<Upload>>*>(t.ptr)->clear();
        break;
      case Slot::FormList:
        static_cast<std::vector<std::shared_ptr<Form>>*>(t.ptr)->clear();
        break;
      case Slot::UploadElem:
        static_cast<std::vector<std::shared_ptr<Upload>>*>(t.ptr)->emplace_back();
        break;
      case Slot::FormElem:
        static_cast<std::vector<std::shared_ptr<Form>>*>(t.ptr)->emplace_back();
        break;
      case Slot::TextElem:
        static_cast<std::vector<std::string>*>(t.ptr)->emplace_back();
        break;
      default:
        break;  // null leaves a field unchanged
    }
    return true;
  }

  bool boolean(bool value) {
    const Target t = target();
    if (t.slot == Slot::Skip) return true;
    if (t.slot == Slot::Bool) {
      *static_cast<bool*>(t.ptr) = value;
      return true;
    }
    if (t.slot == Slot::Time) return timestamp(t, value ? "true" : "false");
    return wrongType(t, "a boolean");
  }

  bool number_integer(number_integer_t value) { return integer(value); }

  bool number_unsigned(number_unsigned_t value) {
    // The check has to come before the cast: 9223372036854775807 still fits and goes on to
    // integer(), while 9223372036854775808 would turn negative and is reported as out of range
    // instead.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return outOfRange(fmt::format("{}", value));
    }
    return integer(static_cast<std::int64_t>(value));
  }

  bool number_float(number_float_t, const string_t& text) {
    const Target t = target();
    if (t.slot == Slot::Skip) return true;
    if (t.slot == Slot::Time) return timestamp(t, text);
    if (t.slot == Slot::Int) {
      // The lexer reads fractions, exponents and integers beyond 64 bits as floats.
      const bool integral = text.find_first_of(".eE") == std::string::npos;
      // "18446744073709551616" has no point or exponent, so it is an integer that is too large.
      // "1.0" and "1e3" are refused as non-integers, although their values are whole.
      if (integral) return outOfRange(text);
      return fail(fmt::format("{}: expected an integer, got the number {}", path(), text));
    }
    return wrongType(t, "a number");
  }

  bool string(string_t& value) {
    const Target t = target();
    switch (t.slot) {
      case Slot::Skip:
        return true;
      case Slot::Text:
        *static_cast<std::string*>(t.ptr) = std::move(value);
        return true;
      case Slot::TextElem:
        static_cast<std::vector<std::string>*>(t.ptr)->push_back(value);
        return true;
      case Slot::Time:
        return timestamp(t, rawString());
      default:
        return wrongType(t, "a string");
    }
  }

  // Required by the parser's handler interface; JSON text has no binary values.
  bool binary(binary_t&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) {
    // Must come before target(), which answers Skip during a capture: the bracket would then be
    // counted in skipDepth_ and the capture would end too early.
    if (capture(+1)) return true;
    const Target t = target();
    switch (t.slot) {
      case Slot::Skip:
        // The opened value is ignored with all it holds. For {"a":[1]} under an unknown member the
        // depth goes 1, 2, 1, 0, and storing resumes with the next member.
        ++skipDepth_;
        return true;
      case Slot::Top:
        frames_.push_back({topKind_, topRecord_});
        return true;
      case Slot::UploadElem: {
        auto& list = *static_cast<std::vector<std::shared_ptr<Upload>>*>(t.ptr);
        // The element joins its list before its members are read, and the frame keeps a plain
        // pointer to it. The list owns it through a shared_ptr, so the object stays in place when
        // the vector grows.
        list.push_back(std::make_shared<Upload>());
        frames_.push_back({FrameKind::Upload, list.back().get()});
        return true;
      }
      case Slot::FormElem: {
        auto& list = *static_cast<std::vector<std::shared_ptr<Form>>*>(t.ptr);
        list.push_back(std::make_shared<Form>());
        frames_.push_back({FrameKind::Form, list.back().get()});
        return true;
      }
      case Slot::Time:
        return startCapture(t);
      default:
        return wrongType(t, "an object");
    }
  }

  bool start_array(std::size_t) {
    if (capture(+1)) return true;
    const Target t = target();
    switch (t.slot) {
      case Slot::Skip:
        ++skipDepth_;
        return true;
      case Slot::TextList: {
        auto& list = *static_cast<std::optional<std::vector<std::string>>*>(t.ptr);
        // Replaces what was there with a present but empty list, so "[]" stays distinct from null,
        // which leaves the optional without a value. The frame then points at the vector inside
        // the optional.
        list.emplace();
        frames_.push_back({FrameKind::Members, &*list});
        return true;
      }
      case Slot::UploadList: {
        auto* list = static_cast<std::vector<std::shared_ptr<Upload>>*>(t.ptr);
        // Makes a repeated member, or a record that was filled before, start afresh rather than
        // add to the old elements.
        list->clear();
        frames_.push_back({FrameKind::Uploads, list});
        return true;
      }
      case Slot::FormList: {
        auto* list = static_cast<std::vector<std::shared_ptr<Form>>*>(t.ptr);
        list->clear();
        frames_.push_back({FrameKind::Forms, list});
        return true;
      }
      case Slot::Time:
        return startCapture(t);
      default:
        return wrongType(t, "an array");
    }
  }

  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(string_t& name) {
    // Names inside an ignored or captured value must not touch the frame: its `field` still tells
    // which member that value belongs to, and path() needs it when a captured time is refused.
    if (captureDepth_ > 0 || skipDepth_ > 0) return true;
    Frame& f = frames_.back();
    switch (f.kind) {
      case FrameKind::Response:
        f.field = lookup(kResponseFields, name, scratch_);
        break;
      case FrameKind::Upload:
        f.field = lookup(kUploadFields, name, scratch_);
        break;
      case FrameKind::Form:
        f.field = lookup(kFormFields, name, scratch_);
        break;
      default:
        break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& ex) {
    // The parser refuses numbers beyond the double range itself (id 406). Where such a number
    // meets a field, say so as for any value that does not fit; elsewhere (in an ignored member)
    // the body still fails, as the parser cannot go on.
    constexpr int kNumberOverflow = 406;
    if (ex.id == kNumberOverflow) {
      const Target t = target();
      if (t.slot == Slot::Time) return timestamp(t, token);
      if (t.slot == Slot::Int) return outOfRange(token);
      if (t.slot != Slot::Skip) return wrongType(t, "a number");
    }
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
    std::string_view what = ex.what();
    if (!what.empty() && what.front() == '[') {
      const auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    // A syntax error carries the parser's own account of the position and no path().
    return fail(std::string(what));
  }

 private:
  // Finds the place for the current value from the innermost frame. It may be called more than
  // once for one event, as number_unsigned() does by way of outOfRange(), because it changes
  // nothing but a list frame's `index`. It must run before an element is appended: the list's size
  // is then that element's position, which path() prints.
  Target target() {
    if (skipDepth_ > 0 || captureDepth_ > 0) return {Slot::Skip};
    if (frames_.empty()) return {Slot::Top};
    Frame& f = frames_.back();
    switch (f.kind) {
      case FrameKind::Response: {
        auto* r = static_cast<Response*>(f.record);
        switch (f.field) {
          case Field::Uploads:
            return {Slot::UploadList, &r->Uploads};
          case Field::Forms:
            return {Slot::FormList, &r->Forms};
          case Field::Success:
            return {Slot::Bool, &r->Success};
          case Field::Message:
            return {Slot::Text, &r->Message};
          case Field::Code:
            return {Slot::Int, &r->Code};
          default:
            return {Slot::Skip};
        }
      }
      case FrameKind::Upload: {
        auto* u = static_cast<Upload*>(f.record);
        switch (f.field) {
          case Field::Type:
            return {Slot::Int, &u->Type};
          case Field::Id:
            return {Slot::Text, &u->Id};
          case Field::Expire:
            return {Slot::Text, &u->Expire};
          case Field::File:
            return {Slot::Text, &u->File};
          case Field::Members:
            return {Slot::TextList, &u->Members};
          case Field::Uploaded:
            return {Slot::Time, &u->Created};
          case Field::Context:
            return {Slot::Text, &u->Context};
          case Field::Description:
            return {Slot::Text, &u->Description};
          case Field::Url:
            return {Slot::Text, &u->Url};
          default:
            return {Slot::Skip};
        }
      }
      case FrameKind::Form: {
        auto* m = static_cast<Form*>(f.record);
        switch (f.field) {
          case Field::Type:
            return {Slot::Int, &m->Type};
          case Field::Id:
            return {Slot::Text, &m->Id};
          case Field::Expire:
            return {Slot::Text, &m->Expire};
          case Field::Description:
            return {Slot::Text, &m->Description};
          case Field::Uploaded:
            return {Slot::Time, &m->Created};
          case Field::Context:
            return {Slot::Text, &m->Context};
          case Field::Url:
            return {Slot::Text, &m->Url};
          case Field::Notify:
            return {Slot::Text, &m->Notify};
          default:
            return {Slot::Skip};
        }
      }
      case FrameKind::Uploads: {
        auto* list = static_cast<std::vector<std::shared_ptr<Upload>>*>(f.record);
        f.index = list->size();
        return {Slot::UploadElem, list};
      }
      case FrameKind::Forms: {
        auto* list = static_cast<std::vector<std::shared_ptr<Form>>*>(f.record);
        f.index = list->size();
        return {Slot::FormElem, list};
      }
      case FrameKind::Members: {
        auto* list = static_cast<std::vector<std::string>*>(f.record);
        f.index = list->size();
        return {Slot::TextElem, list};
      }
    }
    return {Slot::Skip};
  }

  bool integer(std::int64_t value) {
    const Target t = target();
    if (t.slot == Slot::Skip) return true;
    if (t.slot == Slot::Int) {
      *static_cast<std::int64_t*>(t.ptr) = value;
      return true;
    }
    // The lexer reads integers exactly, so their decimal text is the raw text (bar "-0", which
    // reads as the same time).
    if (t.slot == Slot::Time) return timestamp(t, fmt::format("{}", value));
    return wrongType(t, "a number");
  }

  // Sorts the slots anew, since it is also reached before they were looked at: an ignored member
  // may hold a number of this size, a time gets the text to judge, and just an integer slot
  // reports the range.
  bool outOfRange(std::string_view text) {
    const Target t = target();
    if (t.slot == Slot::Skip) return true;
    if (t.slot == Slot::Time) return timestamp(t, text);
    if (t.slot != Slot::Int) return wrongType(t, "a number");
    return fail(fmt::format("{}: the number {} is out of the 64-bit integer range", path(), text));
  }

  // The time reader decides whether `raw` is acceptable, so it must be given the value as it stood
  // in the JSON text, quotes or brackets included. Its message is prefixed with the path.
  bool timestamp(const Target& t, std::string_view raw) {
    Error err = static_cast<Timestamp*>(t.ptr)->UnmarshalJSON(raw);
    if (err) return fail(fmt::format("{}: {}", path(), err.message()));
    return true;
  }

  // The raw text of the string that the lexer has just read, quotes included. Inside a string a
  // quote always follows an odd run of backslashes (it is escaped); the opening quote follows
  // none, since a backslash never occurs outside strings.
  std::string_view rawString() const {
    const char* close = last_;
    const char* p = close;
    // Walks back from the closing quote. For "a\"b" it meets the inner quote first, counts one
    // backslash and goes on; the opening quote has none before it and ends the walk, giving all 6
    // characters.
    while (p > begin_) {
      --p;
      if (*p != '"') continue;
      std::size_t backslashes = 0;
      for (const char* q = p; q > begin_ && *(q - 1) == '\\'; --q) ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    return {p, static_cast<std::size_t>(close - p + 1)};
  }

  // An object or array where a time belongs: it cannot be one, but the time reader has the last
  // word on it, so its whole text is collected first.
  bool startCapture(const Target& t) {
    // The target is kept because target() answers Skip until the capture ends. At this event last_
    // is on the opening bracket, which the depth of 1 already counts.
    captureTarget_ = t;
    captureStart_ = last_;
    captureDepth_ = 1;
    return true;
  }

  // Inside a captured value: track nesting, and hand over the text at its end.
  bool capture(int step) {
    // Returns whether a capture is under way, not whether the time was accepted; that is left in
    // captureResult_.
    if (captureDepth_ == 0) return false;
    if (step > 0) {
      ++captureDepth_;
    } else if (--captureDepth_ == 0) {
      // last_ is on the closing bracket here, and the +1 takes it in: brackets at offsets 10 and
      // 16 give 7 characters. No frame was pushed or popped meanwhile, so path() still names the
      // time's member.
      const std::string_view raw(captureStart_,
                                 static_cast<std::size_t>(last_ - captureStart_ + 1));
      captureResult_ = timestamp(captureTarget_, raw);
    }
    return true;
  }

  bool end() {
    // A capture and a skip cannot be under way together: a capture starts only outside skipped
    // values, and during one the start events return before they count a skip. Either way the
    // bracket belongs to a value without a frame, so frames_ must not be popped.
    if (captureDepth_ > 0) {
      capture(-1);
      // Still true while inner brackets close; after the outermost one it holds the time reader's
      // verdict.
      return captureResult_;
    }
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    frames_.pop_back();
    return true;
  }

  bool wrongType(const Target& t, std::string_view got) {
    return fail(fmt::format("{}: expected {}, got {}", path(), slotWants(t.slot), got));
  }

  bool fail(std::string message) {
    error_ = Error(std::move(message));
    return false;
  }

  // Where the current value sits, e.g. "uploads[3].uploaded"; "body" for the whole answer.
  std::string path() const {
    std::string out;
    // Frames run from the outermost in. A Response at Uploads gives "uploads", the list adds
    // "[3]", and the Upload at Uploaded adds ".uploaded"; the dot is left out at the very start.
    for (const Frame& f : frames_) {
      switch (f.kind) {
        case FrameKind::Uploads:
        case FrameKind::Forms:
        case FrameKind::Members:
          fmt::format_to(std::back_inserter(out), "[{}]", f.index);
          break;
        default:
          // An object whose first name has not been read, or whose member is unknown, adds nothing
          // to the path.
          if (f.field == Field::None || f.field == Field::Unknown) break;
          if (!out.empty()) out += '.';
          out += fieldKey(f.field);
          break;
      }
    }
    return out.empty() ? "body" : out;
  }

  const char* begin_;
  // The last character the lexer looked at, written through the iterators. It marks the end of
  // strings and brackets, but not of numbers, whose end shows only once the character after them
  // is read; numbers therefore use their text or value instead.
  const char* last_ = nullptr;
  FrameKind topKind_;
  void* topRecord_;
  std::vector<Frame> frames_;
  // How many brackets are open inside an ignored value; while it is above zero nothing is stored.
  std::size_t skipDepth_ = 0;
  // The same count for a value collected for a time. The text from captureStart_ is handed over
  // when it returns to zero.
  std::size_t captureDepth_ = 0;
  Target captureTarget_{Slot::Skip};
  const char* captureStart_ = nullptr;
  bool captureResult_ = true;
  std::string scratch_;
  Error error_;
};

}  // namespace
}  // namespace vantor::common

namespace vantor::common {
namespace {

// `record` must be of the type that `kind` names, as the Decoder casts it without a check. Members
// missing from the text keep their values, and a failure part way leaves the earlier members
// changed.
Error decode(std::string_view text, FrameKind kind, void* record) {
  const char* begin = text.data();
  Decoder decoder(begin, kind, record);
  // Both iterators write to the decoder's own cell, so the decoder is made first and outlives
  // them.
  const TrackingIterator first(begin, decoder.lastRead());
  const TrackingIterator last(begin + text.size(), decoder.lastRead());
  try {
    if (!json::sax_parse(first, last, &decoder)) {
      // Covers a parse that stopped without a stored message, so that a failure is not returned as
      // an empty Error, which means success.
      if (!decoder.error()) return Error("cannot decode the JSON text");
      return decoder.error();
    }
  } catch (const std::exception& ex) {
    return Error(ex.what());
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Writing

Error writeTime(JsonObjectWriter& w, const Timestamp& t) {
  // The record's Created is called "uploaded" in JSON. MarshalJSON() returns finished JSON text,
  // so it goes in raw; quoting it again would spoil it.
  auto text = t.MarshalJSON();
  if (!text) return text.error();
  w.Raw("uploaded", *text);
  return {};
}

// Members appear in the order of these calls. On an error `out` is left with an unfinished object,
// which EncodeUpload() and EncodeResponse() drop.
Error writeUpload(std::string& out, const Upload& u) {
  JsonObjectWriter w(out);
  w.Int("type", u.Type);
  w.String("id", u.Id);
  w.String("expire", u.Expire);
  w.String("file", u.File);
  w.Key("members");
  // Keeps an absent list apart from an empty one, as the reader does: null for the first, [] for
  // the second. The value is appended to `out` by hand, so it must directly follow the Key() call.
  if (!u.Members) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < u.Members->size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonString(out, (*u.Members)[i]);
    }
    out += ']';
  }
  if (Error err = writeTime(w, u.Created)) return err;
  w.String("context", u.Context);
  w.String("description", u.Description);
  w.String("url", u.Url);
  w.Close();
  return {};
}

Error writeForm(std::string& out, const Form& f) {
  JsonObjectWriter w(out);
  w.Int("type", f.Type);
  w.String("id", f.Id);
  w.String("expire", f.Expire);
  w.String("description", f.Description);
  if (Error err = writeTime(w, f.Created)) return err;
  w.String("context", f.Context);
  w.String("url", f.Url);
  w.String("notify", f.Notify);
  w.Close();
  return {};
}

// Writes an empty list as null, unlike Members above. Reading null clears the list again, so the
// record comes back the same, though a body that had "[]" is written back with null. A null
// element, which the reader makes from a null in the array, is written as null too.
template <typename Record, typename WriteOne>
Error writeList(std::string& out, const std::vector<std::shared_ptr<Record>>& list, WriteOne one) {
  if (list.empty()) {
    out += "null";
    return {};
  }
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    if (!list[i]) {
      out += "null";
    } else if (Error err = one(out, *list[i])) {
      return err;
    }
  }
  out += ']';
  return {};
}

}  // namespace

// Decodes into a fresh Response, so members missing from the text have their defaults and a failed
// parse hands out no half-filled record.
std::expected<Response, Error> DecodeResponse(std::string_view json) {
  Response response;
  if (Error err = decode(json, FrameKind::Response, &response)) return std::unexpected(err);
  return response;
}

// Updates `into` in place: members that the text leaves out, and text or numbers given as null,
// keep their old values. After an error `into` may be partly changed.
Error DecodeUpload(std::string_view json, Upload& into) {
  return decode(json, FrameKind::Upload, &into);
}

Error DecodeForm(std::string_view json, Form& into) { return decode(json, FrameKind::Form, &into); }

std::expected<std::string, Error> EncodeUpload(const Upload& upload) {
  std::string out;
  if (Error err = writeUpload(out, upload)) return std::unexpected(err);
  return out;
}

std::expected<std::string, Error> EncodeForm(const Form& form) {
  std::string out;
  if (Error err = writeForm(out, form)) return std::unexpected(err);
  return out;
}

std::expected<std::string, Error> EncodeResponse(const Response& response) {
  std::string out;
  JsonObjectWriter w(out);
  w.Key("uploads");
  // The elements are written to the same string while the outer object is still open, so the list
  // has to be finished before the next Key().
  if (Error err = writeList(out, response.Uploads, writeUpload)) return std::unexpected(err);
  w.Key("forms");
  if (Error err = writeList(out, response.Forms, writeForm)) return std::unexpected(err);
  w.Bool("success", response.Success);
  w.String("message", response.Message);
  w.Int("code", response.Code);
  w.Close();
  return out;
}

}  // namespace vantor::common
