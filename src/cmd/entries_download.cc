// `entries download`: one entry's content into a file or onto standard
// output, resumable, checked against the service's hash.
//
// The content streams to its destination as it arrives, through a
// transfer::HashingPipe: written in blocks and hashed beside receiving and
// writing, with a few blocks in flight at most. Memory stays flat at any size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "api/client.h"
#include "api/errors.h"
#include "cmd/entries.h"
#include "cmd/json_output.h"
#include "transfer/hash_writer.h"
#include "transfer/md5.h"
#include "transfer/resume.h"
#include "util/human_format.h"
#include "util/log.h"
#include "util/status_line.h"
#include "util/terminal_text.h"
#include "util/transfer_progress.h"

namespace ork::cmd {
namespace {

using transfer::ContentStatus;
using transfer::FileWriter;
using transfer::HashingPipe;
using transfer::HashWriter;
using transfer::Session;

Error SysError(const char* op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + OneLine(path) + ": " + std::strerror(err));
}

// ---- Progress on the terminal -------------------------------------------------

bool ShowProgress(const RunContext& ctx, const std::string& target) {
  if (ctx.quiet || !ctx.stderr_terminal) return false;
  // Content going to the terminal itself would be torn by the line.
  return !(target == "-" && ::isatty(STDOUT_FILENO) != 0);
}

// ---- The steps ------------------------------------------------------------------
//
// The command is a script around one decision, transfer::DecideResume: the
// destination is looked at and opened, the content status fetched, the
// decision taken, and then again when the answer's head arrives.

using transfer::ContentAnswer;
using transfer::LocalFileState;
using transfer::ResumeAction;
using transfer::ResumeStep;

Error AlreadyExists(const std::string& target) {
  return Error::New("Error! file " + OneLine(target) +
                    " already exists. Use --force flag to overwrite, or --continue to resume "
                    "download.");
}

// The download sink and what its destination held before.
struct DownloadBuffer {
  HashWriter sink;
  LocalFileState local;
};

// Looks at the destination and opens it: standard output as it is, a new
// file created exclusively, a file to continue (`resume`) opened for
// appending with its bytes hashed. A file that `force` replaces is not
// touched here (ReplaceFile empties it once the content is known to be
// sound); until then the sink has no Buffer.
//
// The path is used exactly as typed, for the lookup and for the open alike:
// cleaned lexically it could name another file than the one the system
// resolves ("missing/../x", "link/../x").
Result<DownloadBuffer> createDownloadBuffer(std::shared_ptr<Writer> out, const std::string& target,
                                            bool resume, bool force) {
  auto md5 = transfer::Md5::New();
  if (!md5) return md5.error();
  DownloadBuffer b;
  b.sink.Buffer = std::move(out);
  b.sink.Hasher = std::move(*md5);
  b.local.resume = resume;
  if (target == "-") {
    b.local.kind = LocalFileState::Kind::kStream;
    return b;
  }

  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    const int lookup_err = errno;
    if (lookup_err != ENOENT && !force) return SysError("stat", target, lookup_err);
    // Made only if still nothing is there: a file that appeared since the
    // lookup (or a link to nowhere) is never overwritten without --force.
    const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      b.local.kind = LocalFileState::Kind::kNewFile;
      b.sink.Buffer = std::make_shared<FileWriter>(fd);
      return b;
    }
    if (errno != EEXIST) return SysError("open", target, errno);
    if (!force) return AlreadyExists(target);
    b.local.kind = LocalFileState::Kind::kReplaced;
    b.sink.Buffer = nullptr;
    return b;
  }
  if (force) {
    b.local.kind = LocalFileState::Kind::kReplaced;
    b.sink.Buffer = nullptr;
    return b;
  }
  if (!resume) return AlreadyExists(target);

  const int fd = ::open(target.c_str(), O_RDWR | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return SysError("open", target, errno);
  auto file = std::make_shared<FileWriter>(fd);
  struct stat now {};
  if (::fstat(fd, &now) != 0) return SysError("stat", target, errno);
  // The hash starts from the bytes already there: exactly the ones the new
  // bytes will follow.
  std::string chunk(HashingPipe::kBlockSize, '\0');
  for (int64_t at = 0; at < now.st_size;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(now.st_size - at, chunk.size()));
    ssize_t n = ::pread(fd, chunk.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("read", target, errno);
    if (n == 0) break;  // shrank meanwhile: resume from what is there
    if (Error err = b.sink.Hasher->Update(std::string_view(chunk.data(), size_t(n)))) return err;
    at += n;
    b.local.size = at;
  }
  b.local.kind = LocalFileState::Kind::kPartial;
  b.sink.Buffer = file;
  return b;
}

