// One pass over an answer body: the status envelope that the request frame judges, and the records
// that the views show, read together without building a document tree.
//
// simdjson finds the body's structure, checks its UTF-8 and refuses control characters inside
// strings in one first pass; the walk then visits every value that is read once, on the calling
// thread, led by the shape of an answer (the top object, its two lists, their records, a record's
// members), and checks each scalar's text itself. A container that nothing reads is passed over
// in one piece and checked on its own, with its nesting kept on the heap. So the whole body is
// held to the JSON grammar, ignored members included, in time linear in its size and at any
// depth.
//
// Two readings happen in the same pass:
// - the envelope (code, success, message at the top level): lenient. A member of the wrong type
//   is an error but the other members are still read.
//   Broken syntax leaves the envelope empty.
// - the records: strict, by the record rules of types.h. The first wrong type ends them with an
//   error that names the place ("uploads[3].id: expected a string, got a number"); the pass goes
//   on for the envelope and the syntax.
// Keys match exactly or else by Unicode's simple case folding, in the envelope as in the records.
// A number in an ignored member is accepted whatever its size; only members read are
// range-checked. Syntax errors say at which byte of the body they were found. Bytes that are not
// valid UTF-8 and escaped lone surrogates inside strings read as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "records/timestamp.h"

namespace vantor::records {

// The status envelope of every answer: the outcome that the request frame judges and the views
// show (the `Result` members of a Response, types.h). It is read by the envelope's lenient rules
// alone; a sink never sees these members. When the records decoded without an error, it holds
// what the strict rules would have read too.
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
  std::string_view Text;
  bool InBody = false;
  bool PrintableAscii = false;  // known to be printable ASCII only (false: not known)
};

// Receives the records (not the envelope) in the order of the body. Only values of the right type
// reach it, and nothing more after the first error. A null member value does not reach it (null
// leaves a field unchanged), except where null means something: a list, a list element, `members`,
// `uploaded`.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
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

 private:
  Timestamp scratch_;
};

struct ReadOptions {
  // Asked now and then during the pass; true ends it with the error "interrupted".
  std::function<bool()> Stop;
  // The body's buffer has kReadPadding bytes after its text (see PadForReading).
  bool Padded = false;
};

struct ReadResult {
  records::Envelope Envelope;
  Error EnvelopeError;  // the body is no envelope: broken syntax, not an object, a wrong type
  Error RecordsError;   // the records did not decode (the syntax error, when there is one)
  // A copy of the body that the reading had to make (with invalid UTF-8 replaced); the `inBody`
  // pieces point into it then. Empty when the body was read in place.
  std::unique_ptr<std::string> Copy;
};

// Bytes after a body's text that the first pass reads (and never uses); a body whose buffer has
// them is read where it lies, another one is copied first.
inline constexpr std::size_t kReadPadding = 64;
// Makes room for kReadPadding bytes after the text of `body`.
void PadForReading(std::string& body);

// Reads `body` once. `sink` may be null for the envelope alone.
ReadResult ReadAnswer(std::string_view body, RecordSink* sink, const ReadOptions& options = {});

// Reads a text whose top-level value is one record of the list's kind (an Upload or a Form) into
// `sink`, without a StartRecord call; gives the error of the record rules.
Error ReadRecord(std::string_view json, RecordList kind, RecordSink& sink);

}  // namespace vantor::records
