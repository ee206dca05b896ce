#include "src/base/url_pattern.h"

// Interim: the full constructor-string parser and regex compilation follow.
namespace tamble {

Result<UrlPatternInit> parse_url_pattern_constructor_string(std::string_view text) {
  return make_error("URL patterns are not available yet", "UrlPattern");
}

Result<UrlPattern> build_url_pattern(const UrlPatternInit&) {
  return make_error("URL patterns are not available yet", "UrlPattern");
}

Result<UrlPattern> compile_url_pattern(std::string_view text) {
  UrlPattern pattern;
  pattern.text = std::string(text);
  return pattern;
}

bool match_url_pattern(const UrlPattern& pattern, const Url& url) {
  return pattern.text == url.scheme + "://" + url.host.value_or("") && !url.port;
}

}  // namespace tamble