// Empties the file --force replaces, opened by the path that was looked at.
Error ReplaceFile(DownloadBuffer& b, const std::string& target) {
  const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SysError("open", target, errno);
  b.sink.Buffer = std::make_shared<FileWriter>(fd);
  return {};
}

Error validateHash(const RunContext& ctx, const std::string& expected, const std::string& actual) {
  if (ctx.interactive && ctx.verbose)
    ctx.Printf("Verifying hash %s\n\n", OneLine(expected).c_str());
  if (expected == actual) return {};
  return Error::New("Error! downloaded file did not match expected hash");
}

// The content status and what the download does with it.
struct Plan {
  ContentStatus status;
  ResumeAction action;
};

Result<Plan> compareLocalFile(const Session& s, const std::string& entry_id,
                              const std::string& version_id, const LocalFileState& local) {
  auto status = transfer::getContentStatus(s, entry_id, version_id, /*missing_is_error=*/false);
  if (!status) return status.error();
  ResumeAction action = transfer::DecideResume(local, *status);
  if (action.step == ResumeStep::kFail) return Error::New(action.reason);
  return Plan{**status, std::move(action)};
}

// Makes the content request ask for the bytes from `offset` on.
void createContinueRequest(const RunContext& ctx, api::GetContentEnvParams& params, int64_t offset,
                           int64_t total) {
  if (ctx.interactive) {
    ctx.Printf("Continuing incomplete download from %lld\n", static_cast<long long>(offset - 1));
  }
  // The end is the total length, one past the last byte: a server clamps it.
  params.WithRange("bytes=" + std::to_string(offset) + "-" + std::to_string(total));
}

// Fetches the content into the sink, taking the answer as the decision on
// its head says: appended after the bytes present (never more than the
// range it announced), written from the start, or refused untouched.
// With `show_progress`, a progress line names the download `name`.
Error FetchContent(const api::NimbaraCli& client, const api::GetContentEnvParams& params,
                   DownloadBuffer& buffer, const Plan& plan, bool show_progress,
                   const std::string& name, bool verbose) {
  TransferProgress progress(plan.status.UploadLength, 0);
  progress.Skipped(plan.action.offset);  // the bytes the destination holds already
  progress.Started(name);

  std::optional<StatusLine> line;
  if (show_progress) {
    line.emplace([&progress, &line] { return progress.Render(line->Width()); },
                 StatusLine::OnStderr());
    line->Start();
  }

  bool head_seen = false;
  int64_t room = -1;  // bytes the answer may still bring; -1: no bound
  auto accept_answer = [&](int status, const std::string& content_range) -> Error {
    head_seen = true;
    const ResumeAction taken =
        transfer::DecideResume(buffer.local, plan.status, ContentAnswer{status, content_range});
    switch (taken.step) {
      case ResumeStep::kAppend:
        room = taken.length;
        return {};
      case ResumeStep::kStartOver: {
        auto* file = dynamic_cast<FileWriter*>(buffer.sink.Buffer.get());
        if (file && ::ftruncate(file->fd(), 0) != 0) {
          return Error::New(std::string("truncate: ") + std::strerror(errno));
        }
        if (Error err = buffer.sink.Hasher->Reset()) return err;
        progress.Skipped(-plan.action.offset);
        if (verbose) LogLine(taken.reason);
        return {};
      }
      default:
        return Error::New(taken.reason);
    }
  };

  Error sink_error;
  Error head_error;
  auto result = [&] {
    ProgressPhase receiving(&progress, ProgressPhase::kTransfer);
    HashingPipe pipe(buffer.sink);
    auto res = client.Content.GetContentEnv(
        params,
        [&](std::string_view chunk) -> Error {
          // Bytes past the announced range are never written: they would
          // grow the file beyond anything a later --continue could mend.
          const bool too_many = room >= 0 && static_cast<int64_t>(chunk.size()) > room;
          if (too_many) chunk = chunk.substr(0, static_cast<size_t>(room));
          if (room >= 0) room -= static_cast<int64_t>(chunk.size());
          progress.Moved(static_cast<int64_t>(chunk.size()));
          sink_error = pipe.Write(chunk);
          if (!sink_error && too_many) {
            sink_error = Error::New("Error! The service sent more bytes than it announced");
          }
          return sink_error;
        },
        [&](const api::ContentResponse& head) -> Error {
          head_error = accept_answer(head.Code(), head.ContentRange);
          return head_error;
        });
    // What arrived stays at the destination, also when the transfer broke
    // off: it is what --continue resumes from.
    Error finished = pipe.Finish();
    if (res && finished) sink_error = finished;
    return res;
  }();
  if (line) line->Stop();

  if (sink_error) return sink_error;
  if (head_error) return head_error;
  if (!result) return api::httpResponseError(result.error(), /*timeoutHint=*/true);
  if (!head_seen) {
    // An answer without a body: still tell a restart from a continuation.
    const bool partial = result->PartialContent.has_value();
    return accept_answer(partial ? 206 : 200,
                         partial ? result->PartialContent->ContentRange : std::string());
  }
  return {};
}

