/*
 * Writes, retypes, deletes, reads and lists the entries of a bucket through the service's client.
 * A write follows a fixed order: the file is digested, the entry is created or updated by its
 * path, the content goes to the signed URL of the answer, and the entry is polled until it is
 * complete. The last two steps fall away when the answer already holds the file's size and hash.
 * The listing functions fetch one page each and leave the walk over the pages to a pager, which
 * the Collect functions run to the end.
 */
#include "transfer/entry_ops.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "api/entry_page.h"
#include "api/errors.h"
#include "api/retry.h"
#include "transfer/file_digest.h"
#include "transfer/hash_cache.h"
#include "transfer/known_paths.h"
#include "transfer/sniff.h"
#include "util/collecting_pager.h"
#include "util/log.h"
#include "util/pagination.h"
#include "util/printf.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

constexpr const char* kOctetStream = "application/octet-stream";
constexpr int64_t kRemoteEntriesPageSize = 25;

// Lets the lookups below turn a 404, and no other failure, into an empty result.
bool IsNotFound(const Error& err) { return api::GetErrorStatusCode(err) == 404; }

const char* PastForm(EntryAction action) {
  return action == EntryAction::kUpdate ? "Updated" : "Added";
}

const char* Infinitive(EntryAction action) {
  return action == EntryAction::kUpdate ? "Update" : "Add";
}

// A size or hash missing on either side counts as a difference, so content is sent once more
// rather than assumed to be there. An entry that is not complete never matches, even with an equal
// size and hash.
bool Holds(bool complete, const std::optional<int64_t>& size,
           const std::optional<std::string>& hash, const api::Entry& file) {
  return complete && size && file.ContentSize && *size == *file.ContentSize && hash &&
         file.ContentHash && *hash == *file.ContentHash;
}

}  // namespace

// The upload and polling loops run while the attempt is at most the retry count, so 0 still gives
// one attempt, whereas a negative count would give none. -5 becomes 0 and 5000 becomes 1000.
int ClampRetry(int64_t retry) { return static_cast<int>(std::clamp<int64_t>(retry, 0, 1000)); }

// Formats the whole message first and hands it over in a single write. A failed write is ignored,
// so a message that cannot be shown does not fail the transfer it tells of.
void Session::Printf(const char* format, ...) const {
  if (!out) return;
  va_list args;
  va_start(args, format);
  std::string text = StringVPrintf(format, args);
  va_end(args);
  (void)out->Write(text);
}

ExistingEntry ExistingEntry::From(const api::Entry& e) {
  return ExistingEntry{e.Path.value_or(""), e.ContentHash, e.ContentSize,
                       e.Complete,          e.Entryid,     e.ContentType};
}

ExistingEntry ExistingEntry::From(const RemoteEntry& e) {
  // The type is copied into a string of its own; an entry without one keeps an empty optional,
  // which updateEntry takes as unknown.
  std::optional<std::string> type;
  if (auto t = e.Type()) type = std::string(*t);
  return ExistingEntry{std::string(e.Path()), e.Hash(),    e.Size(),
                       e.Complete(),          e.EntryId(), std::move(type)};
}

bool HoldsFile(const api::Entry& entry, const api::Entry& file) {
  return Holds(entry.Complete, entry.ContentSize, entry.ContentHash, file);
}

bool HoldsFile(const ExistingEntry& entry, const api::Entry& file) {
  return Holds(entry.complete, entry.size, entry.hash, file);
}

// Describes the file without asking the service. The result is both what a write sends and what
// the service's answer is later compared with.
Result<api::Entry> getEntryFromFile(const Session& s, const std::string& remote_path,
                                    const SourceFile& file) {
  // One pass over the file gives its hash, its size and its type.
  auto digest = [&] {
    // The phase lives only inside this lambda, so it ends with the digest and not with the
    // function.
    ProgressPhase hashing(s.progress, ProgressPhase::kHash);
    DigestOptions options{.size_at_open = file.size_at_open()};
    if (s.progress) options.hashed = [p = s.progress](int64_t n) { p->Hashed(n); };
    return DigestOpenFile(file.fd(), file.name(), options);
  }();
  if (!digest) return digest.error();
  // A file whose cache key is 0 is not recorded. For the others the hash is stored with the status
  // taken when the file was opened, not with one read after the hashing.
  if (s.hash_cache && file.cache_key() != 0) {
    s.hash_cache->Record(file.cache_key(), file.fd(), file.status_at_open(), digest->hash);
  }
  std::string content_type;
  if (digest->type) {
    content_type = ContentTypeFor(remote_path, std::move(*digest->type));
  } else {
    // An unknown type is only a warning: the write goes on with the general type.
    s.Printf(
        "WARNING: failed to determine content type of file (%s), will use "
        "'application/octet-stream'.\n",
        OneLine(file.name()).c_str());
    content_type = kOctetStream;
  }
  api::Entry e;
  e.Path = remote_path;
  e.ContentHash = std::move(digest->hash);
  e.ContentSize = digest->size;
  e.ContentType = std::move(content_type);
  return e;
}

