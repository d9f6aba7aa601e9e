#include "transfer/remote_entry.h"

#include <utility>

namespace ork::transfer {

RemoteEntry RemoteEntry::From(api::Entry&& e) {
  return RemoteEntry{e.Path.value_or(""),      std::move(e.Entryid), std::move(e.CurrentVersionid),
                     std::move(e.ContentHash), e.ContentSize,        e.Complete};
}

RemoteEntry RemoteEntry::From(const api::EntryFacts& e) {
  return RemoteEntry{std::string(e.path.value_or("")),
                     std::string(e.entryid),
                     std::string(e.current_versionid),
                     e.content_hash ? std::optional<std::string>(*e.content_hash) : std::nullopt,
                     e.content_size,
                     e.complete};
}

RemoteEntry RemoteEntry::FromRelease(api::Releaseentry&& e) {
  return RemoteEntry{e.Path.value_or(""),      std::move(e.Entryid), std::move(e.Versionid),
                     std::move(e.ContentHash), e.ContentSize,        e.Complete};
}

api::Entry RemoteEntry::ToEntry() const {
  api::Entry e;
  e.Path = path;
  e.Entryid = entryid;
  e.CurrentVersionid = versionid;
  e.ContentHash = hash;
  e.ContentSize = size;
  e.Complete = complete;
  return e;
}

}  // namespace ork::transfer
