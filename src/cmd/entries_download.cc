// `entries download`: one entry's content into a file or onto standard
// output, resumable, checked against the service's hash.
//
// The content streams to its destination as it arrives: gathered into
// blocks, each block written at once and hashed on a thread of its own (the
// digest is the slowest step, so it runs beside receiving and writing), with
// a few blocks in flight at most. Memory stays flat at any size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/errors.h"
#include "cmd/entries.h"
#include "cmd/login.h"
#include "transfer/hash_writer.h"
#include "transfer/local_files.h"
#include "transfer/md5.h"
#include "util/human_format.h"
#include "util/log.h"
#include "util/status_line.h"
#include "util/terminal_text.h"

namespace ork::cmd {
namespace {

struct EntriesDownloadOptions {
  std::string version;
  std::string output;
  bool resume = false;  // --continue
  int64_t timeout = 0;
};
EntriesDownloadOptions download_options;

using transfer::ContentStatus;
using transfer::FileWriter;
using transfer::HashWriter;
using transfer::Session;

Error SysError(const char* op, const std::string& path, int err) {
  return Error::New(std::string(op) + " " + OneLine(path) + ": " + std::strerror(err));
}

// ---- Streaming through the hash ---------------------------------------------

// The download sink's write side: chunks are gathered into blocks; a full
// block is written to the sink's Buffer on the caller's thread and then fed
// to the sink's Hasher on the hashing thread. The hash therefore covers
// exactly the bytes written, in order. At most kBlocks blocks exist.
class HashingPipe {
 public:
  static constexpr size_t kBlockSize = size_t{1} << 20;
  static constexpr size_t kBlocks = 4;

  explicit HashingPipe(HashWriter& sink) : sink_(sink), hasher_([this] { HashLoop(); }) {
    current_.reserve(kBlockSize);
    blocks_ = 1;
  }
  ~HashingPipe() { (void)Finish(); }
  HashingPipe(const HashingPipe&) = delete;
  HashingPipe& operator=(const HashingPipe&) = delete;

  Error Write(std::string_view chunk) {
    while (!chunk.empty()) {
      size_t take = std::min(chunk.size(), kBlockSize - current_.size());
      current_.append(chunk.data(), take);
      chunk.remove_prefix(take);
      if (current_.size() == kBlockSize) {
        if (Error err = Flush()) return err;
      }
    }
    return {};
  }

  /// Writes what is gathered and waits until every block is hashed; the
  /// first failure of either. Later calls do nothing.
  Error Finish() {
    if (finished_) return {};
    finished_ = true;
    Error err = Flush();
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    wake_.notify_all();
    hasher_.join();
    if (err) return err;
    std::lock_guard<std::mutex> lock(mu_);
    return hash_error_;
  }

 private:
  // Writes the current block, queues it for hashing and takes an empty one.
  Error Flush() {
    if (current_.empty()) return {};
    if (sink_.Buffer) {
      Result<size_t> n = sink_.Buffer->Write(current_);
      if (!n) return n.error();
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (hash_error_) return hash_error_;
    queued_.push_back(std::move(current_));
    wake_.notify_all();
    if (free_.empty() && blocks_ < kBlocks) {
      ++blocks_;
      current_ = std::string();
      current_.reserve(kBlockSize);
      return {};
    }
    wake_.wait(lock, [this] { return !free_.empty(); });
    current_ = std::move(free_.back());
    free_.pop_back();
    current_.clear();
    return {};
  }

  void HashLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return done_ || !queued_.empty(); });
      if (queued_.empty()) return;  // done, nothing left
      std::string block = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      Error err = sink_.Hasher ? sink_.Hasher->Update(block) : Error();
      lock.lock();
      if (err && !hash_error_) hash_error_ = err;
      free_.push_back(std::move(block));
      wake_.notify_all();
    }
  }

  HashWriter& sink_;
  std::string current_;  // being filled by the caller's thread
  bool finished_ = false;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queued_;  // written, waiting for the hash
  std::vector<std::string> free_;   // hashed, ready for reuse
  size_t blocks_ = 0;
  bool done_ = false;
  Error hash_error_;
  std::thread hasher_;  // last: starts once everything above exists
};

