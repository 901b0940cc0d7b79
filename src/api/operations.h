// Record operations: list, describe, modify and delete uploads or forms, and create a form.
//
// Each operation prepares one request through Setup (deleting: one per id, each with a client of
// its own), sends it, has HandleResponse judge the answer, and then writes a short message or
// hands the answer body to a view. The first error ends the operation and is returned unchanged;
// output written before it stays on the writer. The operations keep no state.
//
// The kind selects the collection: uploads ("/uploads", "Upload") or forms ("/forms", "Form"). Ids
// travel only in the path, each as one escaped path segment (see path.h).
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace vantor::api {

// The records an operation works on. The values are those callers used to pass as numbers.
enum class RecordKind { Upload = 0, Form = 1 };

// The body of a list request: the records of this API context whose fields match the query.
struct ListParams {
  std::string Apicontext;  // "apicontext"
  std::string Query;       // "query": a regular expression
};

// Compact JSON with both keys, apicontext first, with the record escaping rules.
std::string EncodeListParams(const ListParams& params);

// GET on the collection with ListParams from config.Apicontext and config.Query; the listing
// table of the kind. `ids` are ignored.
Error List(std::ostream& w, const config::Config& config, const std::vector<std::string>& ids,
           RecordKind kind);

// DELETE on every id in turn, writing "<Upload|Form> <id> successfully deleted.\n" after each;
// stops at the first failure. No ids: nothing is sent and nothing is written.
Error Delete(std::ostream& w, const config::Config& config, const std::vector<std::string>& ids,
             RecordKind kind);

// GET on the first id (the others are ignored); the detail view. "No id provided!" without ids.
Error Describe(std::ostream& w, const config::Config& config, const std::vector<std::string>& ids,
               RecordKind kind);

// PUT on the first id with a fresh record carrying config.Expire and config.Description (forms
// also config.Notify); the detail view. "No id provided!" without ids.
Error Modify(std::ostream& w, const config::Config& config, const std::vector<std::string>& ids,
             RecordKind kind);

// POST on "/forms" with a fresh form carrying config.Expire, Description and Notify; the detail
// view.
Error CreateForm(std::ostream& w, const config::Config& config);

// One record as shell completion offers it: views into the IdList that holds it.
struct IdEntry {
  std::string_view Id;
  std::string_view Description;
};

// The ids and descriptions of a listing. The texts are views: into the answer body where they
// are its own bytes, else into texts decoded from it; `Texts` keeps all of them, and any copy of
// it keeps them valid.
struct IdList {
  std::vector<IdEntry> Entries;
  std::shared_ptr<const void> Texts;
};

// The ids and descriptions of the kind's records, in the server's order, for shell completion:
// the list request of List, but quiet (no debug output, no retries) and with the whole exchange
// bounded by `limit`. Any failure of the request, the judgement or the decoding is an error.
std::expected<IdList, Error> ListIds(const config::Config& config, RecordKind kind,
                                     std::chrono::milliseconds limit);

}  // namespace vantor::api
