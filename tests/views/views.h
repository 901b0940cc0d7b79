// The views over an answer body, fed by the one pass over it that the operations make.
#pragma once

#include <ostream>
#include <string_view>

#include "records/answer_reader.h"
#include "records/types.h"
#include "views/output.h"

namespace vantor::views {

inline Error RespondTable(std::ostream& w, std::string_view body, records::RecordList list) {
  Listing listing(list);
  const records::ReadResult read = records::ReadAnswer(body, &listing);
  return listing.Respond(w, read);
}
inline Error UploadsTable(std::ostream& w, std::string_view body) {
  return RespondTable(w, body, records::RecordList::Uploads);
}
inline Error FormsTable(std::ostream& w, std::string_view body) {
  return RespondTable(w, body, records::RecordList::Forms);
}

inline Error RespondExtendedBody(std::ostream& w, std::string_view body) {
  records::Response records;
  const auto builder = records::ResponseBuilder(records);
  const records::ReadResult read = records::ReadAnswer(body, builder.get());
  return RespondExtended(w, read, records);
}

}  // namespace vantor::views
