// Output views: they turn a decoded answer of the upload server into text on a writer.
//
// The listing views print a tab-separated table of uploads or forms sorted by creation second; the
// detail view prints a block of label/value lines per record with the computed moment of expiry.
// Views take the answer body (already read in full and judged a success by the request frame),
// print the server's message first when there is one, ignore errors of writing, and return only
// decoding errors. A list element that the server sent as null is skipped by every view.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/timestamp.h"
#include "common/types.h"

namespace vantor::output {

// Decodes an answer body. Fails with "Could not unmarshall JSON response: " and the decoder's
// text, or, when the body's success is false, with exactly the body's message.
std::expected<common::Response, Error> GetResponse(std::string_view body);

// The table of the answer's uploads (FormsRespondTable: forms), oldest creation second first;
// records created within the same second keep the server's order.
Error UploadsRespondTable(std::ostream& w, std::string_view body);
Error FormsRespondTable(std::ostream& w, std::string_view body);

// Lays out any table: columns as wide as their widest line (display width), cells padded on the
// right and split at newlines, a tab after every data column, a blank after the last header, and
// an empty line after the table. Written to `w` in one piece. Rows may differ in length; missing
// cells are empty. No header line is printed when `headers` is empty.
void WriteTable(std::ostream& w, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);

// The detail view of every upload, then every form, of the answer.
Error RespondExtended(std::ostream& w, std::string_view body);
void WriteExtended(std::ostream& w, const common::Response& response);

// What the detail view shows for an expiry setting: "On first access" for exactly "asap", else the
// local date and time of the creation second plus the setting's duration.
std::string prepareExpire(const std::string& expire, const common::Timestamp& start);

}  // namespace vantor::output
