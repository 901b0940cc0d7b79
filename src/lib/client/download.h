// Download: the file of one upload, saved in the working directory under the name the server
// announces, cleaned down to a safe set of characters.
//
// The answer body is streamed into a new private temporary file in the working directory; only
// a good answer (status 2xx, a Content-Disposition with a file name) turns it into the final
// file, by rename. Every failure, and an interrupt meanwhile, removes it, so nothing is left
// behind and no existing file is touched by a download that does not succeed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/config.h"
#include "common/error.h"

namespace vantor::client {

// The name a download is saved under: `filename` without every character other than ASCII
// letters, digits, "-", "." and "_", and then without leading dots, so that the sender of a
// file can never name a hidden file (".bashrc") or a directory ("..", which cleans to empty).
std::string CleanFileName(std::string_view filename);

// GET on "/uploads/<id>/file" for the first id (the others are ignored), saved under the clean
// name from the answer's Content-Disposition, then "<id> successfully downloaded to file
// <name>." on `w`, without a line break. Unless config.Silent, a progress bar on standard error
// follows the body: bytes over the declared length, or one step per progress report when the
// answer declares none.
Error Download(std::ostream& w, const cfg::Config& config, const std::vector<std::string>& args);

}  // namespace vantor::client
