/*
 * Opens the place a download is written to and tells the ContentFetch what was found there.
 * createDownloadBuffer comes first; when it reports Kind::kReplaced the fetch has no destination
 * yet, and ReplaceDownloadTarget has to supply one before content can be written. Until that
 * second call the old file has not been touched.
 */
#include "transfer/download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "util/fd_io.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

using Kind = LocalFileState::Kind;

Error AlreadyExists(const std::string& target) {
  return Error::New("Error! file " + OneLine(target) +
                    " already exists. Use --force flag to overwrite, or --continue to resume "
                    "download.");
}

}  // namespace

Result<ContentFetch> createDownloadBuffer(std::shared_ptr<Writer> out, const std::string& target,
                                          bool resume, bool force) {
  auto open = [&](std::shared_ptr<Writer> dest, Kind kind, int64_t size = 0) {
    return ContentFetch::Open(std::move(dest), LocalFileState{kind, size, resume}, target);
  };
  if (target == "-") return open(std::move(out), Kind::kStream);

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    const int lookup_err = errno;
    if (lookup_err != ENOENT && !force) return FileError("stat", target, lookup_err);
    // Made only if still nothing is there: a file that appeared since the
    // lookup (or a link to nowhere) is never overwritten without --force.
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return open(std::make_shared<FileWriter>(fd), Kind::kNewFile);
    // EEXIST means that something is at the path after all; with force it is then treated like a
    // file found by the lookup.
    if (errno != EEXIST) return FileError("open", target, errno);
    if (!force) return AlreadyExists(target);
    return open(nullptr, Kind::kReplaced);
  }
  // Asked before `resume`, so a file is replaced when both are set.
  if (force) return open(nullptr, Kind::kReplaced);
  if (!resume) return AlreadyExists(target);

  const int fd = ::open(target.c_str(), O_RDWR | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return FileError("open", target, errno);
  auto file = std::make_shared<FileWriter>(fd);
  // The size comes from the opened descriptor, as the path may have changed since the first
  // lookup.
  struct stat now {};
  if (::fstat(fd, &now) != 0) return FileError("stat", target, errno);
  return open(std::move(file), Kind::kPartial, now.st_size);
}

Error ReplaceDownloadTarget(ContentFetch& fetch, const std::string& target) {
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FileError("open", target, errno);
  fetch.SetDestination(std::make_shared<FileWriter>(fd));
  return {};
}

}  // namespace ork::transfer