// ---- Progress on the terminal -------------------------------------------------

// What the progress line reads while the transfer runs.
struct Progress {
  std::atomic<int64_t> base{0};      // bytes at the destination before this transfer
  std::atomic<int64_t> received{0};  // bytes of this transfer
  int64_t total = 0;
  // When the answer began (steady clock ticks); 0 until then. The rate
  // counts from there, not from the request.
  std::atomic<int64_t> began{0};

  void Began() { began = std::chrono::steady_clock::now().time_since_epoch().count(); }

  // "12.0 MiB of 40.0 MiB (30%)  5.1 MiB/s  0:05 left"
  std::string Render() const {
    int64_t got = received.load();
    int64_t done = base.load() + got;
    const int64_t from = began.load();
    const std::chrono::steady_clock::duration since(
        std::chrono::steady_clock::now().time_since_epoch().count() - from);
    const double seconds = std::chrono::duration<double>(since).count();
    const double rate = from != 0 && seconds > 0 ? static_cast<double>(got) / seconds : 0;
    std::string text = FormatByteSize(static_cast<double>(done)) + " of " +
                       FormatByteSize(static_cast<double>(total));
    if (total > 0) {
      text += " (" + std::to_string(std::min<int64_t>(100, done * 100 / total)) + "%)";
    }
    if (from != 0) text += "  " + FormatByteSize(rate) + "/s";
    text += "  ";
    if (rate > 0 && total >= done) {
      text +=
          FormatDuration(static_cast<int64_t>(static_cast<double>(total - done) / rate)) + " left";
    } else {
      text += "--:-- left";
    }
    return text;
  }
};

bool ShowProgress(const std::string& target) {
  if (quiet || ::isatty(STDERR_FILENO) == 0) return false;
  // Content going to the terminal itself would be torn by the line.
  return !(target == "-" && ::isatty(STDOUT_FILENO) != 0);
}

// ---- The steps ------------------------------------------------------------------

// The download sink and the bytes its destination held already.
struct DownloadBuffer {
  HashWriter sink;
  int64_t offset = 0;
};

// The status of content that exists and whose upload finished.
Result<ContentStatus> FinishedContentStatus(const Session& s, const std::string& entry_id,
                                            const std::string& version_id) {
  auto status = transfer::getContentStatus(s, entry_id, version_id, /*missing_is_error=*/false);
  if (!status) return status.error();
  if (!*status) return Error::New("Error! content does not exist");
  if ((*status)->UploadOffset != (*status)->UploadLength) {
    return Error::New("Error! file upload did not finish and needs to be uploaded again");
  }
  return **status;
}

Error validateHash(const Session& s, const std::string& expected, const std::string& actual) {
  if (interactive && verbose) s.Printf("Verifying hash %s\n\n", OneLine(expected).c_str());
  if (expected == actual) return {};
  return Error::New("Error! downloaded file did not match expected hash");
}

