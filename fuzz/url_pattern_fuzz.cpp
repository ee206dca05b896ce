// URL patterns: the constructor-string split, the build from components (the
// URL also taken as their base URL) and the access-entry compile, then a
// match against the URL. Input: "PATTERN\nURL".

#include "fuzz/fuzz_input.h"
#include "src/base/url.h"
#include "src/base/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = tamble::fuzz::split_fields(tamble::fuzz::as_text(data, size), '\n', 2);
  std::string_view pattern_text = fields[0];
  std::string_view url_text = fields[1];

  auto init = tamble::parse_url_pattern_constructor_string(pattern_text);
  if (init) (void)tamble::build_url_pattern(*init);
  (void)tamble::build_url_pattern(pattern_text, url_text);

  auto pattern = tamble::compile_url_pattern(pattern_text);
  if (!pattern) return 0;
  auto url = tamble::Url::parse(url_text);
  if (url) (void)tamble::match_url_pattern(*pattern, *url);
  return 0;
}