// `remote_path` names the entry on the progress line.
Error downloadEntry(const RunContext& ctx, const Session& s, const std::string& entry_id,
                    const std::string& remote_path, const EntriesDownloadOptions& options,
                    const std::string& target) {
  api::GetContentEnvParams params;
  params.WithEnvironmentid(s.environmentID).WithBucketid(s.bucketId).WithEntryid(entry_id);
  if (!options.version.empty()) params.WithVersionid(options.version);
  // The whole transfer's limit; without --timeout (zero) none at all.
  params.WithTimeout(std::chrono::seconds(options.timeout));

  auto buffer = createDownloadBuffer(ctx.out, target, options.resume, ctx.force);
  if (!buffer) return buffer.error();
  auto plan = compareLocalFile(s, entry_id, options.version, buffer->local);
  if (!plan) return plan.error();
  // Only now, with content to replace it with, is a replaced file emptied.
  if (buffer->local.kind == LocalFileState::Kind::kReplaced) {
    if (Error err = ReplaceFile(*buffer, target)) return err;
  }
  const ResumeAction& action = plan->action;
  if (action.check_now) {
    if (Error err = validateHash(ctx, plan->status.UploadHash, buffer->sink.Sum())) return err;
  }

  if (action.step == ResumeStep::kFetch || action.step == ResumeStep::kFetchFrom) {
    if (action.step == ResumeStep::kFetchFrom) {
      createContinueRequest(ctx, params, action.offset, plan->status.UploadLength);
    }
    if (Error err = FetchContent(*s.cli, params, *buffer, *plan, ShowProgress(ctx, target),
                                 remote_path, ctx.verbose)) {
      return err;
    }
  }

  if (auto* file = dynamic_cast<FileWriter*>(buffer->sink.Buffer.get())) {
    if (Error err = file->Close()) return err;
  }
  if (ctx.interactive) ctx.Printf("Downloaded %s\n", OneLine(target).c_str());
  return validateHash(ctx, plan->status.UploadHash, buffer->sink.Sum());
}

}  // namespace

Error entriesCommandDownload(RunContext& ctx, const EntriesDownloadOptions& options,
                             const Args& args) {
  const std::string target = options.output.empty() ? args.at(0) : options.output;
  if (ctx.json && target == "-") {
    return Error::New(
        "Error! --json cannot be used with --output - (the content is written to standard "
        "output).");
  }
  if (!ctx.cli) return NoClientError();
  Session s = NewEntrySession(ctx);
  auto entry = transfer::getEntryByPath(s, args.at(0), options.version,
                                        /*missing_is_error=*/true);
  if (!entry) return entry.error();
  if (Error err = downloadEntry(ctx, s, (*entry)->Entryid, args.at(0), options, target)) return err;
  if (ctx.json) {
    PrintJson(ctx, JsonObject()
                       .String("action", "download")
                       .String("path", target)
                       .Raw("entry", EntryJson(**entry)));
  }
  return {};
}

void AddEntriesDownloadCommand(Command& entries) {
  AddVerb<EntriesDownloadOptions>(
      entries, "download [remote_path]", "Download Entry content from current bucket",
      entriesCommandDownload,
      [](OptionSet& f, EntriesDownloadOptions& o) {
        f.String("version", 'V', &o.version, "", "Download specific entry version.");
        f.String(
            "output", 'o', &o.output, "",
            "Writes to a specific filename rather than the remote one. Specify '-' for stdout.");
        f.Bool("continue", 'c', &o.resume, false, "Continue downloading a file.");
        f.Int64("timeout", 't', &o.timeout, 0,
                "Download timeout in seconds (default is no timeout).");
        AddJsonOption(f);
      },
      MinArgs(1));
}

}  // namespace ork::cmd
