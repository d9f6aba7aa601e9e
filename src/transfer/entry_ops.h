// The entry operations the commands share: one local file into one remote
// entry (describe, create or update by path, upload with retries, wait for
// completion), lookups by path, content status, deletion, the collection of
// a bucket's entries, and the parsing of labels and metadata options.
//
// They keep no state of their own: what a run shares is in the Session,
// which is read-only while work runs, so the sync's workers call them
// concurrently. Every message is one write to Session::out; paths and names
// in it are shown escaped (util/terminal_text).
//
// A local file comes to them opened (SourceFile): it is described and sent
// from that one descriptor. A remote path comes to them clean: the caller
// cleans it once (CleanRemotePath) and looks it up by the same text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "transfer/content_status.h"
#include "transfer/remote_entry.h"
#include "transfer/source_file.h"
#include "transfer/upload_client.h"
#include "util/collecting_pager.h"
#include "util/error.h"
#include "util/pagination.h"
#include "util/transfer_progress.h"
#include "util/writer.h"

namespace ork::transfer {

class HashCache;
class KnownPaths;

inline constexpr int DefaultRetry = 3;
/// A --retry value as a count of retries: 0 to 1000.
int ClampRetry(int64_t retry);
/// Limit of entry create, update, delete and list calls.
inline constexpr std::chrono::seconds TimeoutEntryCRUD{90};

/// What the entry operations of one run share.
struct Session {
  std::shared_ptr<const api::NimbaraCli> cli;
  std::string environmentID;
  std::string bucketId;
  std::shared_ptr<Writer> out;  ///< the command's output (one write per message)
  bool verbose = false;
  int retry = DefaultRetry;  ///< uploads and completion polls: retry + 1 each
  std::chrono::milliseconds poll_interval{500};
  /// Limit of each upload attempt (--timeout of copy and sync); zero: none.
  std::chrono::milliseconds upload_timeout{0};
  Client* uploader = nullptr;  ///< DefaultClient() when null
  /// Told of hashing, uploads and the bytes they send; optional.
  TransferProgress* progress = nullptr;
  /// Whether a listing keeps each entry's content type (sync --retype).
  bool keep_types = false;
  /// Where the hash of a file with a cache key is recorded; optional.
  HashCache* hash_cache = nullptr;

  void Printf(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Print(std::string_view text) const {
    if (out) (void)out->Write(text);
  }
  Client& Uploader() const { return uploader ? *uploader : DefaultClient(); }
};

/// An operation's entry (absent for deletes, and for an update that found
/// the entry holding the file before sending anything), the bytes it
/// uploaded, and whether the entry already held the file (nothing changed).
struct EntryOutcome {
  std::optional<api::Entry> entry;
  int64_t bytes = 0;
  bool unchanged = false;  ///< an update that found the entry holding the file already
  bool retyped = false;    ///< unchanged content whose entry was given the file's type
};

using Labels = std::optional<std::vector<std::string>>;

/// What a create or update sets besides the content, and whether it only
/// says what it would do.
struct EntryWrite {
  Labels labels;            ///< absent: not sent
  api::JsonValue metadata;  ///< empty: not sent
  bool dry_run = false;
  /// An update whose entry holds the file already but with another content
  /// type than the file's gets that type set (no upload): "Retyped Entry: %s".
  bool retype = false;
};

/// What a write does to the path: adds an entry, or updates the one there.
enum class EntryAction : uint8_t { kAdd, kUpdate };

/// What an update needs of the entry already at the path: whether it holds
/// the file already, and its path to name it by.
struct ExistingEntry {
  std::string path;
  std::optional<std::string> hash;
  std::optional<int64_t> size;
  bool complete = false;
  std::string entryid;
  std::optional<std::string> type;  ///< absent when not known

