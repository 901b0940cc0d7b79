/*
 * Turns client commands into HTTP exchanges and prints what comes back. An operation first
 * resolves its numeric kind to a collection path and a display name, builds an item path or JSON
 * body where it needs one, and passes both to exchange. That helper sets up the request, sends it
 * and lets HandleResponse judge the answer, so the callers see either an accepted answer or an
 * error. The printing operations then hand the body to the output functions, while ListIds parses
 * it and returns the entries without printing.
 */
#include "lib/client/operations.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "common/json_writer.h"
#include "common/types.h"
#include "lib/client/path.h"
#include "lib/client/request.h"
#include "lib/client/response.h"
#include "lib/output/output.h"

namespace vantor::client {
namespace {

struct Kind {
  std::string_view collection;  // "/uploads"
  std::string_view name;        // "Upload", as messages show it
};

// The other helpers treat a kind that is not 0 as a form, so the operations taking a kind from
// outside call this first and stop on its error.
std::expected<Kind, Error> kindOf(int kind) {
  switch (kind) {
    case 0:
      return Kind{"/uploads", "Upload"};
    case 1:
      return Kind{"/forms", "Form"};
    default:
      return std::unexpected(
          Error(fmt::format("Unknown record kind {} (0 selects uploads, 1 forms)!", kind)));
  }
}

// The item path of one id. An empty id would name the collection itself, so it is refused.
std::expected<std::string, Error> itemPath(const Kind& kind, std::string_view id) {
  // The id is escaped as one path segment, so it cannot add further segments to the collection
  // path.
  if (id.empty()) return std::unexpected(Error("No id provided!"));
  return fmt::format("{}/{}", kind.collection, EscapePathSegment(id));
}

// The frame every operation goes through: Setup, body, send, judgement. Gives the judged answer.
// `limit` replaces the usual bound of the whole exchange.
std::expected<Answer, Error> exchange(
    const cfg::Config& config, std::string_view method, std::string_view path,
    std::optional<std::string> json = std::nullopt,
    std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  // The request lives for this call only, so neither its settings nor its cookies reach the next
  // operation.
  Request request = Setup(config, path);
  if (json) request.R.SetJsonBody(std::move(*json));
  if (limit) request.R.SetTimeLimit(*limit);
  auto [answer, err] = request.R.Send(method, request.Url);
  if (err) return std::unexpected(std::move(err));
  // A transfer error has already returned above, so HandleResponse sees only answers whose
  // transfer completed. An Error that tests true means failure; an empty one lets the answer
  // through.
  if (Error judged = HandleResponse(config, answer)) return std::unexpected(std::move(judged));
  // A structured binding is not moved implicitly on return, so without std::move the whole body
  // would be copied.
  return std::move(answer);
}

// The body of a modification or creation: a fresh record with only the settings filled.
std::expected<std::string, Error> recordBody(const cfg::Config& config, int kind) {
  // Takes 0 for an upload and anything else for a form; callers have checked the kind with kindOf
  // or pass a constant.
  if (kind == 0) {
    common::Upload upload;
    upload.Expire = config.Expire;
    upload.Description = config.Description;
    return common::EncodeUpload(upload);
  }
  common::Form form;
  form.Expire = config.Expire;
  form.Description = config.Description;
  form.Notify = config.Notify;
  return common::EncodeForm(form);
}

std::string listBody(const cfg::Config& config) {
  return EncodeListParams(ListParams{config.Apicontext, config.Query});
}

}  // namespace

// Both fields are handed to the writer even when they are empty. The writer appends to out, so the
// object is closed before out is returned.
std::string EncodeListParams(const ListParams& params) {
  std::string out;
  common::JsonObjectWriter object(out);
  object.String("apicontext", params.Apicontext);
  object.String("query", params.Query);
  object.Close();
  return out;
}

Error List(std::ostream& w, const cfg::Config& config, const std::vector<std::string>&, int kind) {
  auto k = kindOf(kind);
  if (!k) return k.error();
  // The filter travels as a JSON body on a GET, which works because Hop sends a body with any
  // method except HEAD.
  auto answer = exchange(config, "GET", k->collection, listBody(config));
  if (!answer) return answer.error();
  // kindOf has let only 0 and 1 through, so the second branch is always forms.
  return kind == 0 ? output::UploadsRespondTable(w, answer->Body)
                   : output::FormsRespondTable(w, answer->Body);
}

Error Delete(std::ostream& w, const cfg::Config& config, const std::vector<std::string>& ids,
             int kind) {
  auto k = kindOf(kind);
  if (!k) return k.error();
  // Ids are handled in order and the first failure ends the loop: with ids a, b, c and an error on
  // b, a stays deleted and c is not tried. An empty list sends nothing and succeeds.
  for (const std::string& id : ids) {
    auto path = itemPath(*k, id);
    if (!path) return path.error();
    auto answer = exchange(config, "DELETE", *path);
    if (!answer) return answer.error();
    // Flushed at once: the deletion has happened, so its line must not be lost with the
    // process if a later id brings it down.
    w << fmt::format("{} {} successfully deleted.\n", k->name, id) << std::flush;
  }
  return {};
}

Error Describe(std::ostream& w, const cfg::Config& config, const std::vector<std::string>& ids,
               int kind) {
  auto k = kindOf(kind);
  if (!k) return k.error();
  if (ids.empty()) return Error("No id provided!");
  // Only the first id is used; further ones are ignored without an error.
  auto path = itemPath(*k, ids.front());
  if (!path) return path.error();
  auto answer = exchange(config, "GET", *path);
  if (!answer) return answer.error();
  return output::RespondExtended(w, answer->Body);
}

Error Modify(std::ostream& w, const cfg::Config& config, const std::vector<std::string>& ids,
             int kind) {
  auto k = kindOf(kind);
  if (!k) return k.error();
  if (ids.empty()) return Error("No id provided!");
  auto path = itemPath(*k, ids.front());
  if (!path) return path.error();
  // The body is built before anything is sent, so an encoding error leaves the record on the
  // server untouched.
  auto body = recordBody(config, kind);
  if (!body) return body.error();
  auto answer = exchange(config, "PUT", *path, std::move(*body));
  if (!answer) return answer.error();
  return output::RespondExtended(w, answer->Body);
}

Error CreateForm(std::ostream& w, const cfg::Config& config) {
  // The constant 1 selects the form branch of recordBody, which is why no kindOf check is needed
  // here.
  auto body = recordBody(config, 1);
  if (!body) return body.error();
  auto answer = exchange(config, "POST", "/forms", std::move(*body));
  if (!answer) return answer.error();
  return output::RespondExtended(w, answer->Body);
}

std::expected<std::vector<IdEntry>, Error> ListIds(const cfg::Config& config, int kind,
                                                   std::chrono::milliseconds limit) {
  auto k = kindOf(kind);
  if (!k) return std::unexpected(k.error());
  // Completion output goes straight into the shell: nothing may be printed and nothing may wait.
  cfg::Config quiet = config;
  // Only the copy is changed, so the caller's config keeps its debug and retry settings. With 0
  // retries Setup leaves the request at one attempt, and so limit bounds the whole call.
  quiet.Debug = false;
  quiet.Retries = 0;
  auto answer = exchange(quiet, "GET", k->collection, listBody(quiet), limit);
  if (!answer) return std::unexpected(answer.error());
  auto response = output::GetResponse(answer->Body);
  if (!response) return std::unexpected(response.error());
  std::vector<IdEntry> entries;
  const auto add = [&](const auto& records) {
    for (const auto& record : records) {
      // Empty entries in the parsed list are skipped, as reading their fields would not be valid.
      if (record) entries.push_back({record->Id, record->Description});
    }
  };
  if (kind == 0) {
    add(response->Uploads);
  } else {
    add(response->Forms);
  }
  return entries;
}

}  // namespace vantor::client
