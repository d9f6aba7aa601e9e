// `entries pull`: make a local folder hold the bucket's entries (or a
// release's), each at its remote path.
//
// The main thread takes the folder's lock, lists the entries (and, with
// --delete, walks the folder) and plans every job up front (PlanPull), or
// refuses before any change. Eight workers take jobs by index. A fetch job
// hashes the local file; when it differs, the content streams into a hidden
// temporary file beside it (named after the entry and the version, so that
// a later run resumes it), is checked against the listed hash and only then
// renamed over the target: a local file is only ever replaced by verified
// content. Every open, folder creation and removal resolves the entry's
// path beneath the folder's handle without following links
// (transfer/beneath.h). Deletions run in a second round, only when every
// entry succeeded.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "api/client.h"
#include "api/errors.h"
#include "cmd/entries.h"
#include "cmd/json_output.h"
#include "transfer/beneath.h"
#include "transfer/fetch.h"
#include "transfer/file_claims.h"
#include "transfer/file_digest.h"
#include "transfer/md5.h"
#include "transfer/pull_plan.h"
#include "transfer/resume.h"
#include "util/human_format.h"
#include "util/log.h"
#include "util/parallel_for.h"
#include "util/printf.h"
#include "util/status_line.h"
#include "util/terminal_text.h"
#include "util/transfer_progress.h"

namespace ork::cmd {
namespace {

constexpr int kWorkers = 8;
constexpr const char* kLockName = ".ork-pull.lock";

using transfer::ContentAnswer;
using transfer::ContentStatus;
using transfer::LocalFileState;
using transfer::OpenResult;
using transfer::PullAction;
using transfer::PullJob;
using transfer::RemoteEntry;
using transfer::ResumeAction;
using transfer::ResumeStep;

Error SysError(const std::string& op, const std::string& path, int err) {
  return Error::New(op + " " + OneLine(path) + ": " + std::strerror(err));
}

// The hidden file a fetch streams into, in the target's folder.
std::string TempName(const RemoteEntry& e) {
  return ".ork-pull-" + e.EntryId() + "-" + e.VersionId() + ".part";
}

// ---- The folder's lock -------------------------------------------------------

// Held for the whole run: a second pull into the same folder refuses instead
// of sharing temporary files. The lock file is removed as the run ends.
class FolderLock {
 public:
  static Result<FolderLock> Take(int root, const std::string& shown) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      OpenResult f = transfer::OpenBeneath(root, kLockName, O_RDWR | O_CREAT, 0666);
      if (!f.ok()) return SysError("open", shown + "/" + kLockName, f.err);
      if (::flock(f.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return SysError("lock", shown + "/" + kLockName, errno);
        return Error::New("Error! Another pull into " + OneLine(shown) + " is running (it holds " +
                          OneLine(shown + "/" + kLockName) + "); try again once it has finished");
      }
      // The file locked must still be the one named: a run that just ended
      // removes its lock file, and a lock on a removed file guards nothing.
      struct stat held {};
      struct stat named {};
      if (::fstat(f.fd.get(), &held) == 0 &&
          ::fstatat(root, kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        return FolderLock(root, std::move(f.fd));
      }
    }
    return Error::New("Error! Another pull into " + OneLine(shown) + " is starting or ending");
  }
  FolderLock(FolderLock&&) = default;
  ~FolderLock() {
    if (fd_.valid()) ::unlinkat(root_, kLockName, 0);
  }

 private:
  FolderLock(int root, UniqueFd fd) : root_(root), fd_(std::move(fd)) {}
  int root_;
  UniqueFd fd_;
};

// ---- Progress on the terminal --------------------------------------------------

// ---- One run ---------------------------------------------------------------------

enum class Done { kDownloaded, kSkipped, kWould, kDeleted };

class PullRun {
 public:
  PullRun(const RunContext& ctx, const EntriesPullOptions& options, int root,
          const std::vector<RemoteEntry>& remote, const std::vector<transfer::LocalFile>& local,
          const std::vector<PullJob>& jobs, TransferProgress& progress)
      : ctx_(ctx),
        options_(options),
        root_(root),
        remote_(remote),
        local_(local),
        jobs_(jobs),
        progress_(progress),
        retry_(static_cast<int>(std::clamp<int64_t>(options.retry, 0, 1000))),
        claims_(remote.size()) {}

  // Runs jobs [begin, end) on the workers; returns once all are joined.
  void Run(size_t begin, size_t end) {
    ParallelFor(begin, end, kWorkers, [this](size_t i) { Work(i); });
  }

  // Adds a failure found before any job ran.
  void Fail(Error err) {
    std::lock_guard<std::mutex> lock(mu_);
    errors_.push_back(std::move(err));
  }

