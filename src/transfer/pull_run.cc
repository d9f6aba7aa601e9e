#include "transfer/pull_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "api/retry.h"
#include "transfer/beneath.h"
#include "transfer/fetch.h"
#include "transfer/file_claims.h"
#include "transfer/file_digest.h"
#include "transfer/pull_guard.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// The hidden file a fetch streams into, in the target's folder.
std::string TempName(const RemoteEntry& e) {
  return ".ork-pull-" + e.EntryId() + "-" + e.VersionId() + ".part";
}

enum class Done {
  kDownloaded,  // a new file
  kReplaced,    // a local file replaced
  kSkipped,
  kDeleted,
  kWouldDownload,
  kWouldReplace,
  kWouldDelete,
};

// A dry run's plan row for what a job gave: a fetch that fails (a local
// file the pull may not replace, refused before any byte) is "refuse".
std::string_view RowAction(const Result<Done>& done) {
  if (!done) return "refuse";
  switch (*done) {
    case Done::kDownloaded:
    case Done::kWouldDownload:
      return "download";
    case Done::kReplaced:
    case Done::kWouldReplace:
      return "replace";
    case Done::kDeleted:
    case Done::kWouldDelete:
      return "delete";
    case Done::kSkipped:
      break;
  }
  return {};
}

class PullRun {
 public:
  PullRun(const Session& session, int root, const std::vector<RemoteEntry>& remote,
          const std::vector<LocalFile>& local, const std::vector<PullJob>& jobs, PullRecord& record,
          TransferProgress& progress, const PullRunOptions& options)
      : session_(session),
        root_(root),
        remote_(remote),
        local_(local),
        jobs_(jobs),
        record_(record),
        progress_(progress),
        options_(options),
        claims_(remote.size()) {}

  // The path a job names its file by.
  std::string Path(size_t i) const {
    const PullJob& job = jobs_[i];
    return std::string(job.action == JobAction::kFetch ? remote_[job.remote].Path()
                                                       : local_[job.local].Local());
  }

  Result<Done> Run(size_t i) {
    const PullJob& job = jobs_[i];
    const bool fetch = job.action == JobAction::kFetch;
    const std::string path = Path(i);
    if (fetch) progress_.Started(path, remote_[job.remote].Size().value_or(-1));
    Result<Done> done = fetch ? Fetch(job.remote) : Delete(path);
    progress_.FileDone(fetch ? remote_[job.remote].Size().value_or(0) : 0);
    return done;
  }

  int64_t bytes() const { return bytes_.load(); }
  /// The folders a fetch opened (by the entries' own path texts); read once
  /// every worker has been joined.
  const std::set<std::string_view>& folders() const { return folders_; }

 private:
  // Only a file that is the pull's own goes (or any, with --force).
  Result<Done> Delete(const std::string& path) {
    if (Error err = DeleteIfOwn(root_, path, record_, options_.force, options_.dry_run)) {
      return err;
    }
    if (options_.dry_run) {
      session_.Print("Would Delete " + OneLine(path) + "\n");
      return Done::kWouldDelete;
    }
    session_.Print("Deleted " + OneLine(path) + "\n");
    return Done::kDeleted;
  }

