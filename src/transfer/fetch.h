// One entry's content fetched into a destination, for `entries download`
// and `entries pull` alike: what the destination holds is hashed, the
// resume decision taken (DecideResume) before the request and again on the
// answer's head, a range asked for when bytes are kept, the destination
// emptied when the answer is the whole content after all, and every answer
// bounded by the content's size. The bytes are written in blocks and hashed
// beside (HashingPipe), so the hash covers exactly what was written.
//
//   auto fetch = ContentFetch::Open(dest, local, name);   // hashes a partial file
//   ResumeAction action = fetch->Decide(status);          // fail, verify, fetch
//   if (fetches) fetch->Fetch(cli, params, *status, action, hooks);
//   fetch->Sum() == status->UploadHash; fetch->CheckSize(*status);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client.h"
#include "transfer/content_status.h"
#include "transfer/hash_writer.h"
#include "transfer/resume.h"
#include "util/error.h"
#include "util/transfer_progress.h"
#include "util/writer.h"

namespace ork::transfer {

/// What a fetch tells its caller while it runs; every member may be empty.
struct FetchHooks {
  /// Before a range request for the bytes from `offset` on.
  std::function<void(int64_t offset)> continuing;
  /// The answer is the whole content where a range was asked for: the
  /// destination has been emptied for it; `reason` says so.
  std::function<void(const std::string& reason)> started_over;
  /// Told of the bytes as they arrive (Moved), a transfer running meanwhile.
  TransferProgress* progress = nullptr;
};

class ContentFetch {
 public:
  /// `dest` receives the content: an output stream, or a FileWriter (which
  /// can be emptied); null for a file that SetDestination names later.
  /// `local` says what it holds: of a kPartial file the first `local.size`
  /// bytes are hashed now (fewer when it is shorter: those are what is
  /// kept). `name` names the destination in errors.
  static Result<ContentFetch> Open(std::shared_ptr<Writer> dest, LocalFileState local,
                                   std::string name);

  /// What the destination holds, as the decisions see it.
  const LocalFileState& local() const { return local_; }
  /// The step before the request (DecideResume over local()).
  ResumeAction Decide(const std::optional<ContentStatus>& status) const;
  /// Replaces the destination (a file replaced only once its content is known).
  void SetDestination(std::shared_ptr<Writer> dest) { sink_.Buffer = std::move(dest); }
  /// Empties the destination and starts the hash over: nothing is kept.
  Error StartOver();

  /// Carries out `action` (kFetch or kFetchFrom, as Decide(status) gave it)
  /// with the content request `params` (the range is added here): the
  /// answer is appended, or written from the start, or refused before any
  /// byte is written. Never more than the content's size arrives at the
  /// destination (nor more than a 206 announced); more fails with
  /// OverrunMessage, after the bytes within the bound were written. What
  /// arrived stays at the destination, also when the transfer broke off.
  Error Fetch(const api::NimbaraCli& cli, api::GetContentEnvParams params,
              const ContentStatus& status, const ResumeAction& action, const FetchHooks& hooks);

  /// After a Fetch: the bytes the destination holds must add up to the
  /// content's size, else "Error! The service sent %lld of the content's
  /// %lld bytes". Without a Fetch there is nothing to check.
  Error CheckSize(const ContentStatus& status) const;

  /// The MD5 of the bytes at the destination, kept and fetched.
  std::string Sum() const { return sink_.Sum(); }
  /// Bytes the last Fetch received (within the bound).
  int64_t received() const { return received_; }
  /// The last Fetch failed because the answer brought more than its bound.
  bool overran() const { return overran_; }
  /// Closes a file destination; an output stream stays open.
  Error Close();

 private:
  ContentFetch(HashWriter sink, LocalFileState local, std::string name)
      : sink_(std::move(sink)), local_(local), name_(std::move(name)) {}

  HashWriter sink_;
  LocalFileState local_;
  std::string name_;
  int64_t kept_ = 0;  // bytes of the destination before the answer's
  int64_t received_ = 0;
  bool fetched_ = false;
  bool overran_ = false;
};

}  // namespace ork::transfer
