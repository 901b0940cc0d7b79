// Packing several uploaded files into one zip archive, for an upload of more than one file.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "folder.h"

namespace vantor::devserver {

struct ArchiveMember {
  std::string Name;  // the entry's name inside the archive (already made safe, see MemberNames)
  std::string File;  // the file in the folder whose bytes become the entry
};

// Writes a zip archive to `destination` (a new file, open for writing; closed here) holding the
// members in order, copying each file in pieces so no file is held whole in memory. Gives up
// with an error once `stop` is set.
Error WriteZip(const Folder& folder, int destination, const std::vector<ArchiveMember>& members,
               const std::atomic<bool>& stop);

// The names of an archive's members: a member name cannot escape the folder it is unpacked into
// (only the last path element, after '/' or '\', and never empty, "." or ".."), and names already
// taken get "-2", "-3" before their extension, so every member of one archive has a name of its
// own. Each name costs the same however often it repeats.
class MemberNames {
 public:
  std::string Add(std::string_view sent);
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, int> next_;  // by cleaned name: the number to try next
};

}  // namespace vantor::devserver