  Result<Done> Fetch(size_t pos) {
    const RemoteEntry& e = remote_[pos];
    const std::string path(e.Path());
    // Most files of a pull that changes little are there already: one look
    // at the whole path below the root settles those. A file that is not
    // the pull's own is refused here, before any byte is fetched.
    auto target = LookAtTarget(root_, e, record_, options_.force,
                               {options_.hash_cache, options_.vouches, pos, options_.root_path});
    if (!target) return target.error();
    if (target->kind == PullTarget::Kind::kIdentical) {
      if (Error err = Claim(target->status, pos)) return err;
      // Found identical: the pull's own from now on.
      if (Error err = record_.Placed(path, target->status, target->hash)) return err;
      session_.Print("Skipped (no change): " + OneLine(path) + "\n");
      return Done::kSkipped;
    }
    const bool replace = target->kind == PullTarget::Kind::kReplace;
    const auto [folder, name_view] = SplitLast(path);
    const std::string name(name_view);
    OpenResult dir;
    if (root_ >= 0) dir = OpenFolderBeneath(root_, folder, /*create=*/!options_.dry_run);
    if (!dir.ok() && !(options_.dry_run && (root_ < 0 || dir.err == ENOENT))) {
      return FileError("open", std::string(folder), dir.err);
    }
    if (options_.dry_run) {
      session_.Print((replace ? "Would Replace " : "Would Download ") + OneLine(path) + "\n");
      return replace ? Done::kWouldReplace : Done::kWouldDownload;
    }
    {
      std::lock_guard<std::mutex> lock(folders_mu_);
      folders_.insert(e.Path().substr(0, folder.size()));
    }
    const std::string temp = TempName(e);
    Error err;
    for (int attempt = 0; attempt <= options_.retry; ++attempt) {
      err = FetchInto(dir.fd.get(), temp, e);
      if (!err) break;
      if (options_.verbose && attempt < options_.retry) {
        LogLine(OneLine(path) + ": " + err.Text() + "; retrying");
      }
      // With retries that back off, the next attempt (which goes on from
      // the bytes kept) waits first.
      if (attempt < options_.retry && !api::WaitBeforeNextAttempt(attempt + 1, options_.retry + 1,
                                                                  api::FailureReason(err), "")) {
        break;
      }
    }
    if (err) return err;
    if (Error placed = Place(dir.fd.get(), temp, name, pos, *target)) return placed;
    session_.Print("Downloaded " + OneLine(path) + "\n");
    return replace ? Done::kReplaced : Done::kDownloaded;
  }

  // Records that this run put (or kept) entry `pos` at that local file: a
  // second entry that lands on the same file fails when the file system
  // merged the two names (two hard links of one file are two names).
  // Called with claims_mu_ held, or takes it.
  Error ClaimLocked(const FileStatus& st, size_t pos) {
    auto holder = claims_.Claim(static_cast<dev_t>(st.dev), static_cast<ino_t>(st.ino), pos);
    if (holder && Merged(*holder, pos)) return MeetError(*holder, pos);
    return {};
  }
  // The same for a file this run kept as it was (its status taken already).
  Error Claim(const FileStatus& st, size_t pos) {
    std::lock_guard<std::mutex> lock(claims_mu_);
    return ClaimLocked(st, pos);
  }
  bool Merged(size_t a, size_t b) const {
    return NamesMerged(root_, remote_[a].Path(), remote_[b].Path());
  }
  Error MeetError(size_t first, size_t second) const {
    return Error::New("Error! " + OneLine(remote_[first].Path()) + " and " +
                      OneLine(remote_[second].Path()) + " would meet on one local file");
  }

