/*
 * Creates a uniquely named folder, resolves paths below it and deletes it on destruction. The
 * member functions build a full path with operator/ and leave file access to the free functions,
 * which take any path. Setup failure throws, write failures are recorded as test failures, and
 * cleanup errors are ignored.
 */
#include "support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "util/fd_io.h"

namespace ork::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view tag) {
  std::string pattern =
      (fs::temp_directory_path() / ("ork-" + std::string(tag) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = fs::canonical(pattern).string();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Folders a test locked must be opened again before their contents can go.
  ::chmod(path_.c_str(), 0755);
  // The error_code overloads keep the destructor from throwing.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so this chmod comes in time to open
    // it. Links are skipped because chmod follows them and could change a folder outside this one.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
}

// Plain concatenation, unlike fs::path's operator/: a `rel` of "/a" stays below the folder.
std::string TempFolder::operator/(std::string_view rel) const {
  return path_ + "/" + std::string(rel);
}

std::string TempFolder::Write(std::string_view rel, std::string_view content) const {
  std::string full = *this / rel;
  WriteFile(full, content);
  return full;
}

std::string TempFolder::MakeFolder(std::string_view rel) const {
  const std::string full = *this / rel;
  std::error_code ec;
  fs::create_directories(full, ec);
  if (ec) ADD_FAILURE() << "mkdir " << full << ": " << ec.message();
  return full;
}

std::string TempFolder::Read(std::string_view rel) const { return ReadFile(*this / rel); }

void WriteFile(const std::string& path, std::string_view content) {
  std::error_code ec;
  // `ec` goes unchecked because a missing parent makes the open below fail and report it.
  fs::create_directories(fs::path(path).parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
    return;
  }
  if (const int e = WriteAll(fd, content))
    ADD_FAILURE() << "write " << path << ": " << std::strerror(e);
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  // A failed open yields an empty string, the same result as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace ork::testing