// One digest fills two values: `create`, which is sent to the service, and `file`, which stays
// behind. createOrUpdateEntry moves the first into the request and still needs the second to judge
// the answer.
Result<EntryCreateFromFile> getEntryCreateFromFile(const Session& s, const std::string& remote_path,
                                                   const SourceFile& file) {
  auto described = getEntryFromFile(s, remote_path, file);
  if (!described) return described.error();
  EntryCreateFromFile out;
  out.create.ContentHash = described->ContentHash;
  out.create.ContentSize = described->ContentSize;
  out.create.ContentType = described->ContentType;
  // uploadContent sends to the URL in the service's answer, so the request has to ask for one.
  out.create.SignedURL = true;
  out.path = remote_path;
  out.file = std::move(*described);
  return out;
}

// Does not look whether the path is taken. The request is sent with UpdateIfExists, so an entry
// already there is updated, and the messages still say "Add".
Result<EntryOutcome> createEntry(const Session& s, const std::string& remote_path,
                                 const SourceFile& file, const EntryWrite& write) {
  auto create = getEntryCreateFromFile(s, remote_path, file);
  if (!create) return create.error();
  return createOrUpdateEntry(s, std::move(*create), EntryAction::kAdd, file, write);
}

// The file is hashed even in a dry run, as the comparison needs it. Equal content ends without a
// write of content: either the entry is skipped, with no request at all, or only its type is set.
// Different content goes on to createOrUpdateEntry.
Result<EntryOutcome> updateEntry(const Session& s, const ExistingEntry& existing,
                                 const std::string& remote_path, const SourceFile& file,
                                 const EntryWrite& write) {
  auto create = getEntryCreateFromFile(s, remote_path, file);
  if (!create) return create.error();
  if (HoldsFile(existing, create->file)) {
    const std::string& type = create->file.ContentType.value_or("");
    // An entry whose type is not known is left alone, since there is nothing to tell a difference
    // by.
    if (write.retype && existing.type && *existing.type != type) {
      return RetypeEntry(s, existing, type, write.dry_run);
    }
    s.Printf("Skipped updating entry (no change): %s\n", OneLine(existing.path).c_str());
    return EntryOutcome{std::nullopt, 0, /*unchanged=*/true};
  }
  return createOrUpdateEntry(s, std::move(*create), EntryAction::kUpdate, file, write);
}

// Changes the type by entry id and sends no hash or size. The outcome counts as unchanged and
// retyped at once, with 0 bytes, in a dry run too; there it holds no entry.
Result<EntryOutcome> RetypeEntry(const Session& s, const ExistingEntry& existing,
                                 const std::string& type, bool dry_run) {
  const std::string shown = OneLine(existing.path);
  if (dry_run) {
    s.Printf("Would Retype Entry: %s\n", shown.c_str());
    return EntryOutcome{std::nullopt, 0, /*unchanged=*/true, /*retyped=*/true};
  }
  api::EntryUpdate body;
  body.ContentType = type;
  api::UpdateEntryEnvParams params;
  params.WithEnvironmentid(s.environmentID)
      .WithBucketid(s.bucketId)
      .WithEntryid(existing.entryid)
      .WithEntry(std::move(body))
      .WithTimeout(TimeoutEntryCRUD);
  auto res = s.cli->Entries.UpdateEntryEnv(params);
  if (!res) return api::httpResponseError(res.error());
  api::Entry entry = std::move(res->Payload);
  // The content stays what it was: an answer that wants it sent again (an
  // entry no longer complete, or holding other bytes) is not a retype.
  if (!entry.Complete || entry.ContentHash != existing.hash) {
    return Error::New("Error! The service asked for new content when only the type was set");
  }
  s.Printf("Retyped Entry: %s\n", shown.c_str());
  return EntryOutcome{std::move(entry), 0, /*unchanged=*/true, /*retyped=*/true};
}

