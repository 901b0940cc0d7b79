#include "api/operations.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "api/response.h"
#include "http/path.h"
#include "http/request.h"
#include "records/answer_reader.h"
#include "records/json_writer.h"
#include "records/types.h"
#include "views/output.h"

namespace vantor::api {
namespace {

struct Kind {
  std::string_view Collection;  // "/uploads"
  std::string_view Name;        // "Upload", as messages show it
};

Kind kindOf(RecordKind kind) {
  switch (kind) {
    case RecordKind::Upload:
      return Kind{"/uploads", "Upload"};
    case RecordKind::Form:
      return Kind{"/forms", "Form"};
  }
  std::unreachable();
}

// The item path of one id. An empty id would name the collection itself, so it is refused.
std::expected<std::string, Error> itemPath(const Kind& kind, std::string_view id) {
  if (id.empty()) return std::unexpected(Error("No id provided!"));
  return fmt::format("{}/{}", kind.Collection, http::EscapePathSegment(id));
}

// The frame every operation goes through: Setup, body, send. `limit` replaces the usual bound of
// the whole exchange.
std::expected<http::Answer, Error> send(
    const config::Config& config, std::string_view method, std::string_view path,
    std::optional<std::string> json = std::nullopt,
    std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  http::Request request = http::Setup(config, path);
  if (json) request.R.SetJsonBody(std::move(*json));
  if (limit) request.R.SetTimeLimit(*limit);
  auto [answer, err] = request.R.Send(method, request.Url);
  if (err) return std::unexpected(std::move(err));
  return std::move(answer);
}

records::RecordList listOf(RecordKind kind) {
  return kind == RecordKind::Upload ? records::RecordList::Uploads : records::RecordList::Forms;
}

// Judges the answer and shows it in the detail view.
Error respondExtended(std::ostream& w, const config::Config& config, http::Answer& answer) {
  records::Response response;
  const auto builder = records::ResponseBuilder(response);
  records::ReadResult read;
  if (Error err = HandleResponse(config, answer, builder.get(), read)) return err;
  return views::RespondExtended(w, read, response);
}

// The ids and descriptions of one list.
class IdSink : public records::RecordSink {
 public:
  explicit IdSink(records::RecordList list) : list_(list) {}

  std::vector<IdEntry> Take() { return std::move(entries_); }

  void ListReset(records::RecordList list) override {
    if (list == list_) entries_.clear();
    in_list_ = false;
  }
  void StartRecord(records::RecordList list) override {
    in_list_ = list == list_;
    if (in_list_) entries_.emplace_back();
  }
  void Text(records::TextField field, records::Piece piece) override {
    if (!in_list_) return;
    if (field == records::TextField::Id) entries_.back().Id.assign(piece.Text);
    if (field == records::TextField::Description) entries_.back().Description.assign(piece.Text);
  }

 private:
  records::RecordList list_;
  std::vector<IdEntry> entries_;
  bool in_list_ = false;
};

// The body of a modification or creation: a fresh record with only the settings filled.
std::expected<std::string, Error> recordBody(const config::Config& config, RecordKind kind) {
  if (kind == RecordKind::Upload) {
    records::Upload upload;
    upload.Expire = config.Expire;
    upload.Description = config.Description;
    return records::EncodeUpload(upload);
  }
  records::Form form;
  form.Expire = config.Expire;
  form.Description = config.Description;
  form.Notify = config.Notify;
  return records::EncodeForm(form);
}

std::string listBody(const config::Config& config) {
  return EncodeListParams(ListParams{config.Apicontext, config.Query});
}

}  // namespace

std::string EncodeListParams(const ListParams& params) {
  std::string out;
  records::JsonObjectWriter object(out);
  object.String("apicontext", params.Apicontext);
  object.String("query", params.Query);
  object.Close();
  return out;
}

Error List(std::ostream& w, const config::Config& config, const std::vector<std::string>&,
           RecordKind kind) {
  const Kind k = kindOf(kind);
  views::Listing listing(listOf(kind));
  auto answer = send(config, "GET", k.Collection, listBody(config));
  if (!answer) return answer.error();
  records::ReadResult read;
  if (Error err = HandleResponse(config, *answer, &listing, read)) return err;
  return listing.Respond(w, read);
}

Error Delete(std::ostream& w, const config::Config& config, const std::vector<std::string>& ids,
             RecordKind kind) {
  const Kind k = kindOf(kind);
  for (const std::string& id : ids) {
    auto path = itemPath(k, id);
    if (!path) return path.error();
    auto answer = send(config, "DELETE", *path);
    if (!answer) return answer.error();
    records::ReadResult read;
    if (Error err = HandleResponse(config, *answer, nullptr, read)) return err;
    // Flushed at once: the deletion has happened, so its line must not be lost with the
    // process if a later id brings it down.
    w << fmt::format("{} {} successfully deleted.\n", k.Name, id) << std::flush;
  }
  return {};
}

Error Describe(std::ostream& w, const config::Config& config, const std::vector<std::string>& ids,
               RecordKind kind) {
  const Kind k = kindOf(kind);
  if (ids.empty()) return Error("No id provided!");
  auto path = itemPath(k, ids.front());
  if (!path) return path.error();
  auto answer = send(config, "GET", *path);
  if (!answer) return answer.error();
  return respondExtended(w, config, *answer);
}

Error Modify(std::ostream& w, const config::Config& config, const std::vector<std::string>& ids,
             RecordKind kind) {
  const Kind k = kindOf(kind);
  if (ids.empty()) return Error("No id provided!");
  auto path = itemPath(k, ids.front());
  if (!path) return path.error();
  auto body = recordBody(config, kind);
  if (!body) return body.error();
  auto answer = send(config, "PUT", *path, std::move(*body));
  if (!answer) return answer.error();
  return respondExtended(w, config, *answer);
}

Error CreateForm(std::ostream& w, const config::Config& config) {
  auto body = recordBody(config, RecordKind::Form);
  if (!body) return body.error();
  auto answer = send(config, "POST", "/forms", std::move(*body));
  if (!answer) return answer.error();
  return respondExtended(w, config, *answer);
}

std::expected<std::vector<IdEntry>, Error> ListIds(const config::Config& config, RecordKind kind,
                                                   std::chrono::milliseconds limit) {
  const Kind k = kindOf(kind);
  // Completion output goes straight into the shell: nothing may be printed and nothing may wait.
  // The limit covers the whole job, the reading of the answer included.
  const auto now = http::CurrentSeams().SteadyNow;
  const auto deadline = now() + limit;
  config::Config quiet = config;
  quiet.Debug = false;
  quiet.Retries = 0;
  IdSink ids(listOf(kind));
  auto answer = send(quiet, "GET", k.Collection, listBody(quiet), limit);
  if (!answer) return std::unexpected(answer.error());
  records::ReadResult read;
  if (Error err = HandleResponse(quiet, *answer, &ids, read, [&] { return now() >= deadline; })) {
    return std::unexpected(err);
  }
  if (Error err = views::CheckResponse(read)) return std::unexpected(err);
  if (now() >= deadline) return std::unexpected(Error("the time limit was reached"));
  return ids.Take();
}

}  // namespace vantor::api
