// Packing several uploaded files into one zip archive, for an upload of more than one file.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace vantor::devserver {

struct ArchiveMember {
  std::string name;  // the entry's name inside the archive (already made safe, see SafeMemberName)
  std::string path;  // the file on disk whose bytes become the entry
};

// Writes a zip archive at `destination` holding the members in order, copying each file in
// pieces so no file is held whole in memory. On failure the partial archive is removed.
Error WriteZip(const std::string& destination, const std::vector<ArchiveMember>& members);

// A member name that cannot escape the folder it is unpacked into: only the last path element
// (after '/' or '\'), and never empty, "." or "..". Names already taken get "-2", "-3" before
// their extension, so every member of one archive has a name of its own.
std::string SafeMemberName(std::string_view sent, std::vector<std::string>& taken);

}  // namespace vantor::devserver
