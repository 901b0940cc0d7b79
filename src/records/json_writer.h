// A small JSON writer for records: compact output with the escaping that record texts get.
//
// Texts are escaped as standard JSON, and besides: <, > and & as \u003c, \u003e and \u0026,
// U+2028 and U+2029 as \u2028 and \u2029, and every byte that does not start a valid UTF-8
// sequence as \ufffd, so the output is valid UTF-8 that is safe to embed in HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::records {

// Appends `text` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view text);

// Writes the members of one object, putting the commas between them.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  // Starts a member; the caller then appends its value.
  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    AppendJsonString(out_, key);
    out_ += ':';
  }
  void String(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(out_, value);
  }
  void Int(std::string_view key, std::int64_t value);
  void Bool(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  // A value that is already JSON text.
  void Raw(std::string_view key, std::string_view json) {
    Key(key);
    out_ += json;
  }
  void Close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace vantor::records
