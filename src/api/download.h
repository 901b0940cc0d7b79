// Download: the file of one upload, saved in the working directory under the name the server
// announces, cleaned down to a safe set of characters.
//
// The answer body is streamed into a new private file in the working directory that has no name
// (a hidden temporary one where the filesystem cannot do that); only a good answer (status 2xx,
// a Content-Disposition with a file name) links it into place, replacing a file of that name in
// one step. Every failure and every signal meanwhile leaves nothing behind, and no existing file
// is touched by a download that does not succeed. An attempt broken off after part of the body
// goes on from there when the answer allowed (see SetBodySink).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace vantor::api {

// The name a download is saved under: `filename` without every character other than ASCII
// letters, digits, "-", "." and "_", and then without leading dots, so that the sender of a
// file can never name a hidden file (".bashrc") or a directory ("..", which cleans to empty).
std::string CleanFileName(std::string_view filename);

// GET on "/uploads/<id>/file" for the first id (the others are ignored), saved under the clean
// name from the answer's Content-Disposition, then "<id> successfully downloaded to file
// <name>." on `w`, without a line break. Unless config.Silent, a progress bar on standard error
// follows the body: bytes over the declared length, or one step per progress report when the
// answer declares none.
Error Download(std::ostream& w, const config::Config& config, const std::vector<std::string>& args);

}  // namespace vantor::api
