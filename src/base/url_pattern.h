#pragma once
// URL patterns by the WHATWG URL Pattern standard: a pattern text is split by
// the constructor-string parser, each component is compiled once into a
// regular expression in JavaScript's syntax, which GLib's GRegex runs in its
// translation (src/base/js_regexp.h), and a parsed URL matches when every
// component matches its expression.

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/glib_ptr.h"
#include "src/base/result.h"
#include "src/base/url.h"

namespace tamble {

struct UrlPatternComponent {
  std::string pattern;  // the normalized pattern string of the component
  // The component's expression in JavaScript's syntax, as the standard
  // generates it; `regex` is compiled from its translation into PCRE.
  std::string regex_source;
  GUnique<GRegex> regex;  // read-only, shareable
  std::vector<std::string> group_names;
  bool has_regexp_groups = false;
  // Shortcuts that give the expression's own answer without running it:
  // a component of fixed text alone matches exactly that text, and a lone
  // "*" matches any text without line breaks (others go to the expression).
  enum class Shortcut { kNone, kExact, kAnything } shortcut = Shortcut::kNone;
  std::string exact_text;  // for kExact
};

struct UrlPattern {
  std::string text;  // the text the pattern was compiled from
  UrlPatternComponent protocol;
  UrlPatternComponent username;
  UrlPatternComponent password;
  UrlPatternComponent hostname;
  UrlPatternComponent port;
  UrlPatternComponent pathname;
  UrlPatternComponent search;
  UrlPatternComponent hash;
};

// The components a URL pattern is built from; an absent component is "*"
// when the pattern is built.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;
};

// Splits a constructor string into its components, as the standard's
// constructor-string parser does (no defaults applied).
Result<UrlPatternInit> parse_url_pattern_constructor_string(std::string_view text);

// Builds a pattern from components with the standard's default options
// (case-sensitive). With a base URL, the base's components fill those that
// the init leaves out, up to the first one it gives (never the user name
// or password), and a relative pathname is resolved against the base's
// path; a base that is not a URL is refused. Components still absent
// become "*".
Result<UrlPattern> build_url_pattern(const UrlPatternInit& init);

// Builds a pattern from a constructor string, optionally against a base
// URL, as the standard's constructor does: a string without a protocol
// needs the base.
Result<UrlPattern> build_url_pattern(std::string_view text, std::optional<std::string_view> base_url);

// Compiles the pattern text of an access entry: splits it by the
// constructor-string parser (a text without a protocol is refused), then
// applies the access-control defaults (a hostname without a port gets the
// empty port; an absent or empty search or hash, and an absent, empty or
// "/" pathname, become "*") and builds it.
Result<UrlPattern> compile_url_pattern(std::string_view text);

// True when every component of `url` (absent port, query or fragment read as
// the empty string) matches the pattern's component.
bool match_url_pattern(const UrlPattern& pattern, const Url& url);

}  // namespace tamble
