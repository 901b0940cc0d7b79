// Zone files in the system's binary form, written for tests of the local zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::testsupport {

inline void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

struct Type {
  std::int32_t Offset;
  bool Dst;
  std::string Name;
};

// A zone file: a version 1 block with 32-bit times, then (version 2) the same with 64-bit times
// and a rule line, or `second` in place of the repeated block.
inline std::string zoneFile(const std::vector<std::int64_t>& times, const std::vector<Type>& types,
                            int leaps, char version = '2') {
  const auto block = [&](bool wide) {
    std::string names;
    std::vector<std::size_t> at;
    for (const Type& t : types) {
      at.push_back(names.size());
      names += t.Name + '\0';
    }
    std::string out = "TZif";
    out += version;
    out += std::string(15, '\0');
    for (const std::uint32_t count :
         {0u, 0u, static_cast<std::uint32_t>(leaps), static_cast<std::uint32_t>(times.size()),
          static_cast<std::uint32_t>(types.size()), static_cast<std::uint32_t>(names.size())}) {
      put32(out, count);
    }
    for (const std::int64_t t : times) {
      if (wide) put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(t) >> 32));
      put32(out, static_cast<std::uint32_t>(t));
    }
    for (std::size_t k = 0; k < times.size(); ++k) out += static_cast<char>(k % types.size());
    for (std::size_t k = 0; k < types.size(); ++k) {
      put32(out, static_cast<std::uint32_t>(types[k].Offset));
      out += static_cast<char>(types[k].Dst);
      out += static_cast<char>(at[k]);
    }
    out += names;
    for (int k = 0; k < leaps; ++k) {
      if (wide) put32(out, 0);
      put32(out, 78796800 + k);
      put32(out, k + 1);
    }
    return out;
  };
  std::string file = block(false);
  if (version != '\0') file += block(true) + "\nXXX-1\n";
  return file;
}

}  // namespace vantor::testsupport
