#include "util/collecting_pager.h"

#include <cstdio>
#include <cstdlib>

namespace ork {

Error BucketStateChangedError() {
  return Error::New(
      "Error! The state of the bucket changed unexpectedly. Please retry this operation.");
}

namespace internal {

void MissingFetch() {
  std::fprintf(stderr, "ork: programming error: CollectingPager used without a Fetch function\n");
  std::fflush(stderr);
  std::abort();
}

}  // namespace internal

}  // namespace ork
