// What the pagination engine needs of a list operation's parameter record:
// setters for the paging query parameters. Records of operations paged by
// number implement RequestParamsWithPagination, those that can also seek
// implement RequestParamsWithSeek as well.
#pragma once

#include <cstdint>
#include <string>

namespace ork {

struct RequestParamsWithPerPage {
  virtual ~RequestParamsWithPerPage() = default;
  virtual void SetPerPage(int64_t per_page) = 0;
};

struct RequestParamsWithPagination : virtual RequestParamsWithPerPage {
  virtual void SetPage(int64_t page) = 0;
};

struct RequestParamsWithSeek : virtual RequestParamsWithPerPage {
  virtual void SetStartingAfter(std::string starting_after) = 0;
};

}  // namespace ork
