// The entries of one release (the detailed release view), numbered pages;
// the time limit is the command's non-zero --timeout, else the default.
#pragma once

#include <string>
#include <string_view>

#include "cmd/list_pager.h"

namespace ork::cmd {

/// Both release-entry listers print "  Entries:" as their header and one
/// "  - <path>  (version: <id>)" line per entry.
void printReleaseEntriesHeader(cli::Command& cmd);
void printReleaseEntryLine(cli::Command& cmd, std::string_view path, std::string_view version);

class ReleaseEntryPager final : public ListPager<api::Releaseentry> {
 public:
  ReleaseEntryPager(std::string environmentID, std::string bucketId, std::string releaseId,
                    cli::Command& cmd)
      : ListPager(cmd),
        EnvironmentID(std::move(environmentID)),
        BucketId(std::move(bucketId)),
        ReleaseId(std::move(releaseId)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t perPage) override {
    return NewPagedParams(perPage);
  }
  Result<Page<api::Releaseentry>> FetchPage(PaginationParams& params) override;
  Error Item(api::Releaseentry entry) override;
  /// Prints nothing: a release without entries shows no entry lines at all.
  void NotFound() override {}

  std::string EnvironmentID;
  std::string BucketId;
  std::string ReleaseId;

 protected:
  void PrintHeader(int64_t /*total*/) override { printReleaseEntriesHeader(Cmd); }
};

}  // namespace ork::cmd
