/*
 * Holds the parts of the collecting pager that do not depend on the item type, outside its
 * template.
 */
#include "util/collecting_pager.h"

#include "util/log.h"

namespace ork {

Error BucketStateChangedError() {
  return Error::New(
      "Error! The state of the bucket changed unexpectedly. Please retry this operation.");
}

namespace internal {

void MissingFetch() { ProgrammingError("CollectingPager used without a Fetch function"); }

}  // namespace internal

}  // namespace ork
