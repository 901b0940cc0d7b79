/*
 * Converts between JSON text and the record structs in both directions. For reading, ReadAnswer or
 * ReadRecord drives a sink whose callbacks store each value in the record currently open, so no
 * intermediate tree is built here. For writing, a JsonObjectWriter and direct appends share one
 * output string, and the order of the calls is the order of the keys. The writers can fail only
 * through the record's time; the error then passes up and the public encoders drop the partial
 * text.
 */
#include "records/types.h"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <iterator>
#include <limits>

#include "base/ascii.h"
#include "records/answer_reader.h"
#include "records/json_writer.h"

namespace vantor::records {
namespace {

// ---------------------------------------------------------------------------------------------
// Reading: the one-pass reader of answer_reader.h, with the records built as whole values.

class ResponseSink : public RecordSink {
 public:
  explicit ResponseSink(Response* response) : response_(response) {}
  // Sinks that read one record at the top level.
  explicit ResponseSink(Upload* upload) : upload_(upload) {}
  explicit ResponseSink(Form* form) : form_(form) {}

  // Clearing releases the records of that list, so upload_ or form_ may be left dangling;
  // StartRecord has to come before the next field callback.
  void ListReset(RecordList list) override {
    if (list == RecordList::Uploads) {
      response_->Uploads.clear();
    } else {
      response_->Forms.clear();
    }
  }
  // Adds an empty pointer so that later elements keep their positions: [null,{...}] gives two
  // entries, the first empty.
  void NullEntry(RecordList list) override {
    if (list == RecordList::Uploads) {
      response_->Uploads.emplace_back();
    } else {
      response_->Forms.emplace_back();
    }
  }
  void StartRecord(RecordList list) override {
    // Both are cleared first so that at most one is set, and the field callbacks can tell the
    // record kind by which one it is.
    upload_ = nullptr;
    form_ = nullptr;
    if (list == RecordList::Uploads) {
      // The bare pointer survives growth of the vector, because the record lives on the heap and
      // only its shared_ptr is moved.
      upload_ = response_->Uploads.emplace_back(std::make_shared<Upload>()).get();
    } else {
      form_ = response_->Forms.emplace_back(std::make_shared<Form>()).get();
    }
  }
  void Type(std::int64_t value) override {
    if (upload_) upload_->Type = value;
    if (form_) form_->Type = value;
  }
  // Replaces the old text, so a repeated field keeps its last value. A field the open record lacks
  // yields a null target and is dropped.
  void Text(TextField field, Piece piece) override {
    if (std::string* into = text(field)) into->assign(piece.Text);
  }
  // Keeps null and an empty list apart: null leaves the optional empty, while a list starts as an
  // empty vector, discarding earlier members.
  void MembersReset(bool null) override {
    if (!upload_) return;
    if (null) {
      upload_->Members.reset();
    } else {
      upload_->Members.emplace();
    }
  }
  void Member(Piece piece) override {
    if (upload_ && upload_->Members) upload_->Members->emplace_back(piece.Text);
  }
  Timestamp& Created() override {
    if (upload_) return upload_->Created;
    if (form_) return form_->Created;
    // With no record open, the time goes to the base class's own target.
    return RecordSink::Created();
  }

 private:
  std::string* text(TextField field) {
    if (upload_) {
      switch (field) {
        case TextField::Id:
          return &upload_->Id;
        case TextField::Expire:
          return &upload_->Expire;
        case TextField::File:
          return &upload_->File;
        case TextField::Context:
          return &upload_->Context;
        case TextField::Description:
          return &upload_->Description;
        case TextField::Url:
          return &upload_->Url;
        case TextField::Notify:
          return nullptr;
      }
    }
    if (form_) {
      switch (field) {
        case TextField::Id:
          return &form_->Id;
        case TextField::Expire:
          return &form_->Expire;
        case TextField::Context:
          return &form_->Context;
        case TextField::Description:
          return &form_->Description;
        case TextField::Url:
          return &form_->Url;
        case TextField::Notify:
          return &form_->Notify;
        case TextField::File:
          return nullptr;
      }
    }
    return nullptr;
  }

