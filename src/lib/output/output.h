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
// pass over the body (see common/answer_reader.h). When a record ends, its row is made: the texts
// of its cells side by side in one piece of memory, each measured, and its creation time written
// out where the zone allows (see Row). A row refers to nothing in the body.
class Listing : public common::RecordSink {
 public:
  explicit Listing(common::RecordList list);

  // The cells of a row in table order: id, description, expire, context, created, and the file
  // (of an upload) or notify (of a form).
  static constexpr std::size_t kCells = 6;
  static constexpr std::size_t kCreated = 4;
  struct Row {
    const char* text = nullptr;  // the cells' texts, one after the other
    std::array<std::uint32_t, kCells> length{};
    std::array<std::uint32_t, kCells> width{};  // display width, or a mark for several lines
    std::uint32_t extraLines = 0;               // the row's lines beyond the first, once laid out
    // The creation time. Its cell is written out with the row when the time is not in the local
    // zone, or the local zone has one offset at all times; else (length 0) when the table is.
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
  void EndRecord(common::RecordList list) override;
  void Text(common::TextField field, common::Piece piece) override;
  common::Timestamp& Created() override;
  std::unique_ptr<common::RecordSink> Fork() const override;
  void Join(std::unique_ptr<common::RecordSink> part) override;

 private:
  // The record being read: its texts (views into the body, or into `copies` for texts that had
  // escapes) and their widths, in the cells other than the creation time.
  struct Pending {
    std::array<std::string_view, kCells> text;
    std::array<std::uint32_t, kCells> width{};
    std::array<std::string, kCells> copies;
    common::Timestamp created;
  };

  common::RecordList list_;
  bool ambiguousWide_;
  bool fixedZone_;            // the local zone has one offset at all times
  std::int32_t fixedOffset_;  // and this one
  bool success_ = false;
  std::string message_;
  // The rows in the order of the body, in stretches: the last one grows, the others were read
  // on other threads and joined. The rows themselves live in blocks of the thread that read them
  // (see take in table.cpp).
  std::vector<std::vector<Row*>> stretches_ = std::vector<std::vector<Row*>>(1);
  bool inList_ = false;  // the current record belongs to list_
  Pending pending_;
  std::string time_;  // scratch for a creation time written out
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
