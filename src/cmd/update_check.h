// The hourly check for a newer version of the program: asks the service's
// client-version list (no credentials) and writes a notice on standard
// error when a newer version exists. The time of the last check is kept in
// the configuration (key "last_update_check"), so runs sharing the file check
// at most once an hour. Failures never reach the command. ORK_NO_UPDATE_CHECK
// turns it off (machines without network), and so does CI (set by every
// common CI service), so that pipelines do not ask on every fresh HOME.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/error.h"

namespace ork::cmd {

inline constexpr std::chrono::hours kUpdateCheckInterval{1};
/// Limit for the whole version request.
inline constexpr std::chrono::seconds kUpdateCheckTimeout{10};
/// The operating-system name the version list is keyed by.
extern const char* const kUpdatePlatform;

/// One published build of the program.
struct DownloadInfo {
  std::string Version;  ///< a valid semantic version
  std::string filename;
  int64_t size = 0;
  std::string Created;
  std::string Link;
};

/// True when ORK_NO_UPDATE_CHECK holds a value other than "" and "0", or CI
/// one other than "", "false" and "0": the check is then skipped whole (no
/// request, nothing stored).
bool UpdateCheckDisabled();

/// Runs the check against the default host, unless UpdateCheckDisabled();
/// with `verbose` a failure is written as a log line, otherwise it is silent.
void CheckUpdate(const std::string& version, bool verbose);
/// The same against the version list at `base` for `platform` (tests).
void CheckUpdate(const std::string& base, const std::string& platform, const std::string& version,
                 bool verbose);

/// Whether a version newer than `version` is published for `platform` at
/// `base` + "/api/v1/cli/". Within an hour of the stored check time: false,
/// without a request. Otherwise stores the current time first, then asks.
Result<bool> updateAvailable(const std::string& base, const std::string& platform,
                             const std::string& version);

/// The stored time of the last check (the file's, or ORK_LAST_UPDATE_CHECK's
/// even when the file lacks the key); 1970-01-01 when missing or not a number.
std::chrono::sys_seconds getLastUpdateCheckTime();
/// Stores `t` (whole seconds since 1970 as decimal text) and writes the file.
void setLastUpdateCheckTime(std::chrono::sys_seconds t);

/// The builds published for `platform` ("linux", "darwin", "windows"), in
/// the order the service lists them; empty when the list is absent.
Result<std::vector<DownloadInfo>> getLatestCliVersions(const std::string& base,
                                                       const std::string& platform);

}  // namespace ork::cmd
