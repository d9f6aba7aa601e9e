#include "util/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/status_line.h"

namespace ork {

Result<size_t> FdWriter::Write(std::string_view data) {
  StatusLinePause pause(fd_, data);  // a status line on this terminal stays whole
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

const std::shared_ptr<Writer>& StdoutWriter() {
  static const std::shared_ptr<Writer> w = std::make_shared<FdWriter>(STDOUT_FILENO);
  return w;
}

const std::shared_ptr<Writer>& StderrWriter() {
  static const std::shared_ptr<Writer> w = std::make_shared<FdWriter>(STDERR_FILENO);
  return w;
}

Result<size_t> StringWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.append(data);
  return data.size();
}

std::string StringWriter::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

void StringWriter::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  buf_.clear();
}

Result<size_t> SyncWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  return inner_->Write(data);
}

}  // namespace ork