// Sends the write and uploads content only if the answer shows that the service lacks it. Whether
// to write at all has been decided by the caller.
Result<EntryOutcome> createOrUpdateEntry(const Session& s, EntryCreateFromFile create,
                                         EntryAction action, const SourceFile& file,
                                         const EntryWrite& write) {
  // This reference stays usable to the end, because only create.create is moved away below, not
  // create.path.
  const std::string& path = create.path;
  if (write.dry_run) {
    s.Printf("Would %s Entry: %s\n", Infinitive(action), OneLine(path).c_str());
    // Nothing was asked of the service, so the entry returned carries the path and no id, hash or
    // size.
    api::Entry placeholder;
    placeholder.Path = path;
    return EntryOutcome{std::move(placeholder), 0};
  }
  // Labels and metadata that were not given stay as they are in the request, instead of being set
  // to an empty value.
  if (write.labels) create.create.Labels = write.labels;
  if (write.metadata) create.create.Metadata = write.metadata;

  api::CreateOrUpdateEntryByPathEnvParams params;
  params.WithEnvironmentid(s.environmentID)
      .WithBucketid(s.bucketId)
      .WithPath(path)
      .WithEntry(std::move(create.create))
      .WithUpdateIfExists(true)
      .WithTimeout(TimeoutEntryCRUD);
  auto res = s.cli->Entries.CreateOrUpdateEntryByPathEnv(params);
  if (!res) return api::httpResponseError(res.error());
  api::Entry entry = std::move(res->Payload);
  // From here on the path is the one the service answered with, both in the messages and for
  // polling.
  const std::string entry_path = entry.Path.value_or("");
  const std::string shown = OneLine(entry_path);

  // The service already has these bytes, so there is nothing to send or wait for. An update then
  // counts as unchanged, but an add does not: the entry may be new although its content was known.
  if (HoldsFile(entry, create.file)) {
    if (action == EntryAction::kUpdate) {
      s.Printf("Skipped updating entry (no change): %s\n", shown.c_str());
    } else {
      s.Printf("%s Entry: %s\n", PastForm(action), shown.c_str());
      if (s.verbose) s.Printf("No bytes sent, file already uploaded\n");
    }
    return EntryOutcome{std::move(entry), 0, /*unchanged=*/action == EntryAction::kUpdate};
  }

  auto bytes = uploadContent(s, entry, file);
  if (!bytes) return bytes.error();
  // A finished upload is not yet a finished entry: success is reported only once the service says
  // that the entry is complete.
  if (Error err = waitForCompletion(s, entry_path)) return err;
  s.Printf("%s Entry: %s\n", PastForm(action), shown.c_str());
  if (s.verbose) s.Printf("Bytes uploaded: %lld\n", static_cast<long long>(*bytes));
  // This entry is the answer to the write, received before the content was sent.
  return EntryOutcome{std::move(entry), *bytes};
}