  // Renames the verified temporary file over the target, after writing
  // the intent to the record. A target found absent is given its name by a
  // rename that never replaces: what appeared meanwhile is not the pull's
  // own (two entries the file system maps to one name meet there). A
  // target found present must be as it was when looked at. The temporary
  // file of a rename that fails is removed at once.
  Error Place(int dir, const std::string& temp, const std::string& name, size_t pos,
              const PullTarget& target) {
    const std::string path(remote_[pos].Path());
    const std::string hash = remote_[pos].Hash().value_or("");
    auto drop = [&](Error err) {
      ::unlinkat(dir, temp.c_str(), 0);
      return err;
    };
    struct stat ts {};
    if (::fstatat(dir, temp.c_str(), &ts, AT_SYMLINK_NOFOLLOW) != 0) {
      return drop(FileError("stat", temp, errno));
    }
    FileStatus intent = FileStatus::Of(ts);
    intent.ctime_ns = 0;  // the rename changes it
    std::lock_guard<std::mutex> lock(claims_mu_);
    auto met = [&](const struct stat& st) -> std::optional<size_t> {
      auto holder = claims_.Holder(st.st_dev, st.st_ino);
      if (holder && *holder != pos && Merged(*holder, pos)) return holder;
      return std::nullopt;
    };
    struct stat st {};
    const bool absent = target.kind == PullTarget::Kind::kAbsent;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (auto holder = met(st)) return drop(MeetError(*holder, pos));
      if (absent && !options_.force) return drop(Error::New(kNotPlacedReplaceText));
    }
    if (Error err = RecheckTarget(dir, name, target, record_, path, options_.force)) {
      return drop(err);
    }
    if (Error err = record_.Intent(path, intent, hash)) return drop(err);
    const int err = RenameInFolder(dir, temp, name, /*no_replace=*/absent && !options_.force);
    if (err == EEXIST && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (auto holder = met(st)) return drop(MeetError(*holder, pos));
      return drop(Error::New(kNotPlacedReplaceText));
    }
    if (err != 0) return drop(FileError("rename", path, err));
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return FileError("stat", path, errno);
    }
    const FileStatus placed = FileStatus::Of(st);
    if (Error e = ClaimLocked(placed, pos)) return e;
    if (placed.ino != intent.ino || placed.dev != intent.dev) return {};  // replaced meanwhile
    return record_.Placed(path, placed, hash);
  }

  // Fetches the entry's content into the temporary file `temp` in `dir`,
  // from where an earlier attempt left it, and checks the whole file's hash
  // and size. What arrived stays in the file on a failed transfer (the next
  // attempt or run resumes it); content that fails a check, or an answer
  // longer than the content, is removed.
  Error FetchInto(int dir, const std::string& temp, const RemoteEntry& e) {
    // Only a file plainly this program's own is resumed: a link planted
    // at the name is never written through.
    TempFile t = OpenTempFile(dir, temp, O_RDWR | O_APPEND, 0666);
    if (!t.ok()) {
      return Error::New("Error! cannot create the temporary file " + OneLine(temp) + ": " +
                        std::strerror(t.err));
    }
    struct stat st {};
    if (::fstat(t.fd.get(), &st) != 0) return FileError("stat", temp, errno);
    if (!S_ISREG(st.st_mode)) return Error::New("open " + OneLine(temp) + ": not a regular file");
    const ContentStatus status{*e.Size(), *e.Size(), *e.Hash()};
    // More than the content is no start to resume from.
    const bool too_long = st.st_size > status.UploadLength;
    auto fetch = ContentFetch::Open(
        std::make_shared<FileWriter>(t.fd.Release()),
        LocalFileState{LocalFileState::Kind::kPartial, too_long ? 0 : st.st_size, /*resume=*/true},
        temp);
    if (!fetch) return fetch.error();
    if (too_long) {
      if (Error err = fetch->StartOver()) return err;
    }
    ResumeAction action = fetch->Decide(status);
    if (action.step == ResumeStep::kVerify && !e.HashIs(fetch->Sum()) && status.UploadLength > 0) {
      // A whole file left behind that is not the content: fetch it again.
      if (Error err = fetch->StartOver()) return err;
      action = fetch->Decide(status);
    }
    if (action.step == ResumeStep::kFail) return Error::New(action.reason);
    auto discard = [&](Error err) {
      ::unlinkat(dir, temp.c_str(), 0);
      return err;
    };
    if (action.step == ResumeStep::kFetch || action.step == ResumeStep::kFetchFrom) {
      FetchHooks hooks;
      hooks.progress = &progress_;
      Error err = fetch->Fetch(*session_.cli, ContentParams(e), status, action, hooks);
      bytes_ += fetch->received();
      if (err) return fetch->overran() ? discard(err) : err;
    }
    if (!e.HashIs(fetch->Sum())) {
      return discard(Error::New("Error! downloaded file did not match expected hash"));
    }
    if (Error err = fetch->CheckSize(status)) return discard(err);
    return fetch->Close();
  }

  api::GetContentEnvParams ContentParams(const RemoteEntry& e) const {
    api::GetContentEnvParams params;
    params.WithEnvironmentid(session_.environmentID)
        .WithBucketid(session_.bucketId)
        .WithEntryid(e.EntryId())
        .WithVersionid(e.VersionId());
    params.WithTimeout(options_.timeout);
    return params;
  }

 private:
  const Session& session_;
  const int root_;  // -1 in a dry run into a folder that does not exist
  const std::vector<RemoteEntry>& remote_;
  const std::vector<LocalFile>& local_;
  const std::vector<PullJob>& jobs_;
  PullRecord& record_;
  TransferProgress& progress_;
  const PullRunOptions& options_;
  std::atomic<int64_t> bytes_{0};  // received by every fetch
  std::mutex claims_mu_;
  FileClaims claims_;  ///< by listing position
  std::mutex folders_mu_;
  std::set<std::string_view> folders_;
};

