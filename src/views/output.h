// Output views: they turn a decoded answer of the upload server into text on a writer.
//
// The listing views print a tab-separated table of uploads or forms sorted by creation second; the
// detail view prints a block of label/value lines per record with the computed moment of expiry.
// Views take the records of the one pass over the answer body (already read in full and judged a
// success by the request frame) with that pass's result, print the server's message first when
// there is one, ignore errors of writing, and return only decoding errors. A list element that the
// server sent as null is skipped by every view.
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

#include "base/error.h"
#include "records/answer_reader.h"
#include "records/timestamp.h"
#include "records/types.h"

namespace vantor::views {

// The views' judgement of an answer read already (records::ReadAnswer): "Could not unmarshall JSON
// response: " and the records error, or exactly the envelope's message when its success is false.
Error CheckResponse(const records::ReadResult& read);

// The records of one list of an answer, as the listing table needs them, filled during the one
// pass over the body (see common/answer_reader.h). Its texts are views into the body that was
// read (or into the reading's copy of it), which must outlive Respond.
class Listing : public records::RecordSink {
 public:
  explicit Listing(records::RecordList list);

  // One record of the list: the texts the table shows, each with its measure (its display width,
  // or a mark for a text of several lines), and the creation time.
  struct Row {
    static constexpr std::size_t kId = 0, kDescription = 1, kExpire = 2, kContext = 3,
                                 kFile = 4;  // of an upload; a form's notify
    std::array<std::string_view, 5> Texts;
    std::array<std::uint32_t, 5> Widths{};
    records::Timestamp Created;
  };

  // The table of the pass `read` that filled this listing: CheckResponse's error, or the
  // envelope's message line and the table, oldest creation second first; records created within
  // the same second keep the server's order.
  Error Respond(std::ostream& w, const records::ReadResult& read);

  void ListReset(records::RecordList list) override;
  void StartRecord(records::RecordList list) override;
  void EndRecord(records::RecordList list) override { in_list_ = in_list_ && list != list_; }
  void Text(records::TextField field, records::Piece piece) override;
  records::Timestamp& Created() override;

 private:
  // A lasting copy of a text that is not the body's own.
  std::string_view keep(std::string_view text);

  records::RecordList list_;
  bool ambiguous_wide_;   // read once: how wide the locale draws ambiguous characters
  std::deque<Row> rows_;  // grows without moving what it holds
  // Copies of texts that had escapes: packed in chunks, the long ones each a string of its own.
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_used_ = 0;
  std::deque<std::string> copies_;
  bool in_list_ = false;  // the current record belongs to list_
};

// The detail view of every upload, then every form, of the pass `read` that filled `records`
// (records::ResponseBuilder): CheckResponse's error, or the envelope's message line and the
// records.
Error RespondExtended(std::ostream& w, const records::ReadResult& read,
                      const records::Response& records);
void WriteExtended(std::ostream& w, const records::Response& response);

// What the detail view shows for an expiry setting: "On first access" for exactly "asap", else the
// local date and time of the creation second plus the setting's duration.
std::string prepareExpire(const std::string& expire, const records::Timestamp& start);

}  // namespace vantor::views
