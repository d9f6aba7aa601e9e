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
// either.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/local_files.h"
#include "transfer/path_index.h"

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

  /// Offers the keys of `files`, which must not change until the guard goes.
  [[nodiscard]] Published Publish(const std::vector<LocalFile>& files);
  /// The key of a published file equal to `path`, if any. Any thread.
  std::optional<std::string_view> Find(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  const std::vector<LocalFile>* files_ = nullptr;
  PathIndex index_;
};

}  // namespace ork::transfer
