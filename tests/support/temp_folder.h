// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done.
//
//   ork::testing::TempFolder dir;
//   std::string file = dir.Write("sub/a.txt", "hello");   // parents made on the way
//   std::string sub = dir.MakeFolder("empty");
//   EXPECT_EQ(dir.Read("sub/a.txt"), "hello");
#pragma once

#include <string>
#include <string_view>

namespace ork::testing {

class TempFolder {
 public:
  /// Makes "<tmp>/ork-<tag>-XXXXXX" (TMPDIR honoured); its path is canonical.
  /// Throws when no folder can be made, which fails the test.
  explicit TempFolder(std::string_view tag = "test");
  /// Removes the folder and its contents, including folders a test locked.
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  /// The path of `rel` below the folder.
  std::string operator/(std::string_view rel) const;

  /// Writes `content` to the file at `rel` (replacing it, mode 0644), making
  /// missing parent folders; returns its path. A failure fails the test.
  std::string Write(std::string_view rel, std::string_view content) const;
  /// Makes the folder `rel` (and its parents); returns its path.
  std::string MakeFolder(std::string_view rel) const;
  /// The content of the file at `rel`; empty when it cannot be read.
  std::string Read(std::string_view rel) const;

 private:
  std::string path_;
};

/// The content of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::string& path);
/// True when something is at `path`: a file, a folder, or a link (also one
/// to nowhere, which is not followed).
bool PathExists(const std::string& path);
/// Writes `content` to the file at `path` (replacing it, mode 0644), making
/// missing parent folders. A failure fails the test.
void WriteFile(const std::string& path, std::string_view content);

}  // namespace ork::testing
