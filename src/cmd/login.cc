// The login layer: the API key saved per API host in the credential store,
// checking a key by asking the service who owns it, and the client factory
// every command uses.
#include "cmd/login.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "store/credential_store.h"
#include "store/keyring_prompt.h"
#include "util/echo_off.h"
#include "util/fd_io.h"
#include "util/standard_streams.h"

namespace ork::cmd {
namespace {

constexpr const char* kNoSavedCredentials =
    "No saved credentials found. Run 'auth login' to login to your account.";
constexpr std::chrono::seconds kUserInfoTimeout{30};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string CurrentHost() { return api::GetDefaultTransportConfig().Host; }

Result<std::string> ReadKeyFromStandardInput() {
  store::MarkStandardInputSpent();
  return ReadKeyFromInput(STDIN_FILENO, Streams().InputIsTerminal() ? STDERR_FILENO : -1);
}

Result<std::string> ReadKeyFromInput(int fd, int prompt_fd) {
  std::string line;
  bool ended = false;  // a line end was read
  if (prompt_fd >= 0) WriteAll(prompt_fd, kKeyPrompt);
  {
    // The prompt's line is ended however the reading ends, a signal included.
    struct LineEnd {
      int fd;
      ~LineEnd() {
        if (fd >= 0) WriteAll(fd, "\n");
      }
    } line_end{prompt_fd};
    EchoOff echo_off(fd, prompt_fd);
    char buf[512];
    while (!ended && line.size() <= kMaxKeyLine) {
      // Never more than one byte past the limit: that is enough to know.
      size_t want = std::min(sizeof buf, kMaxKeyLine + 1 - line.size());
      const ssize_t n = ReadRetrying(fd, buf, want);
      if (n < 0) {
        return Error::New(std::string("Error! Cannot read the API key from standard input: ") +
                          std::strerror(errno));
      }
      if (n == 0) break;
      std::string_view got(buf, static_cast<size_t>(n));
      if (size_t end = got.find('\n'); end != std::string_view::npos) {
        got = got.substr(0, end);
        ended = true;
      }
      line.append(got);
    }
  }
  if (line.size() > kMaxKeyLine) {
    return Error::New("Error! The first line of standard input is longer than " +
                      std::to_string(kMaxKeyLine / 1024) + " KiB: it cannot be an API key.");
  }
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && IsBlank(line[begin])) ++begin;
  while (end > begin && IsBlank(line[end - 1])) --end;
  if (begin == end) {
    return Error::New("Error! No API key on standard input: its first line is empty.");
  }
  return line.substr(begin, end - begin);
}

Result<std::string> CheckLoginState() {
  auto key = store::DefaultCredentialStore->Get(CurrentHost());
  if (!key) {
    // A missing entry is the usual case. A store that cannot be opened or
    // read (no keyring, wrong passphrase) says why, so the user is not told
    // to log in again when that would not help.
    if (store::IsItemNotFound(key.error())) return Error::New(kNoSavedCredentials);
    return Wrap(key.error(), "Error! Cannot read the saved credentials: ");
  }
  return std::move(*key);
}

Error SaveCredentials(const std::string& key) {
  return store::DefaultCredentialStore->Set(CurrentHost(), key);
}

Error RemoveSavedCredentials() { return store::DefaultCredentialStore->Delete(CurrentHost()); }

Result<bool> HasSavedCredentials() {
  return store::DefaultCredentialStore->Contains(CurrentHost());
}

Result<api::User> GetUserInfo(const std::string& key) {
  api::NimbaraCli client = api::getClientWithApiKey(key);
  api::GetUserInfoParams params;
  params.SetTimeout(kUserInfoTimeout);
  auto res = client.Users.GetUserInfo(params);
  if (!res) return res.error();
  return std::move(res->Payload);
}

Result<api::NimbaraCli> GetClientWithSavedLogin(const std::string& apikey) {
  if (!apikey.empty()) return api::getClientWithApiKey(apikey);
  auto key = CheckLoginState();
  if (!key) return key.error();
  return api::getClientWithApiKey(*key);
}

}  // namespace ork::cmd
