// The fast reader of entry list pages, against the record decoder.
//
// Input: a page's text. Where the fast reader reads it, the record decoder
// reads it too (as a list response's body), into as many entries with the
// same path, ids, hash, size and completeness. Where it does not, the page
// is the record decoder's alone and there is nothing to compare.
#include <string>

#include "api/entry_page_testing.h"
#include "fuzz_target.h"

ORK_FUZZ_TARGET(entry_page) {
  using namespace ork::fuzz;
  const std::string why = ork::api::testing::EntryPageDisagreement(data);
  FUZZ_CHECK(why.empty(), "on " + Show(data) + ": " + why);
}