  const std::vector<Error>& errors() const { return errors_; }
  const std::vector<std::string>& deleted() const { return deleted_; }
  PullSummary& summary() { return summary_; }
  int64_t bytes() const { return bytes_.load(); }

 private:
  void Work(size_t i) {
    const PullJob& job = jobs_[i];
    const bool fetch = job.action == PullAction::kFetch;
    const std::string path(fetch ? remote_[job.index].Path() : local_[job.index].Local());
    if (fetch) progress_.Started(path, remote_[job.index].Size().value_or(-1));
    Result<Done> done = fetch ? Fetch(job.index) : Delete(path);
    progress_.FileDone(fetch ? remote_[job.index].Size().value_or(0) : 0);
    std::lock_guard<std::mutex> lock(mu_);
    if (!done) {
      ReportDiagnostics(done.error());
      errors_.push_back(Wrap(done.error(), OneLine(path) + ": "));
      return;
    }
    switch (*done) {
      case Done::kDownloaded:
        ++summary_.downloaded;
        break;
      case Done::kSkipped:
        ++summary_.skipped;
        break;
      case Done::kDeleted:
        ++summary_.deleted;
        deleted_.push_back(path);
        break;
      case Done::kWould:
        break;
    }
  }

  Result<Done> Delete(const std::string& path) {
    if (ctx_.dry_run) {
      ctx_.Print("Would Delete " + OneLine(path) + "\n");
      return Done::kWould;
    }
    if (int err = transfer::RemoveBeneath(root_, path); err != 0 && err != ENOENT) {
      return SysError("remove", path, err);
    }
    ctx_.Print("Deleted " + OneLine(path) + "\n");
    return Done::kDeleted;
  }

  Result<Done> Fetch(size_t pos) {
    const RemoteEntry& e = remote_[pos];
    const std::string path(e.Path());
    // Most files of a pull that changes little are there already: one look
    // at the whole path below the root settles those.
    if (root_ >= 0) {
      struct stat st {};
      auto same =
          SameContent(transfer::OpenBeneath(root_, path, O_RDONLY | O_NONBLOCK), e, path, st);
      if (!same) return same.error();
      if (*same) {
        if (Error err = Claim(st, pos)) return err;
        ctx_.Print("Skipped (no change): " + OneLine(path) + "\n");
        return Done::kSkipped;
      }
    }
    const auto [folder, name_view] = transfer::SplitLast(path);
    const std::string name(name_view);
    OpenResult dir;
    if (root_ >= 0) dir = transfer::OpenFolderBeneath(root_, folder, /*create=*/!ctx_.dry_run);
    if (!dir.ok() && !(ctx_.dry_run && (root_ < 0 || dir.err == ENOENT))) {
      return SysError("open", std::string(folder), dir.err);
    }
    if (ctx_.dry_run) {
      ctx_.Print("Would Download " + OneLine(path) + "\n");
      return Done::kWould;
    }
    const std::string temp = TempName(e);
    Error err;
    for (int attempt = 0; attempt <= retry_; ++attempt) {
      err = FetchInto(dir.fd.get(), temp, e);
      if (!err) break;
      if (ctx_.verbose && attempt < retry_) {
        LogLine(OneLine(path) + ": " + err.Text() + "; retrying");
      }
    }
    if (err) return err;
    if (Error placed = Place(dir.fd.get(), temp, name, pos)) return placed;
    ctx_.Print("Downloaded " + OneLine(path) + "\n");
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
    auto digest = transfer::DigestOpenFile(f.fd.get(), path,
                                           {.size_at_open = st.st_size, .sniff_type = false});
    if (!digest) return digest.error();
    return e.HashIs(digest->hash);
  }

  // Records that this run put (or kept) entry `pos` at that local file: a
  // second entry that lands on the same file (names the file system merges)
  // fails. Called with claims_mu_ held, or takes it.
  Error ClaimLocked(int dir, const std::string& name, size_t pos) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return SysError("stat", std::string(remote_[pos].Path()), errno);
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
    int err = transfer::RenameInFolder(dir, temp, name, /*no_replace=*/!exists);
    if (err == EEXIST && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (auto holder = claims_.Holder(st.st_dev, st.st_ino)) return MeetError(*holder, pos);
      return Error::New("Error! " + OneLine(path) + " appeared while it was being downloaded");
    }
    if (err != 0) return SysError("rename", path, err);
    return ClaimLocked(dir, name, pos);
  }

