// A local file as an upload reads it: opened once, then described (hash,
// size, media type) and sent from that one descriptor, so the bytes that
// were checked are the bytes that are sent, whatever happens to the name
// meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/file_status.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace ork::transfer {

class SourceFile {
 public:
  /// `path` as given, resolved by the system (never cleaned lexically).
  /// Errors: "Path (%s) does not exist!" when it names nothing, else the
  /// system's ("open PATH: ..."; FIFOs, devices and sockets: "not a regular
  /// file"). A folder opens; describing it fails with "Is a directory".
  static Result<SourceFile> Open(const std::string& path);
  /// `below` beneath the folder open at `dir_fd`; `shown` names the file in
  /// messages. Errors as for Open, with `shown`.
  static Result<SourceFile> OpenAt(int dir_fd, const std::string& below, std::string shown);

  int fd() const { return fd_.get(); }
  /// The size the file had when opened (-1 for a folder).
  int64_t size_at_open() const { return size_at_open_; }
  /// How messages name the file.
  const std::string& name() const { return name_; }
  /// The status it had when opened (all 0 for anything but a regular file).
  const FileStatus& status_at_open() const { return status_; }
  /// The hash cache's key for the file (HashCache::Key), or 0: its hash is
  /// then not recorded.
  uint64_t cache_key() const { return cache_key_; }
  void set_cache_key(uint64_t key) { cache_key_ = key; }

 private:
  SourceFile(UniqueFd fd, int64_t size_at_open, std::string name, const FileStatus& status)
      : fd_(std::move(fd)), size_at_open_(size_at_open), name_(std::move(name)), status_(status) {}
  UniqueFd fd_;
  int64_t size_at_open_;
  std::string name_;
  FileStatus status_;
  uint64_t cache_key_ = 0;
};

}  // namespace ork::transfer
