// The URL parser, alone and against a base. Input: "BASE\nINPUT" parses
// INPUT against BASE (when BASE parses); an input without a newline is parsed
// without a base. A URL that parses must serialize to text that parses back
// to the same URL.

#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "src/base/url.h"

namespace {

void check_round_trip(const tamble::Url& url) {
  std::string href = url.serialize();
  auto again = tamble::Url::parse(href);
  if (!again || again->serialize() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = tamble::fuzz::as_text(data, size);
  auto alone = tamble::Url::parse(input);
  if (alone) check_round_trip(*alone);

  auto newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  auto base = tamble::Url::parse(input.substr(0, newline));
  if (!base) return 0;
  check_round_trip(*base);
  auto relative = tamble::Url::parse(input.substr(newline + 1), &*base);
  if (relative) check_round_trip(*relative);
  return 0;
}
