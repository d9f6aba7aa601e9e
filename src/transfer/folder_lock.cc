#include "transfer/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transfer/beneath.h"
#include "util/fd_io.h"
#include "util/terminal_text.h"

namespace ork::transfer {
Result<FolderLock> FolderLock::Take(int root, const std::string& shown) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    OpenResult f = transfer::OpenBeneath(root, kPullLockName, O_RDWR | O_CREAT, 0666);
    if (!f.ok()) return FileError("open", shown + "/" + kPullLockName, f.err);
    if (::flock(f.fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return FileError("lock", shown + "/" + kPullLockName, errno);
      return Error::New("Error! Another pull into " + OneLine(shown) + " is running (it holds " +
                        OneLine(shown + "/" + kPullLockName) + "); try again once it has finished");
    }
    // The file locked must still be the one named: a run that just ended
    // removes its lock file, and a lock on a removed file guards nothing.
    struct stat held {};
    struct stat named {};
    if (::fstat(f.fd.get(), &held) == 0 &&
        ::fstatat(root, kPullLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return FolderLock(root, std::move(f.fd));
    }
  }
  return Error::New("Error! Another pull into " + OneLine(shown) + " is starting or ending");
}

FolderLock::~FolderLock() {
  if (fd_.valid()) ::unlinkat(root_, kPullLockName, 0);
}

}  // namespace ork::transfer
