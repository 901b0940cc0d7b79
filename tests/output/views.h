// The views over an answer body, fed by the one pass over it that the operations make.
#pragma once

#include <ostream>
#include <string_view>

#include "common/answer_reader.h"
#include "common/types.h"
#include "lib/output/output.h"

namespace vantor::output {

inline Error RespondTable(std::ostream& w, std::string_view body, common::RecordList list) {
  Listing listing(list);
  const common::ReadResult read = common::ReadAnswer(body, &listing);
  return listing.Respond(w, read);
}
inline Error UploadsTable(std::ostream& w, std::string_view body) {
  return RespondTable(w, body, common::RecordList::Uploads);
}
inline Error FormsTable(std::ostream& w, std::string_view body) {
  return RespondTable(w, body, common::RecordList::Forms);
}

inline Error RespondExtendedBody(std::ostream& w, std::string_view body) {
  common::Response records;
  const auto builder = common::ResponseBuilder(records);
  const common::ReadResult read = common::ReadAnswer(body, builder.get());
  return RespondExtended(w, read, records);
}

}  // namespace vantor::output
