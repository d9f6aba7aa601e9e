// The walked files' keys, offered to a listing that runs meanwhile: an
// entry whose path a walked file has already points at that file's key
// instead of keeping a copy of its own. A sync of a million files then
// keeps each path once, not twice.
//
//   KnownPaths known;                       // before the listing starts
//   ... the listing calls known.Find(path) for each entry ...
//   auto published = known.Publish(tree.files);  // once the walk is over
//
// Publish hands back a guard: until it goes, Find may answer with views of
// the files' keys, so it must go before the files do (declare it after
// them). Listing entries that point at keys must not outlive the files
// either. Whoever publishes may also ask to be told of each entry the
// listing finds at a walked file's path (Matched), as it is read.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/local_files.h"
#include "transfer/path_index.h"
#include "transfer/remote_entry.h"

namespace ork::transfer {

class KnownPaths {
 public:
  class Published {
   public:
    explicit Published(KnownPaths* known) : known_(known) {}
    Published(Published&& other) noexcept : known_(std::exchange(other.known_, nullptr)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;
    Published& operator=(Published&&) = delete;
    ~Published() { Withdraw(); }
    /// Find answers nothing from now on, and the index is given back.
    void Withdraw();

   private:
    KnownPaths* known_;
  };

  KnownPaths() = default;
  KnownPaths(const KnownPaths&) = delete;
  KnownPaths& operator=(const KnownPaths&) = delete;

  /// Called with a walked file's position and the entry listed at its path.
  using OnMatch = std::function<void(size_t file, const RemoteEntry& entry)>;

  /// Offers the keys of `files`, which must not change until the guard goes;
  /// `on_match` (when given) is told of the entries found at their paths.
  [[nodiscard]] Published Publish(const std::vector<LocalFile>& files, OnMatch on_match = nullptr);

  struct Known {
    std::string_view key;  ///< the file's key, kept by the walk
    size_t file;           ///< the file's position in the walk
  };
  /// The published file whose key equals `path`, if any. Any thread.
  std::optional<Known> Find(std::string_view path) const;
  /// Tells the publisher of `entry`, listed at the path of `file` (a
  /// position Find gave), unless the offer was withdrawn since.
  void Matched(size_t file, const RemoteEntry& entry) const;

 private:
  mutable std::mutex mu_;
  const std::vector<LocalFile>* files_ = nullptr;
  PathIndex index_;
  OnMatch on_match_;
};

}  // namespace ork::transfer
