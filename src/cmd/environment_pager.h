// The environments of a project (`environments list`), cursor-paged.
#pragma once

#include <string>

#include "cmd/list_pager.h"

namespace ork::cmd {

// Holds only what is particular to environments; ListPager drives the calls.
class EnvironmentPager final : public ListPager<api::Environment> {
 public:
  EnvironmentPager(std::string projectID, cli::Command& cmd)
      : ListPager(cmd), ProjectID(std::move(projectID)) {}

  // Seek parameters match FetchPage, which passes on the last item's ID as the cursor.
  std::unique_ptr<PaginationParams> CreatePaginationParams(int64_t perPage) override {
    return NewSeekParams(perPage);
  }
  Result<Page<api::Environment>> FetchPage(PaginationParams& params) override;
  Error Item(api::Environment environment) override;
  void NotFound() override;

  // Goes into each page's request and into the header.
  std::string ProjectID;

 protected:
  void PrintHeader(int64_t total) override;
};

}  // namespace ork::cmd
