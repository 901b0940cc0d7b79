// Decoders of configuration files: one per format, each turning the whole text of a file into a
// table (a JSON object) or a message that says what is wrong, naming the line where it can.
//
// Every decoder has the same small shape, `Decoder`, and `DecoderFor` picks one by file extension.
// `Decode` is what callers use: it checks the text as a whole (valid UTF-8, no NUL bytes), runs the
// decoder, bounds the nesting and lower-cases every key at every level. No decoder throws; the
// exceptions of the libraries behind them are caught here.
//
// Limits that keep hostile files harmless: nesting deeper than kMaxDepth is refused (checked before
// a library that recurses sees the text), and YAML aliases may not expand a document beyond a size
// proportional to its text.
#pragma once

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/error.h"

namespace vantor::config {

// A decoded file: an object whose members are kept sorted by key. (An insertion-ordered object
// would find keys by linear search, which makes a file of many keys take quadratic time.)
using Table = nlohmann::json;

using Decoder = std::expected<Table, Error> (*)(std::string_view text);

// Deepest nesting of lists, tables and blocks that a configuration file may have.
inline constexpr int kMaxDepth = 256;

// The extensions a configuration file may have, in the order the search tries them.
inline constexpr std::array<std::string_view, 12> kExtensions = {
    "json", "toml", "yaml",   "yml",    "properties", "props",
    "prop", "hcl",  "tfvars", "dotenv", "env",        "ini"};

// The decoder for a file extension (compared case-sensitively), or nullptr when it is none of
// kExtensions.
Decoder DecoderFor(std::string_view extension);

// Decodes `text` as the format of `extension` (one of kExtensions): validates it, decodes it and
// lower-cases all keys. When keys of one table differ only in case, the spelling that sorts last
// byte by byte wins, so the all-lower-case one beats any other ("endpoint" over "Endpoint").
std::expected<Table, Error> Decode(std::string_view extension, std::string_view text);

// The individual decoders. Each returns a table whose keys are as written in the file.
std::expected<Table, Error> DecodeJson(std::string_view text);
std::expected<Table, Error> DecodeToml(std::string_view text);
std::expected<Table, Error> DecodeYaml(std::string_view text);
std::expected<Table, Error> DecodeIni(std::string_view text);
std::expected<Table, Error> DecodeHcl(std::string_view text);
std::expected<Table, Error> DecodeProperties(std::string_view text);
std::expected<Table, Error> DecodeDotenv(std::string_view text);

// The text a flag is given for a configured value; nullopt for null, which counts as absent.
// Text stays unchanged, switches become "true" or "false", numbers their shortest plain decimal
// form (3, 2.5, 1000000000000000000000 for 1e21), and lists and tables their compact JSON text
// (a table's keys in sorted order: {"a":1,"b":[true]}).
std::optional<std::string> ValueText(const Table& value);

}  // namespace vantor::config
