// One pass over an answer body: the status envelope that the request frame judges, and the records
// that the views show, read together without building a document tree.
//
// The body is indexed once (structure and UTF-8 validity) and then walked token by token with an
// explicit stack, so any nesting depth and any number of keys cost time linear in the body and no
// stack. The whole text is checked against the JSON grammar, ignored members included.
//
// Two readings happen in the same pass:
// - the envelope (code, success, message at the top level): lenient. A member of the wrong type
//   is an error but the other members are still read; keys match exactly or ignoring ASCII case.
//   Broken syntax leaves the envelope empty.
// - the records: strict, by the record rules of types.h. The first wrong type ends them with an
//   error that names the place ("uploads[3].id: expected a string, got a number"); the pass goes
//   on for the envelope and the syntax.
// Syntax errors say at which byte of the body they were found. Bytes that are not valid UTF-8
// and escaped lone surrogates inside strings read as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/timestamp.h"

namespace vantor::common {

// The status envelope as the request frame reads it.
struct Envelope {
  std::int64_t Code = 0;
  bool Success = false;
  std::string Message;
};

enum class RecordList : std::uint8_t { Uploads, Forms };

// The text members of Upload and Form.
enum class TextField : std::uint8_t { Id, Expire, File, Context, Description, Url, Notify };

// A decoded string. `inBody` says that the text is the body's own bytes (it had no escapes) and
// stays valid as long as the body that was read; otherwise it is valid during the call only.
struct Piece {
  std::string_view text;
  bool inBody = false;
  bool printableAscii = false;  // known to be printable ASCII only (false: not known)
};

// Receives the records in the order of the body. Only values of the right type reach it, and
// nothing more after the first error. A null member value does not reach it (null leaves a field
// unchanged), except where null means something: a list, a list element, `members`, `uploaded`.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // The Result members of the answer.
  virtual void Success(bool) {}
  virtual void Message(Piece) {}
  virtual void Code(std::int64_t) {}
  // The list's member: null or the start of an array; either way it starts empty.
  virtual void ListReset(RecordList) {}
  // A null element of a list.
  virtual void NullEntry(RecordList) {}
  // A record of the list begins; the calls that follow, up to the next record, are its members.
  virtual void StartRecord(RecordList) {}
  // The record that began last is over: its object closed without an error in it. (A record
  // whose members broke the record rules never ends: the records error ends the reading of them.)
  virtual void EndRecord(RecordList) {}
  virtual void Type(std::int64_t) {}
  virtual void Text(TextField, Piece) {}
  // `members`: null (no list) or the start of an array, then one call per element (null as "").
  virtual void MembersReset(bool null) { (void)null; }
  virtual void Member(Piece) {}
  // The creation time of the current record, which the reader decodes `uploaded` into.
  virtual Timestamp& Created() { return scratch_; }

  // A large list may be read on several threads: each stretch of its elements goes to a sink made
  // by Fork (on the reading thread, before any call reaches this one), used by one thread at a
  // time, and Join hands the stretches back in the order of the body, between the calls of the
  // elements before and after them. The parts see only StartRecord, EndRecord, NullEntry and the
  // members of records. A sink whose Fork gives null (the default) is read on one thread.
  virtual std::unique_ptr<RecordSink> Fork() const { return nullptr; }
  virtual void Join(std::unique_ptr<RecordSink> part) { (void)part; }

 private:
  Timestamp scratch_;
};

// Bytes that the reader may look at beyond the end of a body (it never uses them).
inline constexpr std::size_t kReadPadding = 64;

// Makes room for kReadPadding bytes after the text of `body` (reallocating only when there is
// none), so that reading it needs no copy.
void PadForReading(std::string& body);

class EarlyReading;

struct ReadOptions {
  // Asked now and then during the pass; true ends it with the error "interrupted".
  std::function<bool()> stop;
  // The body's buffer has kReadPadding readable bytes after its end (see PadForReading).
  bool padded = false;
  // How a large body is read on several threads (see RecordSink::Fork): at most `threads` (0: one
  // a processor, up to 12; 1: one thread), in parts of about `partBytes` (0: 256 KiB). A body
  // smaller than two parts is read on one thread.
  unsigned threads = 0;
  std::size_t partBytes = 0;
  // The parts of this body read while it arrived, to take over when they are of it (see below).
  EarlyReading* early = nullptr;
};

struct ReadResult {
  Envelope envelope;
  Error envelopeError;  // the body is no envelope: broken syntax, not an object, a wrong type
  Error recordsError;   // the records did not decode (the syntax error, when there is one)
  // A copy of the body that the reading had to make (for padding, or with invalid UTF-8
  // replaced); the `inBody` pieces point into it then. Empty when the body was read in place.
  std::unique_ptr<std::string> copy;
};

// Reads the parts of a large list while the body still arrives, on other threads, so that the
// reading at the end (ReadAnswer with `early` set) finds most of its work done. The receiver says,
// after each piece, how much of the body's buffer is filled; the buffer must not move meanwhile,
// and the bytes in it must stay as they are. A buffer other than the first (another attempt) ends
// the early reading; ReadAnswer then reads the body as it would have without it. Parts go to
// sinks that `sink`'s Fork makes on another thread, while the sink itself gets no call.
class EarlyReading {
 public:
  EarlyReading(const RecordSink& sink, const ReadOptions& options);
  ~EarlyReading();  // stops the reading and waits for its threads
  EarlyReading(const EarlyReading&) = delete;
  EarlyReading& operator=(const EarlyReading&) = delete;

  // `filled` bytes of a body of `declared` bytes are in `buffer`.
  void Arrived(const char* buffer, std::size_t filled, std::size_t declared);

  struct State;  // the reader's own
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Reads `body` once. `sink` may be null for the envelope alone.
ReadResult ReadAnswer(std::string_view body, RecordSink* sink, const ReadOptions& options = {});

// Reads a text whose top-level value is one record of the list's kind (an Upload or a Form) into
// `sink`, without a StartRecord call; gives the error of the record rules.
Error ReadRecord(std::string_view json, RecordList kind, RecordSink& sink);

}  // namespace vantor::common