// Tries at most retry + 1 times: with a retry of 2 these are attempts 0, 1 and 2. The number
// returned is the size the entry states, or 0 without one, not a count of the bytes that passed
// through the progress callback.
Result<int64_t> uploadContent(const Session& s, const api::Entry& entry, const SourceFile& file) {
  const std::string url = entry.SignedURL.value_or("");
  const std::string type = entry.ContentType.value_or("");
  Error last;
  ProgressPhase uploading(s.progress, ProgressPhase::kTransfer);
  for (int attempt = 0; attempt <= s.retry; ++attempt) {
    // Counts this attempt alone, so a failure takes back exactly what it added: after 300 bytes
    // and an error, -300 brings the shown total to where the attempt began.
    int64_t sent = 0;
    ProgressFunc progress;
    if (s.progress) {
      // The callback refers to `sent`, so it must not be used beyond this turn of the loop.
      progress = [&](int64_t n) {
        sent += n;
        s.progress->Moved(n);
      };
    }
    last = s.Uploader().SignedUrlUploadRequest(file, url, type, s.upload_timeout, progress);
    if (!last) break;
    // `sent` can differ from 0 only if the callback was set, which needs s.progress, so the
    // pointer is not null here.
    if (sent != 0) s.progress->Moved(-sent);  // the progress shows what arrived
    // Why the storage refused this attempt (never its URL: the query is a credential).
    if (auto* answer = last.As<StorageAnswerError>()) LogLine(answer->Summary());
    s.Printf("Error uploading file %s. Retrying...\n", OneLine(file.name()).c_str());
    // After the last attempt there is nothing left to wait for.
    if (attempt < s.retry) {
      auto* answer = last.As<StorageAnswerError>();
      // An answer from the storage gives its status as the reason, and its retry-after text goes
      // along; a failure without an answer has only its own description.
      std::string reason = answer ? api::StatusText(answer->status()) : api::FailureReason(last);
      // Attempts are numbered from one here: after attempt 0 with a retry of 2 this passes 1 of 3.
      // When it returns false the loop ends early, and `last` still holds the error to report.
      if (!api::WaitBeforeNextAttempt(attempt + 1, s.retry + 1, reason,
                                      answer ? answer->retry_after() : "")) {
        break;
      }
    }
  }
  if (last) return api::httpResponseError(last, /*timeoutHint=*/true);
  return entry.ContentSize.value_or(0);
}

// Looks the entry up at most retry + 1 times, pausing for the poll interval after each look that
// does not find it complete. An entry not found yet is polled again like an unfinished one, while
// any other lookup error ends the wait at once.
Error waitForCompletion(const Session& s, const std::string& path) {
  for (int poll = 0; poll <= s.retry; ++poll) {
    auto entry = getEntryByPath(s, path, "", /*missing_is_error=*/false);
    if (!entry) return entry.error();
    if (*entry && (*entry)->Complete) return {};
    std::this_thread::sleep_for(s.poll_interval);
  }
  return Error::New("timed out waiting for " + OneLine(path));
}

// Has three results: the entry, an empty optional for a 404 when `missing_is_error` is false, or
// an error. Callers have to test the Result first and then the optional inside it. An empty
// version id is left out of the request.
Result<std::optional<api::Entry>> getEntryByPath(const Session& s, const std::string& path,
                                                 const std::string& version_id,
                                                 bool missing_is_error) {
  api::GetEntryByPathEnvParams params;
  params.WithEnvironmentid(s.environmentID).WithBucketid(s.bucketId).WithPath(path);
  if (!version_id.empty()) params.WithVersionid(version_id);
  auto res = s.cli->Entries.GetEntryByPathEnv(params);
  if (res) return std::optional<api::Entry>(std::move(res->Payload));
  if (!missing_is_error && IsNotFound(res.error())) return std::optional<api::Entry>();
  return api::httpResponseError(res.error());
}

// Goes by entry id where getEntryByPath goes by path, and treats a 404 and an empty version id the
// same way.
Result<std::optional<ContentStatus>> getContentStatus(const Session& s, const std::string& entry_id,
                                                      const std::string& version_id,
                                                      bool missing_is_error) {
  api::GetContentStatusEnvParams params;
  params.WithEnvironmentid(s.environmentID).WithBucketid(s.bucketId).WithEntryid(entry_id);
  if (!version_id.empty()) params.WithVersionid(version_id);
  auto res = s.cli->Content.GetContentStatusEnv(params);
  if (!res) {
    if (!missing_is_error && IsNotFound(res.error())) return std::optional<ContentStatus>();
    return api::httpResponseError(res.error());
  }
  return std::optional<ContentStatus>(
      ContentStatus{res->UploadLength, res->UploadOffset, res->UploadHash});
}

// The entry is deleted by its id; the path serves only the messages.
Error deleteEntry(const Session& s, const std::string& entry_id, const std::string& path,
                  DeleteOptions options) {
  if (options.dry_run) {
    s.Printf("Would Delete Entry: %s\n", OneLine(path).c_str());
    return {};
  }
  api::DeleteEntryEnvParams params;
  params.WithEnvironmentid(s.environmentID)
      .WithBucketid(s.bucketId)
      .WithEntryid(entry_id)
      .WithTimeout(TimeoutEntryCRUD);
  auto res = s.cli->Entries.DeleteEntryEnv(params);
  if (!res) return api::httpResponseError(res.error());
  s.Printf("Deleted Entry: %s\n", OneLine(path).c_str());
  return {};
}

