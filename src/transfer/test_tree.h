// Small file trees in a temporary folder for the transfer tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ork::transfer::testing {

class TempTree {
 public:
  TempTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ork-transfer-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = std::filesystem::canonical(pattern).string();
  }
  ~TempTree() {
    if (path_.empty()) return;
    // Folders a test locked must be opened again before they can go.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
    std::filesystem::remove_all(path_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  /// Makes each item below the folder: "dir/" a folder, "name -> target" a
  /// symbolic link, anything else a file holding its own relative path.
  /// Missing parent folders are made on the way.
  void Add(const std::vector<std::string>& items) const {
    for (const std::string& item : items) {
      const size_t arrow = item.find(" -> ");
      const std::string rel = arrow == std::string::npos ? item : item.substr(0, arrow);
      const std::filesystem::path full = *this / rel;
      std::filesystem::create_directories(full.parent_path());
      if (arrow != std::string::npos) {
        std::filesystem::create_symlink(item.substr(arrow + 4), full);
      } else if (rel.ends_with('/')) {
        std::filesystem::create_directories(full);
      } else {
        Write(rel, rel);
      }
    }
  }

  /// Writes `content` to the file at `rel` (replacing it).
  std::string Write(std::string_view rel, std::string_view content) const {
    const std::string full = *this / rel;
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return full;
    for (size_t done = 0; done < content.size();) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    return full;
  }

 private:
  std::string path_;
};

}  // namespace ork::transfer::testing
