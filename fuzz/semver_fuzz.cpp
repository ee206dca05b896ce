// The semantic-version parser. A version that parses must print as text that
// parses back to the same version.

#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "src/base/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto version = tamble::SemanticVersion::parse(tamble::fuzz::as_text(data, size));
  if (!version) return 0;
  auto again = tamble::SemanticVersion::parse(version->to_string());
  if (!again || !(*again == *version)) std::abort();
  return 0;
}
