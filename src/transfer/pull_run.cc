#include "transfer/pull_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "transfer/beneath.h"
#include "transfer/fetch.h"
#include "transfer/file_claims.h"
#include "transfer/file_digest.h"
#include "util/fd_io.h"
#include "util/log.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// The hidden file a fetch streams into, in the target's folder.
std::string TempName(const RemoteEntry& e) {
  return ".ork-pull-" + e.EntryId() + "-" + e.VersionId() + ".part";
}

enum class Done { kDownloaded, kSkipped, kWould, kDeleted };

class PullRun {
 public:
  PullRun(const Session& session, int root, const std::vector<RemoteEntry>& remote,
          const std::vector<LocalFile>& local, const std::vector<PullJob>& jobs,
          TransferProgress& progress, const PullRunOptions& options)
      : session_(session),
        root_(root),
        remote_(remote),
        local_(local),
        jobs_(jobs),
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

 private:
  Result<Done> Delete(const std::string& path) {
    if (options_.dry_run) {
      session_.Print("Would Delete " + OneLine(path) + "\n");
      return Done::kWould;
    }
    if (int err = RemoveBeneath(root_, path); err != 0 && err != ENOENT) {
      return FileError("remove", path, err);
    }
    session_.Print("Deleted " + OneLine(path) + "\n");
    return Done::kDeleted;
  }

  Result<Done> Fetch(size_t pos) {
    const RemoteEntry& e = remote_[pos];
    const std::string path(e.Path());
    // Most files of a pull that changes little are there already: one look
    // at the whole path below the root settles those.
    if (root_ >= 0) {
      struct stat st {};
      auto same = SameContent(OpenBeneath(root_, path, O_RDONLY | O_NONBLOCK), e, path, st);
      if (!same) return same.error();
      if (*same) {
        if (Error err = Claim(st, pos)) return err;
        session_.Print("Skipped (no change): " + OneLine(path) + "\n");
        return Done::kSkipped;
      }
    }
    const auto [folder, name_view] = SplitLast(path);
    const std::string name(name_view);
    OpenResult dir;
    if (root_ >= 0) dir = OpenFolderBeneath(root_, folder, /*create=*/!options_.dry_run);
    if (!dir.ok() && !(options_.dry_run && (root_ < 0 || dir.err == ENOENT))) {
      return FileError("open", std::string(folder), dir.err);
    }
    if (options_.dry_run) {
      session_.Print("Would Download " + OneLine(path) + "\n");
      return Done::kWould;
    }
    const std::string temp = TempName(e);
    Error err;
    for (int attempt = 0; attempt <= options_.retry; ++attempt) {
      err = FetchInto(dir.fd.get(), temp, e);
      if (!err) break;
      if (options_.verbose && attempt < options_.retry) {
        LogLine(OneLine(path) + ": " + err.Text() + "; retrying");
      }
    }
    if (err) return err;
    if (Error placed = Place(dir.fd.get(), temp, name, pos)) return placed;
    session_.Print("Downloaded " + OneLine(path) + "\n");
    return Done::kDownloaded;
  }

  // True when the file opened (`f`, opened without following links) is a
  // regular file with the entry's size and hash; `st` is then its status.
  // A link, a folder or nothing at the name is never the same; `path`
  // names the file in errors.
  Result<bool> SameContent(OpenResult f, const RemoteEntry& e, const std::string& path,
                           struct stat& st) {
    if (!f.ok()) return false;
    if (::fstat(f.fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != *e.Size()) {
      return false;
    }
    auto digest =
        DigestOpenFile(f.fd.get(), path, {.size_at_open = st.st_size, .sniff_type = false});
    if (!digest) return digest.error();
    return e.HashIs(digest->hash);
  }

  // Records that this run put (or kept) entry `pos` at that local file: a
  // second entry that lands on the same file (names the file system merges)
  // fails. Called with claims_mu_ held, or takes it.
  Error ClaimLocked(int dir, const std::string& name, size_t pos) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return FileError("stat", std::string(remote_[pos].Path()), errno);
    }
    return ClaimLocked(st, pos);
  }
  Error ClaimLocked(const struct stat& st, size_t pos) {
    if (auto holder = claims_.Claim(st.st_dev, st.st_ino, pos)) return MeetError(*holder, pos);
    return {};
  }
  // The same for a file this run kept as it was (its status taken already).
  Error Claim(const struct stat& st, size_t pos) {
    std::lock_guard<std::mutex> lock(claims_mu_);
    return ClaimLocked(st, pos);
  }
  Error MeetError(size_t first, size_t second) const {
    return Error::New("Error! " + OneLine(remote_[first].Path()) + " and " +
                      OneLine(remote_[second].Path()) + " would meet on one local file");
  }

  // Renames the verified temporary file over the target. A name that did
  // not exist is created exclusively, so two entries the file system maps
  // to one name cannot both land there; an existing file another entry of
  // this run already wrote is not replaced either.
  Error Place(int dir, const std::string& temp, const std::string& name, size_t pos) {
    const std::string path(remote_[pos].Path());
    std::lock_guard<std::mutex> lock(claims_mu_);
    struct stat st {};
    const bool exists = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
      auto holder = claims_.Holder(st.st_dev, st.st_ino);
      if (holder && *holder != pos) return MeetError(*holder, pos);
    }
    int err = RenameInFolder(dir, temp, name, /*no_replace=*/!exists);
    if (err == EEXIST && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (auto holder = claims_.Holder(st.st_dev, st.st_ino)) return MeetError(*holder, pos);
      return Error::New("Error! " + OneLine(path) + " appeared while it was being downloaded");
    }
    if (err != 0) return FileError("rename", path, err);
    return ClaimLocked(dir, name, pos);
  }

  // Fetches the entry's content into the temporary file `temp` in `dir`,
  // from where an earlier attempt left it, and checks the whole file's hash
  // and size. What arrived stays in the file on a failed transfer (the next
  // attempt or run resumes it); content that fails a check, or an answer
  // longer than the content, is removed.
  Error FetchInto(int dir, const std::string& temp, const RemoteEntry& e) {
    OpenResult t = OpenBeneath(dir, temp, O_RDWR | O_CREAT | O_APPEND, 0666);
    if (!t.ok()) return FileError("open", temp, t.err);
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
  TransferProgress& progress_;
  const PullRunOptions& options_;
  std::atomic<int64_t> bytes_{0};  // received by every fetch
  std::mutex claims_mu_;
  FileClaims claims_;  ///< by listing position
};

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
                    const std::vector<LocalFile>& local, const PullPlan& plan,
                    TransferProgress& progress, const PullRunOptions& options) {
  PullRun run(session, root, remote, local, plan.jobs, progress, options);
  std::vector<Error> failed;
  for (const PullFailure& f : plan.failures) failed.push_back(Error::New(f.message));
  PullOutcome out;
  std::vector<std::string> deleted;
  out.errors = RunJobs(
      JobRound{plan.jobs.size(), plan.FirstDelete(), options.workers}, std::move(failed),
      [&run](size_t i) { return run.Run(i); }, [&run](size_t i) { return run.Path(i); },
      [&](size_t i, const Result<Done>& done) {
        if (!done) return;
        switch (*done) {
          case Done::kDownloaded:
            ++out.downloaded;
            break;
          case Done::kSkipped:
            ++out.skipped;
            break;
          case Done::kDeleted:
            ++out.deleted;
            deleted.push_back(run.Path(i));
            break;
          case Done::kWould:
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
  out.bytes = run.bytes();
  return out;
}

}  // namespace ork::transfer