// Fetches the one page that `paging` stands at and returns it with the information needed to go
// on.
Result<Page<api::Entry>> FetchEntriesPage(const api::NimbaraCli& cli,
                                          const std::string& environmentID,
                                          const std::string& bucketId, PaginationParams& paging) {
  api::GetEntriesEnvParams request;
  request.WithEnvironmentid(environmentID).WithBucketid(bucketId).WithTimeout(TimeoutEntryCRUD);
  paging.PaginateRequest(request);
  auto res = cli.Entries.GetEntriesEnv(request);
  if (!res) return api::httpResponseError(res.error());
  Page<api::Entry> page;
  page.items = std::move(res->Payload);
  // The id of the last entry is the cursor for the page that follows. An empty page has none, and
  // back() on it would be undefined.
  std::string cursor = page.items.empty() ? "" : page.items.back().Entryid;
  page.info =
      NewPageInfo(res->ContentRange, std::move(cursor), static_cast<int64_t>(page.items.size()));
  return page;
}

// Like FetchEntriesPage, but builds compact entries over `texts`. They come from the raw body when
// ReadEntryFacts can read it and otherwise from the decoded payload; both ways go through the same
// lambda, so the entries are alike.
Result<Page<RemoteEntry>> FetchRemoteListingPage(const api::NimbaraCli& cli,
                                                 const std::string& environmentID,
                                                 const std::string& bucketId,
                                                 PaginationParams& paging, TextArena& texts,
                                                 const KnownPaths* known, bool keep_types) {
  api::GetEntriesEnvParams request;
  request.WithEnvironmentid(environmentID).WithBucketid(bucketId).WithTimeout(TimeoutEntryCRUD);
  paging.PaginateRequest(request);
  // A path a walked file has already is pointed at, not copied.
  auto entry = [&texts, known, keep_types](
                   std::string_view path, std::string_view entryid, std::string_view versionid,
                   std::optional<std::string_view> hash, std::optional<int64_t> size, bool complete,
                   std::optional<std::string_view> type) {
    // When types are kept, the known paths are not consulted: the entry is built from the
    // listing's own path, and a missing type becomes an empty text.
    if (keep_types) {
      return RemoteEntry(texts, path, entryid, versionid, hash, size, complete, false,
                         type.value_or(""));
    }
    // The last argument says whether the path was found among the known ones; without a match the
    // listing's path is used.
    std::optional<std::string_view> kept = known ? known->Find(path) : std::nullopt;
    return RemoteEntry(texts, kept.value_or(path), entryid, versionid, hash, size, complete,
                       kept.has_value());
  };
  std::optional<std::vector<RemoteEntry>> read;
  auto res = cli.Entries.GetEntriesEnv(request, [&read, &entry](std::string_view body) {
    auto facts = api::ReadEntryFacts(body);
    // Unreadable facts leave `read` empty, which is what sends the code below to the payload.
    if (!facts) return false;
    // Starts with a new vector each time, so a second call for the same request would keep nothing
    // of an earlier body.
    read.emplace();
    read->reserve(facts->size());
    for (const api::EntryFacts& f : *facts) {
      read->push_back(entry(f.path.value_or(""), f.entryid, f.current_versionid, f.content_hash,
                            f.content_size, f.complete, f.content_type));
    }
    return true;
  });
  if (!res) return api::httpResponseError(res.error());
  Page<RemoteEntry> page;
  // Tests whether the body was read, not whether it had entries: a page read as empty is a valid
  // result and does not turn to the payload.
  if (read) {
    page.items = std::move(*read);
  } else {
    page.items.reserve(res->Payload.size());
    for (const api::Entry& e : res->Payload) {
      page.items.push_back(entry(e.Path.value_or(""), e.Entryid, e.CurrentVersionid, e.ContentHash,
                                 e.ContentSize, e.Complete, e.ContentType));
    }
  }
  std::string cursor = page.items.empty() ? "" : page.items.back().EntryId();
  page.info =
      NewPageInfo(res->ContentRange, std::move(cursor), static_cast<int64_t>(page.items.size()));
  return page;
}

