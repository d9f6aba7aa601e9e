#include "transfer/hash_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ork::transfer {

Result<int64_t> HashWriter::Write(std::string_view data) {
  if (Hasher) {
    if (Error err = Hasher->Update(data)) return err;
  }
  if (!Buffer) return static_cast<int64_t>(data.size());
  Result<size_t> n = Buffer->Write(data);
  if (!n) return n.error();
  return static_cast<int64_t>(*n);
}

std::string HashWriter::Sum() const { return Hasher ? Hasher->HexSum() : std::string(); }

Error HashWriter::UnmarshalText(std::string_view data) { return Write(data).error(); }

void HashWriter::CloseQuietly() {
  if (auto* file = dynamic_cast<FileWriter*>(Buffer.get())) (void)file->Close();
}

Result<size_t> FileWriter::Write(std::string_view data) {
  if (fd_ < 0) return Error::New("write: file already closed");
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::New(std::string("write: ") + std::strerror(errno));
    if (n == 0) return Error::New("write: short write");
    done += static_cast<size_t>(n);
  }
  return done;
}

Error FileWriter::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close() is interrupted, so it is
  // never retried; EINTR is not a failure of the data already written.
  if (::close(fd) != 0 && errno != EINTR) {
    return Error::New(std::string("close: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace ork::transfer
