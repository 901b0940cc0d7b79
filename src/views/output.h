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

// The records of one list of an answer, laid out as the listing table, filled during the one
// pass over the body (see records/answer_reader.h). Each record that ends is packed at once into
// an arena of its own cells, shown as they will be written, and the column widths grow with it;
// Respond then only sorts and writes. It keeps nothing of the body.
class Listing : public records::RecordSink {
 public:
  explicit Listing(records::RecordList list);

  // The table of the pass `read` that filled this listing: CheckResponse's error, or the
  // envelope's message line and the table, oldest creation second first; records created within
  // the same second keep the server's order.
  Error Respond(std::ostream& w, const records::ReadResult& read);

  void ListReset(records::RecordList list) override;
  void StartRecord(records::RecordList list) override;
  void EndRecord(records::RecordList list) override;
  void Text(records::TextField field, records::Piece piece) override;
  records::Timestamp& Created() override;

  static constexpr std::size_t kColumns = 6;
  struct Column;  // a column of the table: its header and what of a record it shows

 private:
  // A row in the arena: the lengths and measures of its cells, then their texts in column order.
  struct Head {
    std::array<std::uint32_t, kColumns> Lengths;
    std::array<std::uint32_t, kColumns> Measures;  // widths, or a mark for several lines
  };
  // The order of the rows: the creation second, and where the row lies in the arena.
  struct Key {
    std::int64_t Second;
    const char* Row;
  };

  void clear();
  void endRecord();
  char* room(std::size_t bytes);

  records::RecordList list_;
  const Column* columns_;
  // The column of each text field, by the field's number (kColumns: the field is not shown).
  std::array<std::uint8_t, 256> column_of_;
  bool ambiguous_wide_;   // read once: how wide the locale draws ambiguous characters
  bool in_list_ = false;  // the current record belongs to list_

  // The record being read: its cells (views into the body, or into owned_) and their measures.
  std::array<std::string_view, kColumns> cells_;
  std::array<std::uint32_t, kColumns> measures_{};
  std::array<std::string, kColumns> owned_;
  records::Timestamp created_;

  // The rows that ended, in the server's order, and the arena that holds them (chunks that never
  // move); the widest line of each column so far.
  std::vector<Key> rows_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunk_left_ = 0;
  char* chunk_at_ = nullptr;
  std::array<std::size_t, kColumns> widths_{};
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
