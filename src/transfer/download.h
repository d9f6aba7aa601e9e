// The destination of `entries download`: standard output, or a local file
// looked at and opened by its path exactly as typed (cleaned lexically it
// could name another file than the one the system resolves: "missing/../x",
// "link/../x").
#pragma once

#include <memory>
#include <string>

#include "transfer/fetch.h"
#include "util/error.h"
#include "util/writer.h"

namespace ork::transfer {

/// Opens the target of a download for a ContentFetch: "-" is `out` itself;
/// a file that does not exist is created exclusively (never one that
/// appeared since it was looked at, nor through a link to nowhere, without
/// `force`); a file to continue (`resume`) is opened for appending, its
/// bytes hashed. A file that `force` replaces is not touched here
/// (ReplaceDownloadTarget empties it once the content is known to be
/// sound). An existing file without either: "Error! file %s already
/// exists. Use --force flag to overwrite, or --continue to resume download."
Result<ContentFetch> createDownloadBuffer(std::shared_ptr<Writer> out, const std::string& target,
                                          bool resume, bool force);

/// Empties the file --force replaces, opened by the path that was looked at,
/// and makes it the fetch's destination.
Error ReplaceDownloadTarget(ContentFetch& fetch, const std::string& target);

}  // namespace ork::transfer
