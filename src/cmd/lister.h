// What the listers of the command groups share: the running command, the
// header printed once per walk, and the small text helpers of their lines.
//
// A lister is made fresh by its command for one walk and handed to
// `Paginate` (util/pagination.h). `FetchPage` runs on the walk's fetching
// thread and uses the client captured when the lister was made; `Header`,
// `Item` and `NotFound` run on the caller's thread and print through the
// command's output writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.h"
#include "cli/command.h"
#include "cmd/root.h"
#include "util/error.h"
#include "util/pagination.h"

namespace ork::cmd {

/// Base of the printing listers.
template <class T>
class ListPager : public Pager<T> {
 public:
  explicit ListPager(cli::Command& cmd) : Cmd(cmd), Client(cli) {}

  /// Prints the header for the first total only.
  Error Header(int64_t total) final {
    if (!printedHeader) {
      printedHeader = true;
      PrintHeader(total);
    }
    return {};
  }

  /// The running command: its output writer receives every line.
  cli::Command& Cmd;

 protected:
  virtual void PrintHeader(int64_t total) = 0;

  bool printedHeader = false;
  /// The run's client as it was when the lister was made.
  std::shared_ptr<api::NimbaraCli> Client;
};

/// The run's service client, or the error of a command that has none
/// (a pre-run that did not log in).
Result<std::shared_ptr<api::NimbaraCli>> listClient(const std::shared_ptr<api::NimbaraCli>& client);

/// printf into a string.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// A time in local time ("YYYY-MM-DD hh:mm:ss"); empty when absent.
std::string formatOptionalTime(const std::optional<api::DateTime>& t);

/// `text` when it has at most `limit` bytes, else its first `limit` bytes
/// and "...". The cut never splits a UTF-8 character: it moves back to the
/// start of the character that would be split.
std::string cutText(std::string_view text, size_t limit);

}  // namespace ork::cmd
