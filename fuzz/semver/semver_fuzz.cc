// Semantic versions from the service's version list.
//
// Input: up to three versions, one per line. A version that parses is
// written back as exactly the text it came from (parsing is strict, so the
// text is canonical) and reads back equal. Precedence is an order: equal
// to itself, antisymmetric, transitive.
#include <string>

#include "fuzz_support.h"
#include "util/semver.h"

namespace ork::fuzz {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

}  // namespace
}  // namespace ork::fuzz

ORK_FUZZ_TARGET(semver) {
  using ork::CompareSemVer;
  using ork::SemVer;
  using ork::fuzz::Show;
  using ork::fuzz::Sign;
  std::vector<SemVer> versions;
  for (std::string_view text : ork::fuzz::SplitInput(data, 3)) {
    auto v = SemVer::Parse(text);
    if (!v) continue;
    FUZZ_CHECK(v->String() == text, Show(text) + " is written " + Show(v->String()));
    auto again = SemVer::Parse(v->String());
    FUZZ_CHECK(again && CompareSemVer(*again, *v) == 0 && again->build == v->build,
               Show(text) + " reads back differently");
    FUZZ_CHECK(CompareSemVer(*v, *v) == 0 && !(*v < *v), Show(text) + " differs from itself");
    versions.push_back(std::move(*v));
  }
  for (const SemVer& a : versions) {
    for (const SemVer& b : versions) {
      FUZZ_CHECK(Sign(CompareSemVer(a, b)) == -Sign(CompareSemVer(b, a)),
                 "not antisymmetric: " + a.String() + " and " + b.String());
      for (const SemVer& c : versions) {
        if (CompareSemVer(a, b) <= 0 && CompareSemVer(b, c) <= 0) {
          FUZZ_CHECK(CompareSemVer(a, c) <= 0,
                     "not transitive: " + a.String() + ", " + b.String() + ", " + c.String());
        }
      }
    }
  }
}
