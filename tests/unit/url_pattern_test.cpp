#include "src/base/url_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <span>

#include "tests/unit/random_edits.h"

namespace tamble {
namespace {

Url url(std::string_view text) {
  Result<Url> parsed = Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Url{};
}

// Builds a pattern from a constructor string the way the standard does,
// without the access-control defaults.
Result<UrlPattern> standard_pattern(std::string_view text) { return build_url_pattern(text, std::nullopt); }

Result<UrlPattern> standard_pattern(std::string_view text, std::string_view base) {
  return build_url_pattern(text, base);
}

TEST(UrlPattern, ConstructorStringSplitsComponents) {
  struct Case {
    const char* text;
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"https://www.pellmarrow.com", "https", none, none, "www.pellmarrow.com", "", none, none, none},
      {"https://example.com:8080/foo?q#h", "https", none, none, "example.com", "8080", "/foo", "q", "h"},
      {"https://user\\:pw@example.com/", "https", "user", "pw", "example.com", "", "/", none, none},
      // Unescaped, ":pw" is a named group of the user name.
      {"https://user:pw@example.com/", "https", "user:pw", none, "example.com", "", "/", none, none},
      {"https://example.com?x", "https", none, none, "example.com", "", "/", "x", none},
      {"https://example.com#x", "https", none, none, "example.com", "", "/", "", "x"},
      {"https://[::1]:8080/", "https", none, none, "[::1]", "8080", "/", none, none},
      {"http{s}?://example.com/*", "http{s}?", none, none, "example.com", "", "/*", none, none},
      {"data\\:foo*", "data", none, none, "", "", "foo*", none, none},
      {"data:foo*", none, none, none, none, none, "data:foo*", none, none},  // ":foo" is a name
      {"/just/a/path", none, none, none, none, none, "/just/a/path", none, none},
      {"#only-hash", none, none, none, none, none, none, none, "only-hash"},
      {"https://example.com/x?a=:b", "https", none, none, "example.com", "", "/x", "a=:b", none},
      // After a group, "?" is a modifier, not the start of the search.
      {"https://example.com/:id(\\d+)?a", "https", none, none, "example.com", "", "/:id(\\d+)?a", none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<UrlPatternInit> init = parse_url_pattern_constructor_string(c.text);
    ASSERT_TRUE(init.ok()) << init.error().message;
    EXPECT_EQ(init->protocol, c.protocol);
    EXPECT_EQ(init->username, c.username);
    EXPECT_EQ(init->password, c.password);
    EXPECT_EQ(init->hostname, c.hostname);
    EXPECT_EQ(init->port, c.port);
    EXPECT_EQ(init->pathname, c.pathname);
    EXPECT_EQ(init->search, c.search);
    EXPECT_EQ(init->hash, c.hash);
  }
}

TEST(UrlPattern, MatchesLikeTheStandard) {
  struct Case {
    const char* pattern;
    const char* input;
    bool matches;
  };
  const Case cases[] = {
      {"https://example.com/foo/bar", "https://example.com/foo/bar", true},
      {"https://example.com/foo/bar", "https://example.com/foo/bar?x=1#y", true},
      {"https://example.com/foo/bar", "https://example.com/foo/ba", false},
      {"https://example.com/foo/bar", "https://example.com/foo/bar/", false},
      {"https://example.com/foo/bar", "https://example.com:8080/foo/bar", false},
      {"https://example.com/:id", "https://example.com/123", true},
      {"https://example.com/:id", "https://example.com/123/456", false},
      {"https://example.com/:id", "https://example.com/", false},
      {"https://example.com/foo/:id?", "https://example.com/foo", true},
      {"https://example.com/:id?", "https://example.com/", false},  // the "/" belongs to the optional group
      {"https://example.com/*", "https://example.com/a/b/c", true},
      {"https://example.com/:id(\\d+)", "https://example.com/42", true},
      {"https://example.com/:id(\\d+)", "https://example.com/abc", false},
      {"https://example.com/foo{/bar}?", "https://example.com/foo", true},
      {"https://example.com/foo{/bar}?", "https://example.com/foo/bar", true},
      {"https://example.com/foo{/bar}?", "https://example.com/foo/baz", false},
      {"https://example.com/:p+", "https://example.com/a/b/c", true},
      {"https://example.com/:p+", "https://example.com/", false},
      {"https://example.com/foo/:p*", "https://example.com/foo", true},
      {"https://example.com/foo/:p*", "https://example.com/foo/a/b", true},
      {"https://example.com/(foo|bar)", "https://example.com/bar", true},
      {"https://example.com/(foo|bar)", "https://example.com/baz", false},
      {"https://example.com/fo\\*o", "https://example.com/fo*o", true},
      {"https://example.com/fo\\*o", "https://example.com/foo", false},
      {"https://*.example.com", "https://a.example.com/", true},
      {"https://*.example.com", "https://a.b.example.com/", true},
      {"https://*.example.com", "https://example.com/", false},
      {"https://:sub.example.com", "https://a.b.example.com/", false},
      {"https://:sub.example.com", "https://a.example.com/", true},
      {"http{s}?://example.com", "http://example.com/", true},
      {"http{s}?://example.com", "https://example.com/", true},
      {"http{s}?://example.com", "ftp://example.com/", false},
      {"https://example.com?q=1", "https://example.com/?q=1", true},
      {"https://example.com?q=1", "https://example.com/?q=2", false},
      {"https://example.com#frag", "https://example.com/#frag", true},
      {"https://example.com#frag", "https://example.com/?x#frag", false},
      {"https://EXAMPLE.com/A", "https://example.com/A", true},
      {"https://example.com/A", "https://example.com/a", false},
      {"https://example.com:443/", "https://example.com/", true},
      {"https://example.com/a/../b", "https://example.com/b", true},
      {"https://example.com/caf\xC3\xA9", "https://example.com/caf%C3%A9", true},
      {"https://[\\:\\:1]:8080/*", "https://[::1]:8080/x", true},
      {"https://[0\\:0\\:\\:1]/*", "https://[::1]/x", false},  // IPv6 pattern text is only lower-cased
      {"data\\:foo*", "data:foobar", true},
      {"data\\:foo*", "data:bar", false},
      {"https://user\\:pw@example.com/", "https://user:pw@example.com/", true},
      {"https://user\\:pw@example.com/", "https://example.com/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.input);
    Result<UrlPattern> pattern = standard_pattern(c.pattern);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    EXPECT_EQ(match_url_pattern(pattern.value(), url(c.input)), c.matches);
  }
}

TEST(UrlPattern, NormalizesComponentPatterns) {
  struct Case {
    const char* text;
    const char* hostname;
    const char* pathname;
  };
  const Case cases[] = {
      {"https://Example.COM/foo/:bar", "example.com", "/foo/:bar"},
      {"https://example.com/foo/(\\d+)", "example.com", "/foo/(\\d+)"},
      {"https://example.com/*", "example.com", "/*"},
      {"https://example.com/{a}b", "example.com", "/ab"},
      {"https://example.com/a b", "example.com", "/a%20b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<UrlPattern> pattern = standard_pattern(c.text);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    EXPECT_EQ(pattern->hostname.pattern, c.hostname);
    EXPECT_EQ(pattern->pathname.pattern, c.pathname);
  }
  // A named segment wildcard reads back as its plain name.
  Result<UrlPattern> named = standard_pattern("https://example.com/:a([^\\/]+?)");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->pathname.pattern, "/:a");
  EXPECT_FALSE(named->pathname.has_regexp_groups);
  EXPECT_EQ(named->pathname.group_names, std::vector<std::string>{"a"});
  Result<UrlPattern> regexp = standard_pattern("https://example.com/(\\d+)/:x");
  ASSERT_TRUE(regexp.ok());
  EXPECT_TRUE(regexp->pathname.has_regexp_groups);
  EXPECT_EQ(regexp->pathname.group_names, (std::vector<std::string>{"0", "x"}));
  EXPECT_EQ(regexp->pathname.regex_source, "^(?:\\/(\\d+))(?:\\/([^\\/]+?))$");
}

TEST(UrlPattern, RefusesBadPatternsWithPosition) {
  struct Case {
    const char* text;
    const char* message_part;
  };
  const Case cases[] = {
      {"https://example.com/(", "at position 20"},
      {"https://example.com/(abc", "at position 20"},
      {"https://example.com/(?x)", "regular expression group"},
      {"https://example.com/(a(b))", "capturing"},
      {"https://example.com/()", "empty"},
      {"https://example.com/:id/:id", "used twice"},
      {"https://example.com/:", "group name"},
      {"https://example.com/{a", "not closed"},
      {"https://example.com/([)", "not a valid regular expression"},
      {"https://example.com/(\xC3\xA9)", "not ASCII"},
      {"https://exa mple.com", "hostname"},
      {"https://example.com:-1", "port"},
      {"https://example.com:99999", "port"},
      {"ht tp://example.com", "protocol"},
      {"https://example.com/\\", "lone backslash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<UrlPattern> pattern = compile_url_pattern(c.text);
    ASSERT_FALSE(pattern.ok());
    EXPECT_TRUE(pattern.error().message.starts_with("invalid URL pattern: ")) << pattern.error().message;
    EXPECT_NE(pattern.error().message.find(c.message_part), std::string::npos) << pattern.error().message;
    EXPECT_NE(pattern.error().message.find(" at position "), std::string::npos) << pattern.error().message;
  }
}

TEST(UrlPattern, AccessDefaultsAdmitOneHostOnItsDefaultPort) {
  Result<UrlPattern> bare = compile_url_pattern("https://pellmarrow.com");
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_EQ(bare->text, "https://pellmarrow.com");
  EXPECT_EQ(bare->protocol.pattern, "https");
  EXPECT_EQ(bare->hostname.pattern, "pellmarrow.com");
  EXPECT_EQ(bare->port.pattern, "");
  for (const UrlPatternComponent* any : {&bare->username, &bare->password, &bare->pathname, &bare->search, &bare->hash})
    EXPECT_EQ(any->pattern, "*");

  struct Case {
    const char* input;
    bool matches;
  };
  const Case cases[] = {
      {"https://pellmarrow.com", true},
      {"https://pellmarrow.com/a/b?c=d#e", true},
      {"https://pellmarrow.com:443/", true},    // the default port is dropped by the URL parser
      {"https://pellmarrow.com:8443/", false},  // an explicit other port
      {"https://pellmarrow.com:80/", false},
      {"http://pellmarrow.com/", false},
      {"wss://pellmarrow.com/", false},
      {"https://www.pellmarrow.com/", false},
      {"https://evil.pellmarrow.com/", false},
      {"https://pellmarrow.com.evil.example/", false},
      {"https://xpellmarrow.com/", false},
      {"https://pellmarrow.co/", false},
      {"https://pellmarrow.com./", false},
      {"https://user:pass@pellmarrow.com/x", true},
      {"https://PELLMARROW.COM/", true},
      {"HTTPS://PellMarrow.Com:0443/?Q#F", true},
      {"https://pellmarrow.com\\@evil.example/", true},  // the host is pellmarrow.com
      {"https://evil.example\\@pellmarrow.com/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(match_url_pattern(bare.value(), url(c.input)), c.matches);
  }

  // The defaults: "/" or no pathname, and empty search and hash, match anything.
  struct Defaults {
    const char* text;
    const char* input;
    bool matches;
  };
  const Defaults defaults[] = {
      {"https://pellmarrow.com/", "https://pellmarrow.com/deep/path", true},
      {"https://pellmarrow.com/?#", "https://pellmarrow.com/p?q#h", true},
      {"https://pellmarrow.com/app", "https://pellmarrow.com/app?x", true},
      {"https://pellmarrow.com/app", "https://pellmarrow.com/other", false},
      {"https://pellmarrow.com:8443", "https://pellmarrow.com:8443/x", true},
      {"https://pellmarrow.com:8443", "https://pellmarrow.com/x", false},
      {"https://pellmarrow.com:443", "https://pellmarrow.com/x", true},
  };
  for (const Defaults& d : defaults) {
    SCOPED_TRACE(std::string(d.text) + " vs " + d.input);
    Result<UrlPattern> pattern = compile_url_pattern(d.text);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    EXPECT_EQ(match_url_pattern(pattern.value(), url(d.input)), d.matches);
  }
}

// One row of a standard-conformance table: a pattern, an optional base URL,
// and a URL that it must match or not; or the kind of refusal.
enum class Expect { kMatch, kNoMatch, kInvalid, kUnsupported };

struct ConformanceRow {
  const char* pattern;
  const char* input;  // unused for refusals
  Expect expect;
  const char* base = nullptr;
};

void check_rows(std::span<const ConformanceRow> rows) {
  for (const ConformanceRow& row : rows) {
    SCOPED_TRACE(std::string(row.pattern) + (row.base ? std::string(" base ") + row.base : "") + " vs " +
                 (row.input ? row.input : ""));
    Result<UrlPattern> pattern = row.base ? standard_pattern(row.pattern, row.base) : standard_pattern(row.pattern);
    switch (row.expect) {
      case Expect::kMatch:
      case Expect::kNoMatch:
        EXPECT_TRUE(pattern.ok()) << pattern.error().message;
        if (pattern.ok()) {
          EXPECT_EQ(match_url_pattern(pattern.value(), url(row.input)), row.expect == Expect::kMatch);
        }
        break;
      case Expect::kInvalid:
        EXPECT_FALSE(pattern.ok());
        if (!pattern.ok()) {
          EXPECT_NE(pattern.error().message.find("not a valid regular expression"), std::string::npos)
              << pattern.error().message;
        }
        break;
      case Expect::kUnsupported:
        EXPECT_FALSE(pattern.ok());
        if (!pattern.ok()) {
          EXPECT_NE(pattern.error().message.find("cannot be matched here"), std::string::npos)
              << pattern.error().message;
        }
        break;
    }
  }
}

// In the protocol, user name, password, search, hash and an opaque path a
// segment wildcard has no delimiter to stop at: it takes any text.
TEST(UrlPattern, NamedGroupsWhereNoDelimiterStopsThem) {
  const ConformanceRow rows[] = {
      {":name://example.com", "https://example.com/", Expect::kMatch},
      {":name://example.com", "https://other.example/", Expect::kNoMatch},
      {":name*://example.com", "wss://example.com/", Expect::kMatch},
      {":name+://example.com", "http://example.com/", Expect::kMatch},
      {"https://example.com/?:caf\xC3\xA9", "https://example.com/?a=1&b=2", Expect::kMatch},
      {"https://example.com/?:caf\xC3\xA9", "https://example.com/", Expect::kNoMatch},
      {"https://example.com/#:caf\xC3\xA9", "https://example.com/#x/y", Expect::kMatch},
      {"https://example.com/#:caf\xC3\xA9", "https://example.com/", Expect::kNoMatch},
      {"https://:user::pass@example.com", "https://ann:secret@example.com/", Expect::kMatch},
      {"https://:user::pass@example.com", "https://ann@example.com/", Expect::kNoMatch},
      {"https://:user::pass@example.com", "https://example.com/", Expect::kNoMatch},
      {"data\\::rest", "data:text/plain,hi", Expect::kMatch},
      {"data\\::rest", "data:", Expect::kNoMatch},
      {"data\\:(.+)", "data:a/b", Expect::kMatch},
  };
  check_rows(rows);
  Result<UrlPattern> protocol = standard_pattern(":name://example.com");
  ASSERT_TRUE(protocol.ok()) << protocol.error().message;
  EXPECT_EQ(protocol->protocol.pattern, ":name");
  EXPECT_EQ(protocol->protocol.regex_source, "^([^]+?)$");  // the expression as the standard writes it
  EXPECT_EQ(protocol->protocol.group_names, std::vector<std::string>{"name"});
}

// Regular-expression groups are read as JavaScript reads them with the
// unicodeSets flag: what it refuses is refused, and what it accepts matches
// the same URLs. What the matcher cannot run is refused as such.
TEST(UrlPattern, RegexpGroupsFollowJavaScript) {
  const ConformanceRow rows[] = {
      // Syntax that only PCRE knows.
      {"https://example.com/((?R))", nullptr, Expect::kInvalid},
      {"https://example.com/(\\H)", nullptr, Expect::kInvalid},
      {"https://example.com/(\\Qa\\E)", nullptr, Expect::kInvalid},
      {"https://example.com/(a++)", nullptr, Expect::kInvalid},
      {"https://example.com/(a(?#note))", nullptr, Expect::kInvalid},
      {"https://example.com/(a(?|b|c))", nullptr, Expect::kInvalid},
      {"https://example.com/(\\x4)", nullptr, Expect::kInvalid},
      {"https://example.com/(\\-)", nullptr, Expect::kInvalid},
      {"https://example.com/(\\c1)", nullptr, Expect::kInvalid},
      {"https://example.com/(\\u{110000})", nullptr, Expect::kInvalid},
      {"https://example.com/(\\01)", nullptr, Expect::kInvalid},
      // Lone braces and brackets, and quantifiers with nothing to repeat.
      {"https://example.com/(a{)", nullptr, Expect::kInvalid},
      {"https://example.com/(a])", nullptr, Expect::kInvalid},
      {"https://example.com/(a})", nullptr, Expect::kInvalid},
      {"https://example.com/(a{2,1})", nullptr, Expect::kInvalid},
      {"https://example.com/(a|*)", nullptr, Expect::kInvalid},
      {"https://example.com/((?=a)*)", nullptr, Expect::kInvalid},
      // Back-references must name a group of the whole expression.
      {"https://example.com/(\\2)", nullptr, Expect::kInvalid},
      {"https://example.com/(\\k<x>)", nullptr, Expect::kInvalid},
      {"https://example.com/((?<x>a)\\k<x>)", "https://example.com/aa", Expect::kMatch},
      {"https://example.com/((?<x>a)\\k<x>)", "https://example.com/ab", Expect::kNoMatch},
      {"https://example.com/:a/(\\1)", "https://example.com/x/x", Expect::kMatch},
      {"https://example.com/:a/(\\1)", "https://example.com/x/y", Expect::kNoMatch},
      // A reference to a group that has not matched matches the empty text.
      {"https://example.com/(\\1)", "https://example.com/", Expect::kMatch},
      {"https://example.com/(\\1b)", "https://example.com/b", Expect::kMatch},
      // Escapes and classes with JavaScript's meaning, not PCRE's.
      {"https://example.com/(\\w+)", "https://example.com/a_Z9", Expect::kMatch},
      {"https://example.com/(\\x41\\u0042\\u{43})", "https://example.com/ABC", Expect::kMatch},
      {"https://example.com/(\\/)", "https://example.com//", Expect::kMatch},
      {"https://example.com/([^])", "https://example.com/x", Expect::kMatch},
      {"https://example.com/([])", "https://example.com/x", Expect::kNoMatch},
      {"https://example.com/(a.c)", "https://example.com/a-c", Expect::kMatch},
      {"https://example.com/(\\p{Lu}+)", "https://example.com/ABC", Expect::kMatch},
      {"https://example.com/(\\p{Lu}+)", "https://example.com/AbC", Expect::kNoMatch},
      {"https://example.com/(\\p{gc=Uppercase_Letter})", "https://example.com/Q", Expect::kMatch},
      {"https://example.com/(\\p{Script=Latin}+)", "https://example.com/abc", Expect::kMatch},
      {"https://example.com/(\\P{ASCII_Hex_Digit})", "https://example.com/g", Expect::kMatch},
      {"https://example.com/(\\P{AHex})", "https://example.com/f", Expect::kNoMatch},
      {"https://example.com/(\\p{lu})", nullptr, Expect::kInvalid},
      {"https://example.com/(\\p{Latin})", nullptr, Expect::kInvalid},
      {"https://example.com/(\\p{Script=Nope})", nullptr, Expect::kInvalid},
      {"https://example.com/(\\p{L)", nullptr, Expect::kInvalid},
      // The set notation of the unicodeSets flag.
      {"https://example.com/([[a-z]--a])", "https://example.com/b", Expect::kMatch},
      {"https://example.com/([[a-z]--a])", "https://example.com/a", Expect::kNoMatch},
      {"https://example.com/([\\d&&[0-1]])", "https://example.com/1", Expect::kMatch},
      {"https://example.com/([\\d&&[0-1]])", "https://example.com/2", Expect::kNoMatch},
      {"https://example.com/([\\w--[a-z]--_]+)", "https://example.com/AB9", Expect::kMatch},
      {"https://example.com/([\\w--[a-z]--_]+)", "https://example.com/Ab", Expect::kNoMatch},
      {"https://example.com/([^\\d--5])", "https://example.com/5", Expect::kMatch},
      {"https://example.com/([^\\d--5])", "https://example.com/4", Expect::kNoMatch},
      {"https://example.com/([[[a-c][x-z]]&&[b-y]]+)", "https://example.com/bcxy", Expect::kMatch},
      {"https://example.com/([[[a-c][x-z]]&&[b-y]]+)", "https://example.com/a", Expect::kNoMatch},
      {"https://example.com/([\\q{abc|d}]+)", "https://example.com/abcd", Expect::kMatch},
      {"https://example.com/([\\q{abc|d}]+)", "https://example.com/ab", Expect::kNoMatch},
      {"https://example.com/([\\q{ab|a}]b)", "https://example.com/ab", Expect::kMatch},
      {"https://example.com/([\\q{abc}--\\q{abc}]x)", "https://example.com/x", Expect::kNoMatch},
      {"https://example.com/([a-z&&b])", nullptr, Expect::kInvalid},
      {"https://example.com/([[a-c][x-z]&&[b-y]])", nullptr, Expect::kInvalid},
      {"https://example.com/([a&&&b])", nullptr, Expect::kInvalid},
      {"https://example.com/([a&&b--c])", nullptr, Expect::kInvalid},
      {"https://example.com/([a-])", nullptr, Expect::kInvalid},
      {"https://example.com/([a{])", nullptr, Expect::kInvalid},
      {"https://example.com/([a!!b])", nullptr, Expect::kInvalid},
      {"https://example.com/([z-a])", nullptr, Expect::kInvalid},
      {"https://example.com/([^\\q{ab}])", nullptr, Expect::kInvalid},
      {"https://example.com/([^[\\q{ab}--\\q{ab}]])", nullptr, Expect::kInvalid},
      {"https://example.com/(\\P{RGI_Emoji})", nullptr, Expect::kInvalid},
      {"https://example.com/([\\-\\&\\!])", "https://example.com/&", Expect::kMatch},
      // Groups: lookarounds, named groups, flags.
      {"https://example.com/((?<=\\/)x)", "https://example.com/x", Expect::kMatch},
      {"https://example.com/((?!a)\\w)", "https://example.com/a", Expect::kNoMatch},
      {"https://example.com/((?s:.)(?m:$))", "https://example.com/x", Expect::kMatch},
      {"https://example.com/((?-i:a))", "https://example.com/a", Expect::kMatch},
      {"https://example.com/((?ii:a))", nullptr, Expect::kInvalid},
      {"https://example.com/((?-:a))", nullptr, Expect::kInvalid},
      {"https://example.com/((?<1x>a))", nullptr, Expect::kInvalid},
      {"https://example.com/((?<x>a)(?<x>b))", nullptr, Expect::kInvalid},
      {"https://example.com/((?:(?<x>a)|(?<x>b))\\k<x>)", "https://example.com/bb", Expect::kMatch},
      {"https://example.com/((?:(?<x>a)|(?<x>b))\\k<x>)", "https://example.com/ba", Expect::kNoMatch},
      {"https://example.com/:p((?<x>a))+", nullptr, Expect::kInvalid},  // the group is written twice
      // Valid JavaScript that PCRE cannot run.
      {"https://example.com/((?<=a+)b)", nullptr, Expect::kUnsupported},
      {"https://example.com/(a{70000})", nullptr, Expect::kUnsupported},
      {"https://example.com/((?i:a))", nullptr, Expect::kUnsupported},
      {"https://example.com/((?:(?<x>a)|b)+\\k<x>)", nullptr, Expect::kUnsupported},
  };
  check_rows(rows);
}

// The port is canonicalized without a scheme, so "443" stays "443" unless
// the pattern's own protocol makes it the default port.
TEST(UrlPattern, PortPatternsKeepTheirDigits) {
  const ConformanceRow rows[] = {
      {"https://www.pellmarrow.com:443*", "https://www.pellmarrow.com:4430/", Expect::kMatch},
      {"https://www.pellmarrow.com:443*", "https://www.pellmarrow.com:8443/", Expect::kNoMatch},
      {"https://www.pellmarrow.com:443*", "https://www.pellmarrow.com/", Expect::kNoMatch},
      {"https://www.pellmarrow.com:443", "https://www.pellmarrow.com/", Expect::kMatch},
      {"http://example.com:443", "http://example.com:443/", Expect::kMatch},
      {"http://example.com:443", "http://example.com/", Expect::kNoMatch},
      {"*://example.com:443", "wss://example.com:443/", Expect::kNoMatch},  // the URL drops its default port
      {"*://example.com:443", "http://example.com:443/", Expect::kMatch},
      {"https://example.com:(44\\d)", "https://example.com:444/", Expect::kMatch},
      {"https://example.com::p", "https://example.com:8080/", Expect::kMatch},
      {"https://example.com::p", "https://example.com/", Expect::kNoMatch},
  };
  check_rows(rows);
  Result<UrlPattern> widened = compile_url_pattern("https://www.pellmarrow.com:443*");
  ASSERT_TRUE(widened.ok()) << widened.error().message;
  EXPECT_EQ(widened->port.pattern, "443*");
  EXPECT_FALSE(match_url_pattern(widened.value(), url("https://www.pellmarrow.com:8443/")));
  UrlPatternInit init;
  init.port = "443";
  Result<UrlPattern> bare_port = build_url_pattern(init);
  ASSERT_TRUE(bare_port.ok()) << bare_port.error().message;
  EXPECT_EQ(bare_port->port.pattern, "443");
  init.protocol = "https";
  Result<UrlPattern> with_protocol = build_url_pattern(init);
  ASSERT_TRUE(with_protocol.ok()) << with_protocol.error().message;
  EXPECT_EQ(with_protocol->port.pattern, "");
}

// A base URL fills the components that the pattern leaves out, from the
// protocol down to the first one it gives; a relative pathname is resolved
// against the base's path.
TEST(UrlPattern, BaseUrlFillsUnspecifiedComponents) {
  struct Case {
    const char* base;
    std::optional<std::string> UrlPatternInit::*field;  // the one component given, if any
    const char* value;
    std::vector<const char*> expected;  // protocol, username, password, hostname, port, pathname, search, hash
  };
  const Case cases[] = {
      {"https://example.com",
       &UrlPatternInit::pathname,
       "/foo/*",
       {"https", "*", "*", "example.com", "", "/foo/*", "*", "*"}},
      {"https://example.com/foo/baz?q#h",
       &UrlPatternInit::pathname,
       "bar",
       {"https", "*", "*", "example.com", "", "/foo/bar", "*", "*"}},
      {"https://example.com/foo/baz",
       &UrlPatternInit::pathname,
       "{/bar}",
       {"https", "*", "*", "example.com", "", "/bar", "*", "*"}},
      {"https://example.com:8080/p?q#h",
       &UrlPatternInit::search,
       "x",
       {"https", "*", "*", "example.com", "8080", "/p", "x", "*"}},
      {"https://user:pw@example.com/p?q#h", nullptr, nullptr, {"https", "*", "*", "example.com", "", "/p", "q", "h"}},
      {"https://example.com/p?q#h",
       &UrlPatternInit::hostname,
       "other.example",
       {"https", "*", "*", "other.example", "*", "*", "*", "*"}},
      {"https://example.com/p?q#h", &UrlPatternInit::protocol, "http", {"http", "*", "*", "*", "*", "*", "*", "*"}},
      {"https://example.com/p?q#h",
       &UrlPatternInit::port,
       "8443",
       {"https", "*", "*", "example.com", "8443", "*", "*", "*"}},
      {"data:text/plain,hi", &UrlPatternInit::pathname, "x", {"data", "*", "*", "", "", "x", "*", "*"}},
      {"https://[::1]:8080/p",
       &UrlPatternInit::pathname,
       "/q",
       {"https", "*", "*", "[\\:\\:1]", "8080", "/q", "*", "*"}},
      // Text of the base is taken literally, not as pattern syntax.
      {"https://example.com/a:b*(c)+",
       nullptr,
       nullptr,
       {"https", "*", "*", "example.com", "", "/a\\:b\\*\\(c\\)\\+", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    UrlPatternInit init;
    init.base_url = c.base;
    if (c.field) init.*c.field = c.value;
    Result<UrlPattern> pattern = build_url_pattern(init);
    ASSERT_TRUE(pattern.ok()) << pattern.error().message;
    const std::vector<std::string> got = {
        pattern->protocol.pattern, pattern->username.pattern, pattern->password.pattern, pattern->hostname.pattern,
        pattern->port.pattern,     pattern->pathname.pattern, pattern->search.pattern,   pattern->hash.pattern};
    EXPECT_EQ(got, std::vector<std::string>(c.expected.begin(), c.expected.end()));
  }

  const ConformanceRow rows[] = {
      {"/foo/*", "https://example.com/foo/bar", Expect::kMatch, "https://example.com"},
      {"/foo/*", "https://other.example/foo/bar", Expect::kNoMatch, "https://example.com"},
      {"/foo/*", "http://example.com/foo/bar", Expect::kNoMatch, "https://example.com"},
      {"bar", "https://example.com/foo/bar", Expect::kMatch, "https://example.com/foo/baz"},
      {"?q=:v", "https://example.com:8080/p?q=1", Expect::kMatch, "https://example.com:8080/p"},
      {"?q=:v", "https://example.com:8080/other?q=1", Expect::kNoMatch, "https://example.com:8080/p"},
      {"#top", "https://example.com/p?a#top", Expect::kMatch, "https://example.com/p?a"},
      {"https://other.example/x", "https://other.example/x", Expect::kMatch, "https://example.com/p"},
      {"/:id", "https://example.com/42", Expect::kMatch, "https://example.com/x"},
      {"/:id", "https://example.com/4/2", Expect::kNoMatch, "https://example.com/x"},
  };
  check_rows(rows);

  // A base that is not a URL, and a relative pattern without a base, are
  // refused rather than matching any scheme and host.
  UrlPatternInit bad;
  bad.pathname = "/x";
  bad.base_url = "not a url";
  Result<UrlPattern> refused = build_url_pattern(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("base URL"), std::string::npos) << refused.error().message;
  for (const char* relative : {"/just/a/path", "#only-hash", "?q"}) {
    SCOPED_TRACE(relative);
    Result<UrlPattern> no_base = standard_pattern(relative);
    ASSERT_FALSE(no_base.ok());
    EXPECT_NE(no_base.error().message.find("base URL"), std::string::npos) << no_base.error().message;
    Result<UrlPattern> access = compile_url_pattern(relative);
    ASSERT_FALSE(access.ok());
    EXPECT_NE(access.error().message.find("base URL"), std::string::npos) << access.error().message;
  }
}

TEST(UrlPattern, MatchingAHandMadeUrlWithBadTextIsSafe) {
  Result<UrlPattern> pattern = compile_url_pattern("https://pellmarrow.com");
  ASSERT_TRUE(pattern.ok());
  Url bad = url("https://pellmarrow.com/");
  bad.path = std::string("/\xFF\xFE", 3);
  EXPECT_FALSE(match_url_pattern(pattern.value(), bad));
  EXPECT_FALSE(match_url_pattern(UrlPattern{}, bad));  // an empty pattern matches nothing
}

TEST(UrlPattern, SurvivesMalformedPatterns) {
  const std::string seeds[] = {
      "https://www.pellmarrow.com", "http{s}?://*.example.com:8080/:id(\\d+)?q=:v#h",
      "https://[::1]:80/{a/:b}*",   "data:(a|b)+",
      "https://u:p@h/\\:x",
  };
  static constexpr char kAlphabet[] = ":/\\?#[]{}()*+@.%0aZ \x01\xFF\xC3";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 rng(4242);
  const Url target = url("https://u:p@www.pellmarrow.com:8080/a/b?q#h");
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 200; ++round) {
      const std::string text = testing_support::with_random_edits(seed, rng, alphabet);
      Result<UrlPattern> pattern = compile_url_pattern(text);
      if (pattern.ok()) (void)match_url_pattern(pattern.value(), target);
    }
  }
}

}  // namespace
}  // namespace tamble