// Every page is built over the same listing.texts, and the entries are returned in the same
// RemoteListing as those texts. Keep the two together when changing this.
Result<RemoteListing> CollectRemoteListing(const Session& s, const std::atomic<bool>* stop,
                                           const KnownPaths* known) {
  RemoteListing listing;
  CollectingPager<RemoteEntry> collector;
  collector.CreatePaginationParamsFunc = [](int64_t) { return internal::RemoteEntriesParams(); };
  collector.Fetch = [&s, stop, known,
                     &listing](PaginationParams& paging) -> Result<Page<RemoteEntry>> {
    // The flag is looked at before each page, so a request already under way is finished first.
    // Stopping is an error, and the pages read until then are not returned.
    if (stop && stop->load()) return Error::New("the listing was stopped");
    return FetchRemoteListingPage(*s.cli, s.environmentID, s.bucketId, paging, listing.texts, known,
                                  s.keep_types);
  };
  if (Error err = collector.Collect()) return err;
  listing.entries = std::move(collector.Rows);
  return listing;
}

// The entries of a release are converted one by one over listing.texts and returned together with
// it.
Result<RemoteListing> CollectReleaseListing(const Session& s, const std::string& release_id) {
  RemoteListing listing;
  auto entries = CollectReleaseEntries<RemoteEntry>(
      s, release_id,
      [&listing](api::Releaseentry&& e) { return RemoteEntry::FromRelease(listing.texts, e); });
  if (!entries) return entries.error();
  listing.entries = std::move(*entries);
  return listing;
}

Result<Page<api::Releaseentry>> FetchReleaseEntriesPage(const api::NimbaraCli& cli,
                                                        const std::string& environmentID,
                                                        const std::string& bucketId,
                                                        const std::string& release_id,
                                                        PaginationParams& paging) {
  api::GetReleaseEntriesEnvParams request;
  request.WithEnvironmentid(environmentID)
      .WithBucketid(bucketId)
      .WithReleaseid(release_id)
      .WithTimeout(TimeoutEntryCRUD);
  paging.PaginateRequest(request);
  auto res = cli.Releases.GetReleaseEntriesEnv(request);
  if (!res) return api::httpResponseError(res.error());
  Page<api::Releaseentry> page;
  page.items = std::move(res->Payload);
  // The cursor is empty because ReleaseEntriesParams pages without one, unlike the walk over a
  // bucket's entries.
  page.info = NewPageInfo(res->ContentRange, "", static_cast<int64_t>(page.items.size()));
  return page;
}

namespace internal {

// The walk continues from the cursor that the page functions take from their last entry, so those
// functions must go on setting it.
std::unique_ptr<PaginationParams> RemoteEntriesParams() {
  return NewSeekParams(kRemoteEntriesPageSize);
}

std::unique_ptr<PaginationParams> ReleaseEntriesParams() {
  return NewPagedParams(kRemoteEntriesPageSize);
}

}  // namespace internal

// The conversion only moves each entry on, so the caller gets them whole, unlike the compact ones
// of CollectRemoteListing.
Result<std::vector<api::Entry>> getRemoteEntries(const Session& s) {
  return CollectRemoteEntries<api::Entry>(s, [](api::Entry&& e) { return std::move(e); });
}

// Splits at commas and trims each piece. Empty pieces are kept: " a, ,b" gives "a", "" and "b",
// and "a," gives "a" and "". Only an empty text gives no labels at all.
std::vector<std::string> parseLabels(std::string_view text) {
  std::vector<std::string> labels;
  if (text.empty()) return labels;
  auto trim = [](std::string_view piece) {
    const char* ws = " \t\n\r\f\v";
    size_t b = piece.find_first_not_of(ws);
    if (b == std::string_view::npos) return std::string();
    size_t e = piece.find_last_not_of(ws);
    return std::string(piece.substr(b, e - b + 1));
  };
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // Without a further comma the count wraps to a very large number, and substr then stops at the
    // end of the text, which gives the last piece.
    labels.push_back(trim(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return labels;
}

Result<api::JsonValue> parseMetadata(std::string_view text) {
  if (text.empty() || text == "null") return api::JsonValue::String("null");
  auto value = api::JsonValue::Parse(text);
  // The parser's own reason is kept behind the prefix, so the user can see what is malformed.
  if (!value) return Error::New("Error parsing metadata: " + value.error().Text());
  return std::move(*value);
}

}  // namespace ork::transfer
