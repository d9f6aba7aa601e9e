#include "transfer/fetch.h"

#include <string_view>
#include <utility>

#include "api/errors.h"
#include "transfer/file_digest.h"
#include "transfer/md5.h"
#include "util/printf.h"
#include "util/terminal_text.h"

namespace ork::transfer {
namespace {

// Makes the content request ask for the bytes from `offset` on. The end is
// the total length, one past the last byte: a server clamps it.
void createContinueRequest(api::GetContentEnvParams& params, int64_t offset, int64_t total) {
  params.WithRange("bytes=" + std::to_string(offset) + "-" + std::to_string(total));
}

}  // namespace

Result<ContentFetch> ContentFetch::Open(std::shared_ptr<Writer> dest, LocalFileState local,
                                        std::string name) {
  auto md5 = Md5::New();
  if (!md5) return md5.error();
  HashWriter sink;
  sink.Buffer = std::move(dest);
  sink.Hasher = std::move(*md5);
  if (local.kind == LocalFileState::Kind::kPartial) {
    // The hash starts from the bytes already there: exactly the ones the
    // new bytes will follow.
    auto* file = dynamic_cast<FileWriter*>(sink.Buffer.get());
    if (!file) return Error::New("open " + OneLine(name) + ": not a file to continue");
    auto hashed = HashFilePrefix(file->fd(), local.size, *sink.Hasher, name);
    if (!hashed) return hashed.error();
    local.size = *hashed;  // shrank meanwhile: resume from what is there
  } else {
    local.size = 0;
  }
  return ContentFetch(std::move(sink), local, std::move(name));
}

ResumeAction ContentFetch::Decide(const std::optional<ContentStatus>& status) const {
  return DecideResume(local_, status);
}

Error ContentFetch::StartOver() {
  if (auto* file = dynamic_cast<FileWriter*>(sink_.Buffer.get())) {
    if (Error err = file->Truncate()) return err;
  }
  local_.size = 0;
  kept_ = 0;
  return sink_.Hasher ? sink_.Hasher->Reset() : Error();
}

Error ContentFetch::Fetch(const api::NimbaraCli& cli, api::GetContentEnvParams params,
                          const ContentStatus& status, const ResumeAction& action,
                          const FetchHooks& hooks) {
  fetched_ = true;
  overran_ = false;
  received_ = 0;
  kept_ = action.offset;
  if (action.step == ResumeStep::kFetchFrom) {
    if (hooks.continuing) hooks.continuing(action.offset);
    createContinueRequest(params, action.offset, status.UploadLength);
  }

  bool head_seen = false;
  ResumeAction taken;
  int64_t room = 0;  // bytes the answer may still bring
  auto accept_answer = [&](int code, const std::string& content_range) -> Error {
    head_seen = true;
    taken = DecideResume(local_, status, ContentAnswer{code, content_range});
    switch (taken.step) {
      case ResumeStep::kAppend:
        room = taken.length;
        return {};
      case ResumeStep::kStartOver:
        if (Error err = StartOver()) return err;
        room = taken.length;
        if (hooks.started_over) hooks.started_over(taken.reason);
        return {};
      default:
        return Error::New(taken.reason);
    }
  };

  Error sink_error;
  Error head_error;
  ProgressPhase receiving(hooks.progress, ProgressPhase::kTransfer);
  HashingPipe pipe(sink_, status.UploadLength - action.offset);
  auto result = cli.Content.GetContentEnv(
      params,
      [&](std::string_view chunk) -> Error {
        // Bytes past the bound are never written: they would grow the
        // destination beyond the content, and beyond anything a later
        // --continue could mend.
        const bool too_many = static_cast<int64_t>(chunk.size()) > room;
        if (too_many) chunk = chunk.substr(0, static_cast<size_t>(room));
        room -= static_cast<int64_t>(chunk.size());
        received_ += static_cast<int64_t>(chunk.size());
        if (hooks.progress) hooks.progress->Moved(static_cast<int64_t>(chunk.size()));
        sink_error = pipe.Write(chunk);
        if (!sink_error && too_many) {
          overran_ = true;
          sink_error = Error::New(OverrunMessage(taken));
        }
        return sink_error;
      },
      [&](const api::ContentResponse& head) -> Error {
        head_error = accept_answer(head.Code(), head.ContentRange);
        return head_error;
      });
  Error finished = pipe.Finish();
  if (sink_error) return sink_error;
  if (head_error) return head_error;
  if (!result) return api::httpResponseError(result.error(), /*timeoutHint=*/true);
  if (finished) return finished;
  if (!head_seen) {
    // An answer without a body: still tell a restart from a continuation.
    const bool partial = result->PartialContent.has_value();
    return accept_answer(partial ? 206 : 200,
                         partial ? result->PartialContent->ContentRange : std::string());
  }
  return {};
}

Error ContentFetch::CheckSize(const ContentStatus& status) const {
  if (!fetched_) return {};
  const int64_t held = kept_ + received_;
  if (held == status.UploadLength) return {};
  return Error::New(StringPrintf("Error! The service sent %lld of the content's %lld bytes",
                                 static_cast<long long>(held),
                                 static_cast<long long>(status.UploadLength)));
}

Error ContentFetch::Close() {
  if (auto* file = dynamic_cast<FileWriter*>(sink_.Buffer.get())) return file->Close();
  return {};
}

}  // namespace ork::transfer
