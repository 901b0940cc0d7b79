// The body shared by the configuration decoder targets: one target per format, all checking the
// same properties of what Decode gives for any text.
#pragma once

#include <string>

#include "check.h"
#include "config/decode.h"

namespace vantor::fuzz {

// The deepest nesting in `value` (a scalar is 0, an empty table or list 1). Iterative, so that a
// decoder that failed to bound the nesting is reported instead of overflowing this stack.
inline int Depth(const config::Table& value) {
  struct Item {
    const config::Table* Value;
    int Depth;
  };
  std::vector<Item> stack{{&value, 0}};
  int deepest = 0;
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    if (!item.Value->is_structured()) continue;
    deepest = std::max(deepest, item.Depth + 1);
    for (const auto& child : *item.Value) stack.push_back({&child, item.Depth + 1});
  }
  return deepest;
}

// Every key of every table, at any depth, has no ASCII upper-case letter.
inline bool KeysLowered(const config::Table& value) {
  std::vector<const config::Table*> stack{&value};
  while (!stack.empty()) {
    const config::Table* t = stack.back();
    stack.pop_back();
    if (t->is_object()) {
      for (const auto& [key, child] : t->items()) {
        for (char c : key) {
          if (c >= 'A' && c <= 'Z') return false;
        }
        stack.push_back(&child);
      }
    } else if (t->is_array()) {
      for (const auto& child : *t) stack.push_back(&child);
    }
  }
  return true;
}

inline int FuzzDecoder(std::string_view extension, const std::uint8_t* data, std::size_t size) {
  const std::string_view text = AsText(data, size);
  const std::string shown(text.substr(0, 200));
  const auto table = config::Decode(extension, text);
  if (!table) {
    VANTOR_FUZZ_CHECK(!table.error().message().empty(), shown);
    VANTOR_FUZZ_CHECK(ValidUtf8(table.error().message()), table.error().message());
    return 0;
  }
  VANTOR_FUZZ_CHECK(table->is_object(), shown);
  VANTOR_FUZZ_CHECK(Depth(*table) <= config::kMaxDepth + 1, shown);
  VANTOR_FUZZ_CHECK(KeysLowered(*table), shown);
  for (const auto& [key, value] : table->items()) {
    VANTOR_FUZZ_CHECK(ValidUtf8(key), key);
    const auto value_text = config::ValueText(value);
    if (value.is_string()) VANTOR_FUZZ_CHECK(value_text == value.get<std::string>(), key);
    if (value_text) VANTOR_FUZZ_CHECK(ValidUtf8(*value_text), key);
  }
  return 0;
}

}  // namespace vantor::fuzz