// Opens the destination. An existing file is replaced only with --force and
// only after `before_replacing` succeeded, so a download that cannot even
// start leaves the file as it was.
Result<DownloadBuffer> createDownloadBuffer(std::shared_ptr<Writer> out, const std::string& target,
                                            bool resume,
                                            const std::function<Error()>& before_replacing) {
  auto md5 = transfer::Md5::New();
  if (!md5) return md5.error();
  DownloadBuffer b;
  b.sink.Buffer = std::move(out);
  b.sink.Hasher = std::move(*md5);
  if (target == "-") return b;

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const int lookup_err = exists ? 0 : errno;
  if (!exists && lookup_err != ENOENT && !force) return SysError("stat", target, lookup_err);
  if (exists && !force) {
    if (!resume) {
      return Error::New("Error! file " + OneLine(target) +
                        " already exists. Use --force flag to overwrite, or --continue to "
                        "resume download.");
    }
    int fd = ::open(target.c_str(), O_RDWR | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return SysError("open", target, errno);
    auto file = std::make_shared<FileWriter>(fd);
    struct stat now {};
    if (::fstat(fd, &now) != 0) return SysError("stat", target, errno);
    // The hash starts from the bytes already there: exactly the ones the
    // new bytes will follow.
    std::string chunk(HashingPipe::kBlockSize, '\0');
    for (int64_t at = 0; at < now.st_size;) {
      size_t want = static_cast<size_t>(std::min<int64_t>(now.st_size - at, chunk.size()));
      ssize_t n = ::pread(fd, chunk.data(), want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysError("read", target, errno);
      if (n == 0) break;  // shrank meanwhile: resume from what is there
      if (Error err = b.sink.Hasher->Update(std::string_view(chunk.data(), size_t(n)))) return err;
      at += n;
      b.offset = at;
    }
    b.sink.Buffer = file;
    return b;
  }
  if (exists) {
    if (Error err = before_replacing()) return err;
  }
  std::string path = transfer::CleanLocalPath(target);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SysError("open", target, errno);
  b.sink.Buffer = std::make_shared<FileWriter>(fd);
  return b;
}

// The content status, checked against what is at the destination.
// `known` is a status asked for already (before replacing a file).
Result<ContentStatus> compareLocalFile(const Session& s, const std::string& entry_id,
                                       const std::string& version_id, int64_t offset,
                                       const std::string& present_hash, bool resume,
                                       std::optional<ContentStatus> known) {
  if (!known) {
    auto status = transfer::getContentStatus(s, entry_id, version_id, /*missing_is_error=*/false);
    if (!status) return status.error();
    if (!*status) return Error::New("Error! content does not exist");
    known = **status;
  }
  if (resume) return *known;
  if (known->UploadOffset != known->UploadLength) {
    return Error::New("Error! file upload did not finish and needs to be uploaded again");
  }
  if (offset >= known->UploadLength) {
    if (Error err = validateHash(s, known->UploadHash, present_hash)) return err;
  }
  return *known;
}

// A client that asks for the bytes from `offset` on.
Result<std::shared_ptr<api::NimbaraCli>> createContinueRequest(const Session& s, int64_t offset,
                                                               int64_t total) {
  if (interactive) {
    s.Printf("Continuing incomplete download from %lld\n", static_cast<long long>(offset - 1));
  }
  // The end is the total length, one past the last byte: a server clamps it.
  auto headers = std::make_shared<const api::HeaderMap>(
      api::HeaderMap{{"Range", {"bytes=" + std::to_string(offset) + "-" + std::to_string(total)}}});
  auto client = GetClientWithSavedLoginAndHeaders(apikey, std::move(headers));
  if (!client) return client.error();
  return std::make_shared<api::NimbaraCli>(std::move(*client));
}

// The first byte position of a "bytes A-B/T" Content-Range, or -1.
int64_t RangeStart(const std::string& content_range) {
  long long first = -1, last = -1;
  char tail = 0;
  if (std::sscanf(content_range.c_str(), "bytes %lld-%lld%c", &first, &last, &tail) != 3 ||
      tail != '/') {
    return -1;
  }
  return first;
}

// Fetches the content into the sink. A resumed transfer appends only an
// answer that continues the file; an answer with the whole content (a
// server that ignored the range) starts the file and the hash over.
Error FetchContent(const api::NimbaraCli& client, const api::GetContentEnvParams& params,
                   DownloadBuffer& buffer, int64_t total, bool show_progress) {
  Progress progress;
  progress.base = buffer.offset;
  progress.total = total;

  std::optional<StatusLine> line;
  if (show_progress) {
    line.emplace([&progress] { return progress.Render(); }, StatusLine::OnStderr());
    line->Start();
  }

  bool head_seen = false;
  auto accept_answer = [&](int status, const std::string& content_range) -> Error {
    head_seen = true;
    progress.Began();
    if (buffer.offset == 0) return {};
    if (status == 206 && RangeStart(content_range) == buffer.offset) return {};
    if (status == 200) {
      auto* file = dynamic_cast<FileWriter*>(buffer.sink.Buffer.get());
      if (file && ::ftruncate(file->fd(), 0) != 0) {
        return Error::New(std::string("truncate: ") + std::strerror(errno));
      }
      if (Error err = buffer.sink.Hasher->Reset()) return err;
      buffer.offset = 0;
      progress.base = 0;
      if (verbose) LogLine("The service sent the whole content: downloading from the start.");
      return {};
    }
    return Error::New("Error! the service answered with the bytes \"" + OneLine(content_range) +
                      "\" to a download resumed at byte " + std::to_string(buffer.offset));
  };

  Error sink_error;
  Error head_error;
  auto result = [&] {
    HashingPipe pipe(buffer.sink);
    auto res = client.Content.GetContentEnv(
        params,
        [&](std::string_view chunk) -> Error {
          progress.received += static_cast<int64_t>(chunk.size());
          sink_error = pipe.Write(chunk);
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

Error downloadEntry(Command& cmd, Session& s, const std::string& entry_id,
                    const std::string& version_id, const std::string& target,
                    std::chrono::seconds timeout, bool resume) {
  api::GetContentEnvParams params;
  params.WithEnvironmentid(s.environmentID).WithBucketid(s.bucketId).WithEntryid(entry_id);
  if (!version_id.empty()) params.WithVersionid(version_id);
  // The whole transfer's limit; without --timeout none at all.
  params.WithTimeout(HasTimeout(cmd) ? std::chrono::milliseconds(timeout)
                                     : std::chrono::milliseconds(0));

  std::optional<ContentStatus> known;
  auto before_replacing = [&]() -> Error {
    auto status = FinishedContentStatus(s, entry_id, version_id);
    if (!status) return status.error();
    known = *status;
    return {};
  };
  auto buffer = createDownloadBuffer(cmd.OutOrStdout(), target, resume, before_replacing);
  if (!buffer) return buffer.error();

  const std::string present = buffer->sink.Sum();
  auto status =
      compareLocalFile(s, entry_id, version_id, buffer->offset, present, resume, std::move(known));
  if (!status) return status.error();

  if (buffer->offset < status->UploadLength) {
    std::shared_ptr<const api::NimbaraCli> client = s.cli;
    if (buffer->offset > 0) {
      auto ranged = createContinueRequest(s, buffer->offset, status->UploadLength);
      if (!ranged) return ranged.error();
      cli = *ranged;
      client = *ranged;
    }
    if (Error err =
            FetchContent(*client, params, *buffer, status->UploadLength, ShowProgress(target))) {
      return err;
    }
  }

  if (auto* file = dynamic_cast<FileWriter*>(buffer->sink.Buffer.get())) {
    if (Error err = file->Close()) return err;
  }
  if (interactive) s.Printf("Downloaded %s\n", OneLine(target).c_str());
  return validateHash(s, status->UploadHash, buffer->sink.Sum());
}

}  // namespace

Error entriesCommandDownload(Command& cmd, const Args& args) {
  auto timeout = GetTimeout(cmd);
  if (!timeout) return timeout.error();
  Session s = NewEntrySession(cmd);
  auto entry = transfer::getEntryByPath(s, args[0], download_options.version,
                                        /*missing_is_error=*/true);
  if (!entry) return entry.error();
  const std::string target = download_options.output.empty() ? args[0] : download_options.output;
  return downloadEntry(cmd, s, (*entry)->Entryid, download_options.version, target, *timeout,
                       download_options.resume);
}

void AddEntriesDownloadCommand(Command& entries) {
  Command& download =
      AddVerb(entries, "download [remote_path]", "Download Entry content from current bucket",
              entriesCommandDownload, MinArgs(1));
  download.Flags().String("version", 'V', &download_options.version, "",
                          "Download specific entry version.");
  download.Flags().String(
      "output", 'o', &download_options.output, "",
      "Writes to a specific filename rather than the remote one. Specify '-' for stdout.");
  download.Flags().Bool("continue", 'c', &download_options.resume, false,
                        "Continue downloading a file.");
  download.Flags().Int64("timeout", 't', &download_options.timeout, 0,
                         "Download timeout in seconds (default is no timeout).");
}

}  // namespace ork::cmd
