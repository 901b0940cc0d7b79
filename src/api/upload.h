// The upload: files and whole trees sent as one multipart/form-data POST to "/uploads".
//
// Gathering examines each argument (following links), walks directories depth-first, pre-order,
// names in byte order and without following links, and adds one file entry per regular file (or
// link to one) in a tree and per other argument; file names are flattened to their last element.
// An argument or walk error ends gathering and nothing is sent. A file that cannot be opened or
// examined, and a FIFO, socket or device found in a tree, writes the client's log line and is
// recorded on the request, so the send fails before any connection.
//
// An answer that arrives while the body is still being sent ends the sending and is judged as
// any answer (see Exchange::early).
//
// Silent uploads go with a Content-Length computed from the parts; with the bar the body goes
// chunked. Either way the files are read from disk while the body is sent, one open at a time.
// A body holding a file of unknown size (a pipe, a FIFO) always goes chunked. Without any file
// entry the two fields go as a URL-encoded body.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api/multipart.h"
#include "base/error.h"
#include "config/config.h"
#include "http/request.h"

namespace vantor::api {

// Adds the entries of `args` to `form`, in order; see above. Returns the first argument or walk
// error; entries added before it stay.
Error GatherFiles(http::Request& request, MultipartForm& form,
                  const std::vector<std::string>& args);

// Shows how far the upload has come: the bytes of file parts written so far and their total,
// -1 while a file of unknown size (a pipe) is part of the body; the last report of such a body
// carries done == total. An error means the display could not be written.
using ProgressDisplay = std::function<Error(std::int64_t done, std::int64_t total)>;

// Makes the display when the upload is not silent; called once, after gathering succeeded and
// before anything is sent. `sized`: whether the total of the file parts is known.
using DisplayFactory = std::function<ProgressDisplay(bool sized)>;

// The upload with the progress bar on standard error as its display: the percentage of the
// total, or the bytes so far when the total is not known.
Error UploadFiles(std::ostream& w, const config::Config& config,
                  const std::vector<std::string>& args);

// The same with another display (tests record the values).
Error UploadFiles(std::ostream& w, const config::Config& config,
                  const std::vector<std::string>& args, const DisplayFactory& display);

// The percentage of `done` over `total`: (done ÷ total) × 100 truncated; -1 when the total is
// not known yet.
std::int64_t UploadPercent(std::int64_t done, std::int64_t total);

}  // namespace vantor::api