  // Fetches the entry's content into the temporary file `temp` in `dir`,
  // from where an earlier attempt left it, and checks the whole file's hash
  // and size. What arrived stays in the file on a failed transfer (the next
  // attempt or run resumes it); content that fails a check, or an answer
  // longer than the content, is removed.
  Error FetchInto(int dir, const std::string& temp, const RemoteEntry& e) {
    OpenResult t = transfer::OpenBeneath(dir, temp, O_RDWR | O_CREAT | O_APPEND, 0666);
    if (!t.ok()) return SysError("open", temp, t.err);
    struct stat st {};
    if (::fstat(t.fd.get(), &st) != 0) return SysError("stat", temp, errno);
    if (!S_ISREG(st.st_mode)) return Error::New("open " + OneLine(temp) + ": not a regular file");
    const ContentStatus status{*e.Size(), *e.Size(), *e.Hash()};
    // More than the content is no start to resume from.
    const bool too_long = st.st_size > status.UploadLength;
    auto fetch = transfer::ContentFetch::Open(
        std::make_shared<transfer::FileWriter>(t.fd.Release()),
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
      transfer::FetchHooks hooks;
      hooks.progress = &progress_;
      Error err = fetch->Fetch(*ctx_.cli, ContentParams(e), status, action, hooks);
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
    params.WithEnvironmentid(ctx_.environmentID)
        .WithBucketid(ctx_.bucketId)
        .WithEntryid(e.EntryId())
        .WithVersionid(e.VersionId());
    params.WithTimeout(std::chrono::seconds(options_.timeout));
    return params;
  }

 private:
  const RunContext& ctx_;
  const EntriesPullOptions& options_;
  const int root_;  // -1 in a dry run into a folder that does not exist
  const std::vector<RemoteEntry>& remote_;
  const std::vector<transfer::LocalFile>& local_;
  const std::vector<PullJob>& jobs_;
  TransferProgress& progress_;
  const int retry_;
  std::mutex mu_;
  std::vector<Error> errors_;
  std::vector<std::string> deleted_;
  PullSummary summary_;
  std::atomic<int64_t> bytes_{0};  // received by every fetch
  std::mutex claims_mu_;
  transfer::FileClaims claims_;  ///< by listing position
};

// The progress line and the closing summary: on a terminal, unless quiet.
bool ShowProgress(const RunContext& ctx) { return !ctx.quiet && ctx.stderr_terminal; }

// "3 downloaded, 40 unchanged, 0 deleted, 0 failed; 1.2 MiB in 3.4s (360.0 KiB/s)"
std::string PullSummaryLine(const PullSummary& s) {
  const auto bytes = static_cast<double>(s.bytes);
  const double rate = s.seconds > 0 ? bytes / s.seconds : 0;
  return StringPrintf("%zu downloaded, %zu unchanged, %zu deleted, %zu failed; %s in %s (%s/s)",
                      s.downloaded, s.skipped, s.deleted, s.failed, FormatByteSize(bytes).c_str(),
                      FormatElapsed(std::chrono::duration<double>(s.seconds)).c_str(),
                      FormatByteSize(rate).c_str());
}

// The --json form of a pull that ran (docs/json.md).
JsonObject PullJson(const PullSummary& s, bool dry_run) {
  std::string failures = "[";
  for (const std::string& f : s.failures) {
    if (failures.size() > 1) failures += ',';
    failures += JsonString(f);
  }
  return JsonObject()
      .Bool("dry_run", dry_run)
      .Int("downloaded", static_cast<int64_t>(s.downloaded))
      .Int("unchanged", static_cast<int64_t>(s.skipped))
      .Int("deleted", static_cast<int64_t>(s.deleted))
      .Int("failed", static_cast<int64_t>(s.failed))
      .Raw("failures", failures + "]")
      .Int("bytes_downloaded", s.bytes)
      .Number("seconds", s.seconds);
}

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

}  // namespace

Error PullEntries(RunContext& ctx, const EntriesPullOptions& options, const std::string& dir,
                  PullSummary& summary) {
  const auto started = std::chrono::steady_clock::now();
  auto finish = [&] {
    summary.ran = true;
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  auto delete_limit = MaxDeleteLimit(options.max_delete, options.max_delete_given);
  if (!delete_limit) return delete_limit.error();
  if (!ctx.cli) return NoClientError();
  auto rules = ReadFilterRules(options.filter);
  if (!rules) return rules.error();
  auto filter = transfer::PathFilter::For(dir, *rules);
  if (!filter) return filter.error();

  auto root = OpenPullFolder(dir, ctx.dry_run);
  if (!root) return root.error();
  std::optional<FolderLock> lock;
  if (!ctx.dry_run) {
    auto taken = FolderLock::Take(root->get(), dir);
    if (!taken) return taken.error();
    lock.emplace(std::move(*taken));
  }

  // What --delete compares the listing with; nothing otherwise.
  transfer::DirListing tree;
  if (options.delete_missing && root->valid()) {
    auto walked = transfer::GetFilesFromDir(dir, transfer::WalkOptions{*rules});
    if (!walked) return walked.error();
    if (!SameFile(walked->root.get(), root->get())) {
      return Error::New("Error! " + OneLine(dir) + " changed while the pull started");
    }
    if (ctx.verbose) {
      for (const std::string& note : walked->notes) ctx.Println(OneLine(note));
    }
    tree = std::move(*walked);
  }
  const std::vector<transfer::LocalFile>& local = tree.files;

  transfer::Session session = NewEntrySession(ctx);
  auto remote = options.from_release.empty()
                    ? transfer::CollectRemoteListing(session)
                    : transfer::CollectReleaseListing(session, options.from_release);
  if (!remote) return remote.error();

  const transfer::PullPlan plan =
      transfer::PlanPull(remote->entries, local, *filter, {options.delete_missing});
  if (plan.refusal) return Error::New(*plan.refusal);
  if (ctx.verbose) {
    for (const std::string& note : plan.notes) ctx.Println(note);
  }
  std::optional<std::string> too_many;
  if (options.delete_missing) {
    too_many = transfer::EmptySideRefusal(plan.deletes, plan.FirstDelete() + plan.failures.size(),
                                          transfer::DeleteSide::kLocalFiles, *delete_limit);
    if (!too_many) too_many = transfer::DeleteRefusal(plan.deletes, local.size(), *delete_limit);
  }
  if (too_many && !ctx.dry_run) return Error::New(*too_many);

  TransferProgress progress(plan.remote_bytes, plan.FirstDelete());
  std::optional<StatusLine> line;
  if (ShowProgress(ctx)) {
    line.emplace([&progress, &line] { return progress.Render(line->Width()); },
                 StatusLine::OnStderr());
    line->Start();
  }
  PullRun run(ctx, options, root->get(), remote->entries, local, plan.jobs, progress);
  for (const transfer::PullFailure& f : plan.failures) run.Fail(Error::New(f.message));
  run.Run(0, plan.FirstDelete());
  // Nothing local goes while any entry failed: what failed may be what a
  // deletion would have replaced.
  if (run.errors().empty()) run.Run(plan.FirstDelete(), plan.jobs.size());
  if (line) line->Stop();

  // Folders the deletions emptied, deepest first; the folder itself stays.
  std::set<std::string, std::greater<>> emptied;
  for (const std::string& path : run.deleted()) {
    auto [folder, name] = transfer::SplitLast(path);
    if (!folder.empty()) emptied.emplace(folder);
  }
  for (const std::string& folder : emptied)
    transfer::RemoveEmptyFoldersBeneath(root->get(), folder);

  summary = run.summary();
  summary.bytes = run.bytes();
  summary.failed = run.errors().size();
  for (const Error& err : run.errors()) summary.failures.push_back(err.Text());
  finish();
  if (!run.errors().empty()) {
    // Every failure is named; the first one last, as the command's error.
    for (size_t i = 1; i < run.errors().size(); ++i) LogLine(run.errors()[i].Text());
    return run.errors().front();
  }
  if (too_many) return Error::New(*too_many);
  ctx.Printf("Complete! Bytes downloaded: %lld\n", static_cast<long long>(summary.bytes));
  return {};
}

Error EntriesCommandPull(RunContext& ctx, const EntriesPullOptions& options, const Args& args) {
  PullSummary summary;
  Error err = PullEntries(ctx, options, args.at(0), summary);
  // A pull refused before any fetch has nothing to report but its error.
  if (summary.ran) {
    if (ctx.json) PrintJson(ctx, PullJson(summary, ctx.dry_run));
    if (ShowProgress(ctx) && !ctx.dry_run) LogLine(PullSummaryLine(summary));
  }
  return err;
}

void AddEntriesPullCommand(Command& entries) {
  Command& pull = AddVerb<EntriesPullOptions>(
      entries, "pull [local_dir_path]", "Pull Entries of current bucket into local directory",
      EntriesCommandPull,
      [](OptionSet& f, EntriesPullOptions& o) {
        AddFromReleaseOption(
            f, &o.from_release,
            "Pull the entries of this release, at their versions, instead of the bucket's.");
        f.Bool("delete", 'd', &o.delete_missing, false,
               "Local files that have no entry are deleted during pull.");
        AddMaxDeleteOption(f, &o.max_delete, &o.max_delete_given, "files");
        AddFilterOptions(f, &o.filter);
        f.Int64("timeout", 't', &o.timeout, 0,
                "Download timeout in seconds per file (default is no timeout).");
        f.Int64("retry", 0, &o.retry, transfer::DefaultRetry,
                "Number of times to retry downloading a file (default is 3).");
        AddJsonOption(f);
      },
      ArgsBetween(1, 1));
  pull.long_help =
      "Pull Entries of current bucket into local directory.\n"
      "\t\t\tDownloads every entry whose local file is missing or differs,\n"
      "\t\t\tchecked against its hash, and with --delete removes local files\n"
      "\t\t\tthat have no entry.";
}

}  // namespace ork::cmd