// Removes, from each folder a fetch opened, the temporary files of versions
// no longer listed.
void RemoveStaleTemps(int root, const std::vector<RemoteEntry>& remote,
                      const std::set<std::string_view>& folders) {
  if (folders.empty()) return;
  std::unordered_set<std::string> listed;
  for (const RemoteEntry& e : remote) {
    if (!IsSafeId(e.EntryId()) || !IsSafeId(e.VersionId())) continue;
    if (folders.contains(SplitLast(e.Path()).first)) listed.insert(TempName(e));
  }
  for (std::string_view folder : folders) {
    OpenResult dir = OpenFolderBeneath(root, folder, /*create=*/false);
    if (!dir.ok()) continue;
    RemoveStaleTempFiles(dir.fd.get(),
                         [&](std::string_view name) { return listed.contains(std::string(name)); });
  }
}

}  // namespace

// The folder, made when missing (not in a dry run), and opened.
Result<UniqueFd> OpenPullFolder(const std::string& dir, bool dry_run) {
  if (dir.empty()) return Error::New("No directory specified!");
  if (!dry_run) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
      return Error::New("Error! Cannot make the folder " + OneLine(dir) + ": " + ec.message());
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (dry_run && errno == ENOENT) return UniqueFd();
    return Error::New("Path (" + OneLine(dir) + ") does not exist, or is not a directory!");
  }
  return fd;
}

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

PullOutcome RunPull(const Session& session, int root, const std::vector<RemoteEntry>& remote,
                    const std::vector<LocalFile>& local, const PullPlan& plan, PullRecord& record,
                    TransferProgress& progress, const PullRunOptions& options) {
  PullRun run(session, root, remote, local, plan.jobs, record, progress, options);
  std::vector<Error> failed;
  for (const PullFailure& f : plan.failures) failed.push_back(Error::New(f.message));
  PullOutcome out;
  std::vector<std::string> deleted;
  out.errors = RunJobs(
      JobRound{plan.jobs.size(), plan.FirstDelete(), options.workers}, std::move(failed),
      [&run](size_t i) { return run.Run(i); }, [&run](size_t i) { return run.Path(i); },
      [&](size_t i, const Result<Done>& done) {
        if (options.rows) options.rows->Decided(i, RowAction(done), run.Path(i));
        if (!done) return;
        switch (*done) {
          case Done::kDownloaded:
          case Done::kWouldDownload:
            ++out.downloaded;
            break;
          case Done::kReplaced:
          case Done::kWouldReplace:
            ++out.replaced;
            break;
          case Done::kSkipped:
            ++out.skipped;
            break;
          case Done::kDeleted:
            deleted.push_back(run.Path(i));
            [[fallthrough]];
          case Done::kWouldDelete:
            ++out.deleted;
            break;
        }
      });
  // Folders the deletions emptied, deepest first; the folder itself stays.
  std::set<std::string, std::greater<>> emptied;
  for (const std::string& path : deleted) {
    auto [folder, name] = SplitLast(path);
    if (!folder.empty()) emptied.emplace(folder);
  }
  for (const std::string& folder : emptied) RemoveEmptyFoldersBeneath(root, folder);
  // What was placed is recorded whatever else failed.
  if (Error err = record.Finish()) out.errors.push_back(std::move(err));
  if (out.errors.empty() && !options.dry_run) RemoveStaleTemps(root, remote, run.folders());
  out.bytes = run.bytes();
  return out;
}

}  // namespace ork::transfer
