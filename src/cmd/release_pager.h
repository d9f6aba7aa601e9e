// The releases of a bucket (`releases list`), and the one-line form of a
// release that the badge questions print too.
#pragma once

#include <string>
#include <vector>

#include "cmd/list_pager.h"

namespace ork::cmd {

/// "  <created>  #<num> (<id>)  <badges> <notes>" (no newline); notes longer
/// than 50 bytes are cut and end in "...".
std::string FormatRelease(const api::Release& release);

/// The badge names joined by "," (no space); empty for no badges.
std::string formatBadges(const std::optional<std::vector<api::Badge>>& badges);
std::string formatBadges(const std::vector<api::Badge>& badges);

class ReleasePager final : public ListPager<api::Release> {
 public:
  ReleasePager(std::string environmentID, std::string bucketId, cli::Command& cmd)
      : ListPager(cmd), EnvironmentID(std::move(environmentID)), BucketId(std::move(bucketId)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t perPage) override {
    return NewPagedParams(perPage);
  }
  Result<Page<api::Release>> FetchPage(PaginationParams& params) override;
  Error Item(api::Release release) override;
  void NotFound() override;

  std::string EnvironmentID;
  std::string BucketId;

 protected:
  void PrintHeader(int64_t total) override;
};

}  // namespace ork::cmd
