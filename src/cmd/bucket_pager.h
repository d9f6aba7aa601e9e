// The buckets of a project in one environment (`buckets list`).
#pragma once

#include <string>

#include "cmd/list_pager.h"

namespace ork::cmd {

class BucketPager final : public ListPager<api::Bucket> {
 public:
  BucketPager(std::string environmentID, std::string projectGuid, cli::Command& cmd)
      : ListPager(cmd),
        EnvironmentID(std::move(environmentID)),
        ProjectGuid(std::move(projectGuid)) {}

  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t perPage) override {
    return NewPagedParams(perPage);
  }
  /// A 404 answer means the project is unknown: "Error! project not found".
  Result<Page<api::Bucket>> FetchPage(PaginationParams& params) override;
  Error Item(api::Bucket bucket) override;
  void NotFound() override;

  std::string EnvironmentID;
  std::string ProjectGuid;

 protected:
  void PrintHeader(int64_t total) override;
};

/// "Error! project not found"
Error projectNotFoundError();

}  // namespace ork::cmd
