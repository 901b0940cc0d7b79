#include "api/operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "api/response.h"
#include "base/byte_buffer.h"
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

// Texts kept for views that must outlive the call they came in: copied into pieces of a
// megabyte (a longer text gets a piece of its own), which never move.
class TextStore {
 public:
  std::string_view Keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) {
      room_ = std::max(kPiece, text.size());
      pieces_.push_back(std::make_unique_for_overwrite<char[]>(room_));
      next_ = pieces_.back().get();
    }
    std::memcpy(next_, text.data(), text.size());
    const std::string_view kept(next_, text.size());
    next_ += text.size();
    room_ -= text.size();
    return kept;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> pieces_;
  char* next_ = nullptr;
  std::size_t room_ = 0;
};

// What the entries of an IdList point into.
struct IdTexts {
  base::ByteBuffer Body;              // the answer's body: the texts that had no escapes
  std::unique_ptr<std::string> Copy;  // the copy the reading made of it, if any
  TextStore Decoded;                  // texts the reading decoded
};

// The ids and descriptions of one list, as views (see IdList).
class IdSink : public records::RecordSink {
 public:
  IdSink(records::RecordList list, TextStore& decoded) : list_(list), decoded_(decoded) {}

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
    if (field != records::TextField::Id && field != records::TextField::Description) return;
    const std::string_view text = piece.InBody ? piece.Text : decoded_.Keep(piece.Text);
    if (field == records::TextField::Id) {
      entries_.back().Id = text;
    } else {
      entries_.back().Description = text;
    }
  }

 private:
  records::RecordList list_;
  TextStore& decoded_;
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

std::expected<IdList, Error> ListIds(const config::Config& config, RecordKind kind,
                                     std::chrono::milliseconds limit) {
  const Kind k = kindOf(kind);
  // Completion output goes straight into the shell: nothing may be printed and nothing may wait.
  // The limit covers the whole job, the reading of the answer included.
  const auto now = http::CurrentSeams().SteadyNow;
  const auto deadline = now() + limit;
  config::Config quiet = config;
  quiet.Debug = false;
  quiet.Retries = 0;
  auto texts = std::make_shared<IdTexts>();
  IdSink ids(listOf(kind), texts->Decoded);
  auto answer = send(quiet, "GET", k.Collection, listBody(quiet), limit);
  if (!answer) return std::unexpected(answer.error());
  records::ReadResult read;
  if (Error err = HandleResponse(quiet, *answer, &ids, read, [&] { return now() >= deadline; })) {
    return std::unexpected(err);
  }
  if (Error err = views::CheckResponse(read)) return std::unexpected(err);
  if (now() >= deadline) return std::unexpected(Error("the time limit was reached"));
  // The bytes move with their owners: the views into them stay valid.
  texts->Body = std::move(answer->Body);
  texts->Copy = std::move(read.Copy);
  return IdList{ids.Take(), std::move(texts)};
}

}  // namespace vantor::api
