/*
 * Tells the user when the service lists a newer build than the running one. CheckUpdate first
 * looks at the variables that turn the check off; updateAvailable then compares the stored time
 * with the clock, stores the new time, fetches the version lists and compares the last entry for
 * the platform with the running version. Errors travel up as results and end in CheckUpdate, which
 * returns nothing, so a failed check does not fail the command.
 */
#include "cmd/update_check.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "api/http.h"
#include "api/json_value.h"
#include "config/registry.h"
#include "util/build_info.h"
#include "util/integer.h"
#include "util/log.h"
#include "util/semver.h"
#include "util/terminal_text.h"

namespace ork::cmd {

#if defined(__APPLE__)
// The value must be a key of kListOfPlatform in getLatestCliVersions. Systems other than macOS and
// Windows use the Linux list.
const char* const kUpdatePlatform = "darwin";
#elif defined(_WIN32)
const char* const kUpdatePlatform = "windows";
#else
const char* const kUpdatePlatform = "linux";
#endif

namespace {

constexpr const char* kLastUpdateCheckKey = "last_update_check";
constexpr const char* kVersionListPath = "api/v1/cli/";

// A base-10 signed 64-bit integer filling the whole text (optional sign).
std::optional<int64_t> ParseInt64(std::string_view text) {
  const ParsedInteger n = ReadInt64(text, {.plus = true});
  if (!n) return std::nullopt;
  return n.value;
}

using api::JsonNode;

// A null succeeds and leaves `out` untouched, so a null field reads the same as an absent one. Any
// other kind that is not a string is an error.
Error DecodeText(const JsonNode& node, const char* field, std::string& out) {
  if (node.kind == JsonNode::Kind::kNull) return Error();
  if (node.kind != JsonNode::Kind::kString) {
    return Error::New(std::string("cannot read a ") + api::JsonKindName(node.kind) +
                      " as the text of \"" + field + "\"");
  }
  out = node.text;
  return Error();
}

// Members with other names are skipped, so new fields in the document do not break the check. The
// first bad field ends the decoding, and DecodeList then drops the whole list.
Error DecodeDownloadInfo(const JsonNode& node, DownloadInfo& info) {
  if (node.kind != JsonNode::Kind::kObject) {
    return Error::New(std::string("cannot read a ") + api::JsonKindName(node.kind) +
                      " as a download");
  }
  for (const auto& [name, value] : node.members) {
    Error err;
    if (name == "version") {
      err = DecodeText(value, "version", info.Version);
      // A string here must parse as a version, even in an entry that is never compared. A null is
      // let through with the version left empty.
      if (!err && value.kind == JsonNode::Kind::kString) {
        if (auto parsed = SemVer::Parse(info.Version); !parsed) err = parsed.error();
      }
    } else if (name == "filename") {
      err = DecodeText(value, "filename", info.filename);
    } else if (name == "created") {
      err = DecodeText(value, "created", info.Created);
    } else if (name == "link") {
      err = DecodeText(value, "link", info.Link);
    } else if (name == "size" && value.kind != JsonNode::Kind::kNull) {
      // The number's text is parsed as an integer, not converted from floating point: 2048 is
      // accepted, while 20.5 leaves `size` empty and gives an error that quotes the number.
      auto size = value.kind == JsonNode::Kind::kNumber ? ParseInt64(value.text) : std::nullopt;
      if (!size) {
        err = Error::New(std::string("cannot read ") +
                         (value.kind == JsonNode::Kind::kNumber
                              ? "the number " + value.text
                              : std::string("a ") + api::JsonKindName(value.kind)) +
                         " as the integer \"size\"");
      } else {
        info.size = *size;
      }
    }
    if (err) return err;
  }
  return Error();
}

// The list under `key` of the version document; absent or null gives none.
Result<std::vector<DownloadInfo>> DecodeList(const JsonNode& document, const char* key) {
  std::vector<DownloadInfo> list;
  const JsonNode* node = document.Find(key);
  if (!node || node->kind == JsonNode::Kind::kNull) return list;
  if (node->kind != JsonNode::Kind::kArray) {
    return Error::New(std::string("cannot read a ") + api::JsonKindName(node->kind) +
                      " as the list \"" + key + "\"");
  }
  for (const JsonNode& item : node->items) {
    DownloadInfo info;
    if (Error err = DecodeDownloadInfo(item, info)) return err;
    list.push_back(std::move(info));
  }
  return list;
}

}  // namespace

// A missing or unreadable value gives the epoch, as if the last check had been made in 1970.
std::chrono::sys_seconds getLastUpdateCheckTime() {
  // ORK_LAST_UPDATE_CHECK counts even while the file lacks the key (a fresh
  // HOME), so that a pipeline can hold the check off by the variable alone.
  if (config::IsSet(kLastUpdateCheckKey) || config::Default().EnvValue(kLastUpdateCheckKey)) {
    if (auto seconds = ParseInt64(config::GetString(kLastUpdateCheckKey))) {
      return std::chrono::sys_seconds(std::chrono::seconds(*seconds));
    }
  }
  return std::chrono::sys_seconds();
}

void setLastUpdateCheckTime(std::chrono::sys_seconds t) {
  // Written as decimal seconds since the epoch, the form getLastUpdateCheckTime reads back.
  config::Set(kLastUpdateCheckKey, std::to_string(t.time_since_epoch().count()));
}

// Fetches the version document and returns one platform's list in the service's order. `base`
// should not end in a slash, since one is added here. A status other than 200 is an error, even
// another success code.
Result<std::vector<DownloadInfo>> getLatestCliVersions(const std::string& base,
                                                       const std::string& platform) {
  auto response = api::HttpGet(base + "/" + kVersionListPath, kUpdateCheckTimeout);
  if (!response) return response.error();
  if (response->status != 200) {
    return Error::New("bad response from CLI update check (" + api::StatusText(response->status) +
                      ")");
  }

  // Every platform's list is decoded, as the whole document must be valid.
  auto fail = [](const Error& err) {
    return Error::New("failed to parse version CLI version response! " + err.Text());
  };
  auto document = api::ParseJson(response->body, /*allow_trailing=*/true);
  if (!document) return fail(document.error());
  std::map<std::string, std::vector<DownloadInfo>> lists;
  // A null document is accepted and leaves `lists` empty, which ends as an empty result rather
  // than an error.
  if (document->kind != JsonNode::Kind::kNull) {
    if (document->kind != JsonNode::Kind::kObject) {
      return fail(Error::New(std::string("cannot read a ") + api::JsonKindName(document->kind) +
                             " as the version list"));
    }
    for (const char* key : {"osx", "windows", "linux"}) {
      auto list = DecodeList(*document, key);
      if (!list) return fail(list.error());
      lists[key] = std::move(*list);
    }
  }

  // Maps the program's platform names to the document's keys; only "darwin" differs, being listed
  // as "osx".
  static const std::map<std::string, std::string> kListOfPlatform = {
      {"linux", "linux"}, {"darwin", "osx"}, {"windows", "windows"}};
  auto it = kListOfPlatform.find(platform);
  // Tested after the request and the decoding, so for an unknown platform a network or parse error
  // is reported first.
  if (it == kListOfPlatform.end()) {
    return Error::New("No CLI versions found for platform '" + platform + "'");
  }
  // Indexing creates an empty list when the document was null. The map is local, so its list can
  // be moved out.
  return std::move(lists[it->second]);
}

Result<bool> updateAvailable(const std::string& base, const std::string& platform,
                             const std::string& version) {
  using std::chrono::seconds;
  auto now = std::chrono::floor<seconds>(std::chrono::system_clock::now());
  auto last = getLastUpdateCheckTime().time_since_epoch().count();
  constexpr int64_t kInterval = std::chrono::duration_cast<seconds>(kUpdateCheckInterval).count();
  // A stored time so far ahead that adding the interval overflows is in the
  // future as well.
  if (last > std::numeric_limits<int64_t>::max() - kInterval ||
      now.time_since_epoch().count() < last + kInterval) {
    return false;
  }

  // Stored before asking, so a failed check waits for the next interval too.
  setLastUpdateCheckTime(now);

  auto versions = getLatestCliVersions(base, platform);
  if (!versions) return versions.error();
  // Also guards the back() call below, which is undefined on an empty vector.
  if (versions->empty()) return false;

  // The service lists the latest build last.
  auto latest = SemVer::Parse(versions->back().Version);
  if (!latest) return latest.error();
  auto current = SemVer::Parse(version);
  if (!current) return current.error();
  // Strictly older only: running 1.2.0 against a listed 1.3.0 gives true, while an equal or older
  // listed version gives false.
  return *current < *latest;
}

// A variable counts as given when it is set to something outside its own list of off values.
// CI=true stops the check and CI=false does not, but ORK_NO_UPDATE_CHECK=false does stop it,
// because "false" is not in that list. The comparison is exact, so CI=False stops it too.
bool UpdateCheckDisabled() {
  auto given = [](const char* name, std::initializer_list<std::string_view> off) {
    const auto value = config::Variable(name);
    if (!value) return false;
    return std::find(off.begin(), off.end(), std::string_view(*value)) == off.end();
  };
  return given("ORK_NO_UPDATE_CHECK", {"", "0"}) || given("CI", {"", "false", "0"});
}

void CheckUpdate(const std::string& version, bool verbose) {
  CheckUpdate(std::string("https://") + build::kDefaultHost, kUpdatePlatform, version, verbose);
}

// Takes the server and platform as arguments, so a caller can run the check against another host
// than the built-in one.
void CheckUpdate(const std::string& base, const std::string& platform, const std::string& version,
                 bool verbose) {
  // Comes before updateAvailable, so a disabled check neither stores a new time nor sends a
  // request.
  if (UpdateCheckDisabled()) return;
  auto available = updateAvailable(base, platform, version);
  if (!available) {
    if (verbose) LogLine(OneLine(available.error().Text()));
    return;
  }
  if (*available) {
    LogLine(std::string("An update of the Cloud Nimbara CLI is available. Please visit ") +
            build::kDashboardUrl + " to get the latest version.");
  }
}

}  // namespace ork::cmd
