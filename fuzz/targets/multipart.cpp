// The upload body: file names, file contents and field texts as input; the body written by the
// multipart writer is parsed back and must hold exactly the fields and files it was given, with
// every part header on its own lines whatever the names hold.
#include "api/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "api/disposition.h"
#include "check.h"

namespace {

constexpr std::string_view kBoundary =
    "fuzzboundary0123456789abcdef0123456789abcdef0123456789abcdef";

// A folder of our own for the files, made once per process.
const std::string& scratch() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantor-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

bool writeFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

struct Part {
  std::string Head;  // the header lines, each ended by CR LF
  std::string Content;
};

// The parts between the delimiters; nullopt when the body is not framed by them.
std::optional<std::vector<Part>> parse(std::string_view body) {
  const std::string open = "--" + std::string(kBoundary) + "\r\n";
  const std::string next = "\r\n--" + std::string(kBoundary);
  if (body == "--" + std::string(kBoundary) + "--\r\n") return std::vector<Part>{};
  if (!body.starts_with(open)) return std::nullopt;
  body.remove_prefix(open.size());
  std::vector<Part> parts;
  while (true) {
    const std::size_t end = body.find(next);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view part = body.substr(0, end);
    const std::size_t blank = part.find("\r\n\r\n");
    if (blank == std::string_view::npos) return std::nullopt;
    parts.push_back({std::string(part.substr(0, blank + 2)), std::string(part.substr(blank + 4))});
    body.remove_prefix(end + next.size());
    if (body == "--\r\n") return parts;
    if (!body.starts_with("\r\n")) return std::nullopt;
    body.remove_prefix(2);
  }
}

// The value of header `name` in `head`; each header is one line.
std::optional<std::string> header(std::string_view head, std::string_view name) {
  while (!head.empty()) {
    const std::size_t eol = head.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    if (line.starts_with(name) && line.substr(name.size()).starts_with(": ")) {
      return std::string(line.substr(name.size() + 2));
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vantor::fuzz::Input input(data, size);
  const std::size_t chunk = 1 + input.Byte() * 16;
  const std::uint8_t counts = input.Byte();
  static const char* const k_field_names[] = {"expire", "description", "notify"};

  auto form = std::make_shared<vantor::api::MultipartForm>();
  std::vector<std::pair<std::string, std::string>> fields;
  for (int i = 0; i < (counts & 3); ++i) {
    fields.emplace_back(k_field_names[i], std::string(input.Word()));
    form->AddField(fields.back().first, fields.back().second);
  }
  // Files: a name, then the content. Names that cannot be file names are left out.
  std::vector<std::pair<std::string, std::string>> files;
  std::set<std::string> seen;
  for (int i = 0; i < ((counts >> 2) & 3); ++i) {
    const std::string name(input.Word());
    const std::string content(input.Word());
    if (name.empty() || name == "." || name == ".." || name.size() > 200 ||
        name.find('/') != std::string::npos || !seen.insert(name).second) {
      continue;
    }
    const std::string path = scratch() + "/" + name;
    if (!writeFile(path, content)) continue;
    if (form->AddFile("upload[]", path)) files.emplace_back(name, content);
  }
  // The files are read again when their parts are written, so they go when the body is done.
  struct Cleanup {
    const std::set<std::string>& Names;
    ~Cleanup() {
      for (const std::string& name : Names) ::unlink((scratch() + "/" + name).c_str());
    }
  } cleanup{seen};
  if (files.size() != form->files().size()) return 0;  // a failed add: nothing to compare

  // The boundary is fixed here; contents that hold it are no test of the writer.
  for (const auto& f : fields) {
    if (f.second.find(kBoundary) != std::string::npos) return 0;
  }
  for (const auto& f : files) {
    if (f.second.find(kBoundary) != std::string::npos) return 0;
  }

  vantor::api::MultipartOptions options;
  options.Boundary = [] {
    return std::expected<std::string, vantor::Error>(std::string(kBoundary));
  };
  auto source = vantor::api::MultipartSource(form, options);
  auto reader = source.Open();
  VANTOR_FUZZ_CHECK(reader.has_value(), reader.error().message());
  std::string body;
  std::vector<char> buffer(chunk);
  while (true) {
    auto got = (*reader)(buffer.data(), buffer.size());
    VANTOR_FUZZ_CHECK(got.has_value(), got.error().message());
    if (*got == 0) break;
    VANTOR_FUZZ_CHECK(*got <= buffer.size(), "read past the buffer");
    body.append(buffer.data(), *got);
  }
  VANTOR_FUZZ_CHECK(source.Length == static_cast<std::int64_t>(body.size()), "announced length");
  VANTOR_FUZZ_CHECK(
      source.ContentType() == "multipart/form-data; boundary=" + std::string(kBoundary),
      source.ContentType());

  const auto parts = parse(body);
  VANTOR_FUZZ_CHECK(parts.has_value(), body.substr(0, 300));
  VANTOR_FUZZ_CHECK(parts->size() == fields.size() + files.size(), body.substr(0, 300));
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const Part& part = (*parts)[i];
    const auto disposition = header(part.Head, "Content-Disposition");
    VANTOR_FUZZ_CHECK(disposition.has_value(), part.Head);
    const auto parsed = vantor::api::ParseDisposition(*disposition);
    VANTOR_FUZZ_CHECK(parsed.has_value() && parsed->Type == "form-data", *disposition);
    if (i < fields.size()) {
      VANTOR_FUZZ_CHECK(parsed->Params.at("name") == fields[i].first, *disposition);
      VANTOR_FUZZ_CHECK(!parsed->Params.contains("filename"), *disposition);
      VANTOR_FUZZ_CHECK(part.Content == fields[i].second, *disposition);
      continue;
    }
    const auto& [name, content] = files[i - fields.size()];
    VANTOR_FUZZ_CHECK(parsed->Params.at("name") == "upload[]", *disposition);
    VANTOR_FUZZ_CHECK(parsed->Params.contains("filename"), *disposition);
    // A name that is printable UTF-8 without quotes or backslashes arrives as it is.
    if (vantor::fuzz::ValidUtf8(name) && vantor::api::QuoteFileName(name) == "\"" + name + "\"") {
      VANTOR_FUZZ_CHECK(parsed->Params.at("filename") == name, *disposition);
    }
    VANTOR_FUZZ_CHECK(header(part.Head, "Content-Type").has_value(), part.Head);
    VANTOR_FUZZ_CHECK(part.Content == content, *disposition);
  }
  return 0;
}