  static ExistingEntry From(const api::Entry& e);
  static ExistingEntry From(const RemoteEntry& e);
};

/// True when `entry` is complete and has the file's size and hash.
bool HoldsFile(const api::Entry& entry, const api::Entry& file);
bool HoldsFile(const ExistingEntry& entry, const api::Entry& file);

/// The entry `file` would become at `remote_path` (clean): its hash, size
/// (the bytes hashed) and media type.
Result<api::Entry> getEntryFromFile(const Session& s, const std::string& remote_path,
                                    const SourceFile& file);
struct EntryCreateFromFile {
  api::EntryCreateByPath create;
  api::Entry file;   ///< what getEntryFromFile saw
  std::string path;  ///< the remote path
};
Result<EntryCreateFromFile> getEntryCreateFromFile(const Session& s, const std::string& remote_path,
                                                   const SourceFile& file);

Result<EntryOutcome> createEntry(const Session& s, const std::string& remote_path,
                                 const SourceFile& file, const EntryWrite& write);
/// Updates the entry `existing` at `remote_path` with the file, unless it
/// holds the file already: then nothing is sent and the outcome is
/// unchanged, without an entry (the caller has the one it passed).
Result<EntryOutcome> updateEntry(const Session& s, const ExistingEntry& existing,
                                 const std::string& remote_path, const SourceFile& file,
                                 const EntryWrite& write);
/// Sets `type` on the entry `existing` (which holds the file already)
/// without sending content; under dry-run only says so.
Result<EntryOutcome> RetypeEntry(const Session& s, const ExistingEntry& existing,
                                 const std::string& type, bool dry_run);
Result<EntryOutcome> createOrUpdateEntry(const Session& s, EntryCreateFromFile create,
                                         EntryAction action, const SourceFile& file,
                                         const EntryWrite& write);
Result<int64_t> uploadContent(const Session& s, const api::Entry& entry, const SourceFile& file);
Error waitForCompletion(const Session& s, const std::string& path);

/// The entry at `path` (as given, not cleaned); with `missing_is_error` off a
/// missing entry gives an empty optional and no error.
Result<std::optional<api::Entry>> getEntryByPath(const Session& s, const std::string& path,
                                                 const std::string& version_id,
                                                 bool missing_is_error);

Result<std::optional<ContentStatus>> getContentStatus(const Session& s, const std::string& entry_id,
                                                      const std::string& version_id,
                                                      bool missing_is_error);

/// How a delete is made: with `dry_run` it is only said ("Would Delete Entry").
struct DeleteOptions {
  bool dry_run = false;
};

/// Deletes the entry `entry_id`, named by `path` in what it prints.
Error deleteEntry(const Session& s, const std::string& entry_id, const std::string& path,
                  DeleteOptions options);

/// Every entry of the bucket, in the service's order (cursor paging through
/// the collecting pager; never interactive).
Result<std::vector<api::Entry>> getRemoteEntries(const Session& s);

/// The same walk, keeping of each entry only what `convert` makes of it as
/// its page arrives (a bucket of 100,000 entries is far smaller that way).
template <class T>
Result<std::vector<T>> CollectRemoteEntries(const Session& s,
                                            const std::function<T(api::Entry&&)>& convert);

/// Every entry of the bucket as a sync, verify or pull keeps it. Each page
/// is read straight into that view where the fast reader is sure of it
/// (api/entry_page.h), else through the records: the result is the same.
/// With `stop`, once it is set no further page is asked for and the
/// collection ends with an error. With `known`, an entry whose path it
/// knows points at its text (see KnownPaths), unless `s.keep_types` keeps
/// each entry's content type beside its path.
Result<RemoteListing> CollectRemoteListing(const Session& s,
                                           const std::atomic<bool>* stop = nullptr,
                                           const KnownPaths* known = nullptr);
/// The entries of release `release_id` (at their versions) as the same view.
Result<RemoteListing> CollectReleaseListing(const Session& s, const std::string& release_id);

/// "" gives an empty list; otherwise the comma-separated pieces, trimmed.
std::vector<std::string> parseLabels(std::string_view text);
/// "" and "null" give the JSON string "null"; otherwise any JSON value, or
/// "Error parsing metadata: %s".
Result<api::JsonValue> parseMetadata(std::string_view text);

/// One page of the bucket's entries as `paging` describes it, under the
/// entry-list limit; a failure comes back translated for the user.
Result<Page<api::Entry>> FetchEntriesPage(const api::NimbaraCli& cli,
                                          const std::string& environmentID,
                                          const std::string& bucketId, PaginationParams& paging);

/// The same page, as CollectRemoteListing keeps it (its texts in `texts`).
Result<Page<RemoteEntry>> FetchRemoteListingPage(const api::NimbaraCli& cli,
                                                 const std::string& environmentID,
                                                 const std::string& bucketId,
                                                 PaginationParams& paging, TextArena& texts,
                                                 const KnownPaths* known = nullptr,
                                                 bool keep_types = false);

/// One numbered page of a release's entries.
Result<Page<api::Releaseentry>> FetchReleaseEntriesPage(const api::NimbaraCli& cli,
                                                        const std::string& environmentID,
                                                        const std::string& bucketId,
                                                        const std::string& release_id,
                                                        PaginationParams& paging);

/// Every entry of release `release_id` (its entries at their versions),
/// converted one page at a time.
template <class T>
Result<std::vector<T>> CollectReleaseEntries(const Session& s, const std::string& release_id,
                                             const std::function<T(api::Releaseentry&&)>& convert);

namespace internal {
std::unique_ptr<PaginationParams> RemoteEntriesParams();
std::unique_ptr<PaginationParams> ReleaseEntriesParams();
}  // namespace internal

template <class T>
Result<std::vector<T>> CollectRemoteEntries(const Session& s,
                                            const std::function<T(api::Entry&&)>& convert) {
  CollectingPager<T> collector;
  collector.CreatePaginationParamsFunc = [](int64_t) { return internal::RemoteEntriesParams(); };
  collector.Fetch = [&](PaginationParams& paging) -> Result<Page<T>> {
    auto page = FetchEntriesPage(*s.cli, s.environmentID, s.bucketId, paging);
    if (!page) return page.error();
    Page<T> out;
    out.info = std::move(page->info);
    out.items.reserve(page->items.size());
    for (api::Entry& e : page->items) out.items.push_back(convert(std::move(e)));
    return out;
  };
  if (Error err = collector.Collect()) return err;
  return std::move(collector.Rows);
}

template <class T>
Result<std::vector<T>> CollectReleaseEntries(const Session& s, const std::string& release_id,
                                             const std::function<T(api::Releaseentry&&)>& convert) {
  CollectingPager<T> collector;
  collector.CreatePaginationParamsFunc = [](int64_t) { return internal::ReleaseEntriesParams(); };
  collector.Fetch = [&](PaginationParams& paging) -> Result<Page<T>> {
    auto page = FetchReleaseEntriesPage(*s.cli, s.environmentID, s.bucketId, release_id, paging);
    if (!page) return page.error();
    Page<T> out;
    out.info = std::move(page->info);
    out.items.reserve(page->items.size());
    for (api::Releaseentry& e : page->items) out.items.push_back(convert(std::move(e)));
    return out;
  };
  if (Error err = collector.Collect()) return err;
  return std::move(collector.Rows);
}

}  // namespace ork::transfer
