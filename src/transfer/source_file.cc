/*
 * Opens a local file for upload, by path or beneath an open folder, and keeps its descriptor, size
 * and status together.
 */
#include "transfer/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "transfer/file_digest.h"
#include "util/terminal_text.h"

namespace ork::transfer {

Result<SourceFile> SourceFile::Open(const std::string& path) {
  return OpenAt(AT_FDCWD, path, path);
}

Result<SourceFile> SourceFile::OpenAt(int dir_fd, const std::string& below, std::string shown) {
  Result<OpenedContent> fd = OpenContentAt(dir_fd, below, shown);
  if (!fd) {
    struct stat st;
    // Flag 0 follows symbolic links, so a link whose target is gone also counts as not existing.
    if (::fstatat(dir_fd, below.c_str(), &st, 0) != 0 && errno == ENOENT) {
      return Error::New("Path (" + OneLine(shown) + ") does not exist!");
    }
    return fd.error();
  }
  return SourceFile(std::move(fd->fd), fd->size_at_open, std::move(shown), fd->status);
}

}  // namespace ork::transfer
