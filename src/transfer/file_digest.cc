#include "transfer/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "transfer/md5.h"
#include "transfer/sniff.h"
#include "util/fd_io.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

std::string SysError(const char* op, const std::string& path, int err) {
  return std::string(op) + " " + OneLine(path) + ": " + std::strerror(err);
}

// 64 KiB reads: no dearer than 256 KiB here (bench/hash_read), and a
// quarter of a second less kernel time per GiB where 256 KiB ones were dearer.
constexpr size_t kHashBuffer = 64 * 1024;

// One buffer per thread, made on its first hash: the sync hashes from
// several workers at once, and a stack this size is not a given.
char* HashBuffer() {
  thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf = std::make_unique<char[]>(kHashBuffer);
  return buf.get();
}

// Streams the open file through MD5 from its first byte. With `head`, the
// first read's first 512 bytes (or fewer) are kept there for sniffing: a
// read from the start of a regular file returns what a read of 512 bytes
// would. `size` gets the count of bytes hashed.
Result<std::string> HashOpenFile(int fd, const std::string& path, int64_t size_at_open,
                                 std::string* head, int64_t* size,
                                 const std::function<void(int64_t)>* hashed = nullptr) {
  Result<Md5> md = Md5::New();
  if (!md) return md.error();
  char* buf = HashBuffer();
  int64_t at = 0;
  for (bool first = true;; first = false) {
    ssize_t n = ReadAt(fd, buf, kHashBuffer, at);
    if (n < 0) return Error::New(SysError("read", path, errno));
    // Only the bytes read: zeros behind a short file would read as binary.
    if (first && head && n > 0) {
      head->assign(buf, std::min<size_t>(static_cast<size_t>(n), 512));
    }
    if (n == 0) break;
    if (Error err = md->Update(std::string_view(buf, static_cast<size_t>(n)))) return err;
    at += n;
    if (hashed && *hashed) (*hashed)(n);
    if (static_cast<size_t>(n) < kHashBuffer && at == size_at_open) break;
  }
  std::string hex = md->Finish();
  if (hex.empty()) return Error::New("md5: digest finalisation failed");
  if (size) *size = at;
  return hex;
}

}  // namespace

Result<OpenedContent> OpenContentAt(int dir_fd, const std::string& path, const std::string& shown) {
  UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Error::New(SysError("open", shown, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::New(SysError("open", shown, errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return Error::New("open " + OneLine(shown) + ": not a regular file");
  }
  return OpenedContent{std::move(fd), S_ISREG(st.st_mode) ? int64_t{st.st_size} : -1,
                       S_ISREG(st.st_mode) ? FileStatus::Of(st) : FileStatus{}};
}

Result<std::string> FileHash(const std::string& path) {
  Result<OpenedContent> file = OpenContentAt(AT_FDCWD, path, path);
  if (!file) return file.error();
  return HashOpenFile(file->fd.get(), path, file->size_at_open, nullptr, nullptr);
}

Result<FileDigest> DigestOpenFile(int fd, const std::string& name, const DigestOptions& options) {
  std::string head;
  FileDigest out;
  Result<std::string> hash =
      HashOpenFile(fd, name, options.size_at_open, options.sniff_type ? &head : nullptr, &out.size,
                   &options.hashed);
  if (!hash) return hash.error();
  out.hash = std::move(*hash);
  if (!head.empty()) out.type = SniffContentType(head);
  return out;
}

Result<int64_t> HashFilePrefix(int fd, int64_t size, Md5& md5, const std::string& name) {
  char* buf = HashBuffer();
  int64_t at = 0;
  while (at < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(size - at, kHashBuffer));
    ssize_t n = ReadAt(fd, buf, want, at);
    if (n < 0) return Error::New(SysError("read", name, errno));
    if (n == 0) break;  // shorter than it was
    if (Error err = md5.Update(std::string_view(buf, static_cast<size_t>(n)))) return err;
    at += n;
  }
  return at;
}

Result<FileDigest> FileHashAndType(const std::string& path) {
  Result<OpenedContent> file = OpenContentAt(AT_FDCWD, path, path);
  if (!file) return file.error();
  return DigestOpenFile(file->fd.get(), path, {.size_at_open = file->size_at_open});
}

}  // namespace ork::transfer
