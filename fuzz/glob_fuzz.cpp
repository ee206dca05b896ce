// Label globs: compile, then match against a label and against the glob's
// own text. Input: "GLOB\nLABEL".

#include "fuzz/fuzz_input.h"
#include "src/base/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = tamble::fuzz::split_fields(tamble::fuzz::as_text(data, size), '\n', 2);
  auto glob = tamble::compile_glob(fields[0]);
  if (!glob) return 0;
  (void)tamble::match_glob(*glob, fields[1]);
  (void)tamble::match_glob(*glob, fields[0]);
  return 0;
}