  // Stays null in a sink made for a single record, so the list callbacks, which dereference it,
  // must not be called on one.
  Response* response_ = nullptr;
  Upload* upload_ = nullptr;
  Form* form_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Writing

Error writeTime(JsonObjectWriter& w, const Timestamp& t) {
  auto text = t.MarshalJSON();
  if (!text) return text.error();
  // The text is already a complete JSON value, quoted or a bare number, so it goes in raw.
  w.Raw("uploaded", *text);
  return {};
}

Error writeUpload(std::string& out, const Upload& u) {
  JsonObjectWriter w(out);
  w.Int("type", u.Type);
  w.String("id", u.Id);
  w.String("expire", u.Expire);
  w.String("file", u.File);
  // Only the key goes through the writer; the value is appended straight to the same string.
  w.Key("members");
  if (!u.Members) {
    out += "null";
  } else {
    out += '[';
    for (std::size_t i = 0; i < u.Members->size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonString(out, (*u.Members)[i]);
    }
    out += ']';
  }
  if (Error err = writeTime(w, u.Created)) return err;
  w.String("context", u.Context);
  w.String("description", u.Description);
  w.String("url", u.Url);
  w.Close();
  return {};
}

Error writeForm(std::string& out, const Form& f) {
  JsonObjectWriter w(out);
  w.Int("type", f.Type);
  w.String("id", f.Id);
  w.String("expire", f.Expire);
  w.String("description", f.Description);
  if (Error err = writeTime(w, f.Created)) return err;
  w.String("context", f.Context);
  w.String("url", f.Url);
  w.String("notify", f.Notify);
  w.Close();
  return {};
}

template <typename Record, typename WriteOne>
Error writeList(std::string& out, const std::vector<std::shared_ptr<Record>>& list, WriteOne one) {
  // An empty list becomes null, so a body read with [] is written back with null.
  if (list.empty()) {
    out += "null";
    return {};
  }
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    if (!list[i]) {
      out += "null";
    } else if (Error err = one(out, *list[i])) {
      return err;
    }
  }
  out += ']';
  return {};
}

}  // namespace

// The sink keeps only a pointer, so `into` must outlive it.
std::unique_ptr<RecordSink> ResponseBuilder(Response& into) {
  return std::make_unique<ResponseSink>(&into);
}

std::expected<Response, Error> DecodeResponse(std::string_view json) {
  Response response;
  ResponseSink sink(&response);
  ReadResult read = ReadAnswer(json, &sink);
  if (read.RecordsError) return std::unexpected(std::move(read.RecordsError));
  // Assigns just the Envelope base, leaving the lists the sink has filled untouched.
  static_cast<Envelope&>(response) = std::move(read.Envelope);
  return response;
}

Error DecodeUpload(std::string_view json, Upload& into) {
  ResponseSink sink(&into);
  return ReadRecord(json, RecordList::Uploads, sink);
}

Error DecodeForm(std::string_view json, Form& into) {
  ResponseSink sink(&into);
  return ReadRecord(json, RecordList::Forms, sink);
}

std::expected<std::string, Error> EncodeUpload(const Upload& upload) {
  std::string out;
  if (Error err = writeUpload(out, upload)) return std::unexpected(err);
  return out;
}

std::expected<std::string, Error> EncodeForm(const Form& form) {
  std::string out;
  if (Error err = writeForm(out, form)) return std::unexpected(err);
  return out;
}

std::expected<std::string, Error> EncodeResponse(const Response& response) {
  std::string out;
  JsonObjectWriter w(out);
  w.Key("uploads");
  if (Error err = writeList(out, response.Uploads, writeUpload)) return std::unexpected(err);
  w.Key("forms");
  if (Error err = writeList(out, response.Forms, writeForm)) return std::unexpected(err);
  w.Bool("success", response.Success);
  w.String("message", response.Message);
  w.Int("code", response.Code);
  w.Close();
  return out;
}

}  // namespace vantor::records
