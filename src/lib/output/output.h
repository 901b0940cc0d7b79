// Output views: they turn a decoded answer of the upload server into text on a writer.
//
// The listing views print a tab-separated table of uploads or forms sorted by creation second; the
// detail view prints a block of label/value lines per record with the computed moment of expiry.
// Views take the answer body (already read in full and judged a success by the request frame),
// print the server's message first when there is one, ignore errors of writing, and return only
// decoding errors. A list element that the server sent as null is skipped by every view.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/answer_reader.h"
#include "common/error.h"
#include "common/timestamp.h"
#include "common/types.h"

namespace vantor::output {

// Decodes an answer body. Fails with "Could not unmarshall JSON response: " and the decoder's
// text, or, when the body's success is false, with exactly the body's message.
std::expected<common::Response, Error> GetResponse(std::string_view body);
// GetResponse's rules for an answer decoded already.
std::expected<common::Response, Error> CheckResponse(
    std::expected<common::Response, Error> response);

// The table of the answer's uploads (FormsRespondTable: forms), oldest creation second first;
// records created within the same second keep the server's order.
Error UploadsRespondTable(std::ostream& w, std::string_view body);
Error FormsRespondTable(std::ostream& w, std::string_view body);

// The records of one list of an answer, as the listing table needs them, filled during the one
// pass over the body (see common/answer_reader.h). Its texts are views into the body that was
// read (or into the reading's copy of it), which must outlive Respond.
class Listing : public common::RecordSink {
 public:
  explicit Listing(common::RecordList list);

  // One record of the list: the texts the table shows, each with its measure (its display width,
  // or a mark for a text of several lines), and the creation time.
  struct Row {
    static constexpr std::size_t kId = 0, kDescription = 1, kExpire = 2, kContext = 3,
                                 kFile = 4;  // of an upload; a form's notify
    std::array<std::string_view, 5> texts;
    std::array<std::uint32_t, 5> widths{};
    common::Timestamp created;
  };

  // GetResponse's rules over the pass: "Could not unmarshall JSON response: " and the records
  // error, or the message when success is false; otherwise the message line and the table, sorted
  // oldest creation second first.
  Error Respond(std::ostream& w, const Error& recordsError);

  void Success(bool value) override { success_ = value; }
  void Message(common::Piece piece) override { message_.assign(piece.text); }
  void ListReset(common::RecordList list) override;
  void StartRecord(common::RecordList list) override;
  void EndRecord(common::RecordList list) override { inList_ = inList_ && list != list_; }
  void Text(common::TextField field, common::Piece piece) override;
  common::Timestamp& Created() override;

 private:
  // A lasting copy of a text that is not the body's own.
  std::string_view keep(std::string_view text);

  common::RecordList list_;
  bool ambiguousWide_;  // read once: how wide the locale draws ambiguous characters
  bool success_ = false;
  std::string message_;
  std::deque<Row> rows_;  // grows without moving what it holds
  // Copies of texts that had escapes: packed in chunks, the long ones each a string of its own.
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunkUsed_ = 0;
  std::deque<std::string> copies_;
  bool inList_ = false;             // the current record belongs to list_
};

// Lays out any table: columns as wide as their widest line (display width), cells padded on the
// right and split at newlines, a tab after every data column, a blank after the last header, and
// an empty line after the table. Written to `w` in blocks of about 64 KiB. Rows may differ in
// length; missing cells are empty. No header line is printed when `headers` is empty.
void WriteTable(std::ostream& w, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// The detail view of every upload, then every form, of the answer.
Error RespondExtended(std::ostream& w, std::string_view body);
// The same for an answer decoded already (a failed decoding gives its GetResponse error).
Error RespondExtended(std::ostream& w, std::expected<common::Response, Error> decoded);
void WriteExtended(std::ostream& w, const common::Response& response);

// What the detail view shows for an expiry setting: "On first access" for exactly "asap", else the
// local date and time of the creation second plus the setting's duration.
std::string prepareExpire(const std::string& expire, const common::Timestamp& start);

}  // namespace vantor::output
