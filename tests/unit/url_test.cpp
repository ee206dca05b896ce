#include "src/base/url.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/unit/random_edits.h"

namespace tamble {
namespace {

struct HrefCase {
  std::string input;
  const char* base;  // nullptr: no base
  const char* href;  // nullptr: not a URL
};

TEST(Url, ParsesAndSerializesLikeTheUrlStandard) {
  const HrefCase cases[] = {
      // The front-end location and the bridge's own schemes.
      {"https://www.pellmarrow.com/?app=social", nullptr, "https://www.pellmarrow.com/?app=social"},
      {"https://www.pellmarrow.com", nullptr, "https://www.pellmarrow.com/"},
      {"ipc://localhost/plugin%3Awindow%7Cclose", nullptr, "ipc://localhost/plugin%3Awindow%7Cclose"},
      {"tamble://localhost/", nullptr, "tamble://localhost/"},
      {"tamble://LOCALHOST/", nullptr, "tamble://LOCALHOST/"},  // opaque hosts keep their case
      {"null", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"relative/path", nullptr, nullptr},
      // What an origin check must survive.
      {"HTTPS://WWW.PellMarrow.COM", nullptr, "https://www.pellmarrow.com/"},
      {"https://www.pellmarrow.com:443/", nullptr, "https://www.pellmarrow.com/"},
      {"https://EXAMPLE.com:0443/", nullptr, "https://example.com/"},
      {"https://pellmarrow.com:8443", nullptr, "https://pellmarrow.com:8443/"},
      {"http://example.com:80/", nullptr, "http://example.com/"},
      {"ws://h:443", nullptr, "ws://h:443/"},
      {"wss://h:443/", nullptr, "wss://h/"},
      {"http://example.com:/", nullptr, "http://example.com/"},
      {"http://example.com:65535/", nullptr, "http://example.com:65535/"},
      {"http://example.com:65536/", nullptr, nullptr},
      {"http://example.com:8a/", nullptr, nullptr},
      {"https://user:pass@pellmarrow.com/x", nullptr, "https://user:pass@pellmarrow.com/x"},
      {"https://pellmarrow.com@evil.example/", nullptr, "https://pellmarrow.com@evil.example/"},
      {"https://pellmarrow.com\\@evil.example/", nullptr, "https://pellmarrow.com/@evil.example/"},
      {"https:\\\\pellmarrow.com\\a\\b", nullptr, "https://pellmarrow.com/a/b"},
      {"https:pellmarrow.com/", nullptr, "https://pellmarrow.com/"},
      {"https:///pellmarrow.com/", nullptr, "https://pellmarrow.com/"},
      {"https://pellmarrow.com./", nullptr, "https://pellmarrow.com./"},
      {" \t https://pell\nmarrow.com/\r\n ", nullptr, "https://pellmarrow.com/"},
      {"\x01\x1f https://pellmarrow.com/\x1f\x7f", nullptr, "https://pellmarrow.com/%1F%7F"},  // DEL is not stripped
      {"\x01\x1f https://pellmarrow.com/\x1f", nullptr, "https://pellmarrow.com/"},
      {std::string("https://pellmarrow.com/\0", 24), nullptr, "https://pellmarrow.com/"},
      {"http://@www.example.com", nullptr, "http://www.example.com/"},
      {"http://user@/www.example.com", nullptr, nullptr},
      {"http://::@c@d:2", nullptr, "http://:%3A%40c@d:2/"},
      {"http://a:b@c:29/d", nullptr, "http://a:b@c:29/d"},
      {"http://us er:p@ss@h/", nullptr, "http://us%20er:p%40ss@h/"},
      // Hosts.
      {"http://ex%41mple.com/", nullptr, "http://example.com/"},
      {"http://%zz/", nullptr, nullptr},
      {"http://a b/", nullptr, nullptr},
      {"http://a<b/", nullptr, nullptr},
      {"https://b\xC3\xBC"
       "cher.de/",
       nullptr, "https://xn--bcher-kva.de/"},
      {"https://xn--bcher-kva.de/", nullptr, "https://xn--bcher-kva.de/"},
      {"https://XN--BCHER-KVA.de/", nullptr, "https://xn--bcher-kva.de/"},
      {"http://ex\xFF"
       "ample.com/",
       nullptr, nullptr},
      {"sc://\xC3\xB1.test/", nullptr, "sc://%C3%B1.test/"},
      {"sc://a b/", nullptr, nullptr},
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://2130706433/", nullptr, "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/"},
      {"http://192.168.0.257/", nullptr, nullptr},
      {"http://1.2.3.4.5/", nullptr, nullptr},
      {"http://foo.09/", nullptr, nullptr},
      {"http://4294967296/", nullptr, nullptr},
      {"http://999999999999999999999999/", nullptr, nullptr},
      {"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:0:2::3:0]/", nullptr, "http://[1::2:0:0:3:0]/"},
      {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[::1", nullptr, nullptr},
      {"http://[::1]x/", nullptr, nullptr},
      {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
      {"http://[::1.2.3]/", nullptr, nullptr},
      {"http://[:1]/", nullptr, nullptr},
      // Paths, queries and fragments.
      {"http://example.com/a/./b/../c", nullptr, "http://example.com/a/c"},
      {"http://example.com/a/%2e%2E/b", nullptr, "http://example.com/b"},
      {"http://example.com/a/.%2e", nullptr, "http://example.com/"},
      {"http://example.com/../../..", nullptr, "http://example.com/"},
      {"http://example.com/a/..?q", nullptr, "http://example.com/?q"},
      {"http://EXAMPLE.com/P%41TH?Q=1#F", nullptr, "http://example.com/P%41TH?Q=1#F"},
      {"http://example.com/a b?c d#e f", nullptr, "http://example.com/a%20b?c%20d#e%20f"},
      {"http://example.com/{x}^`?\"<>#`", nullptr, "http://example.com/%7Bx%7D%5E%60?%22%3C%3E#%60"},
      {"http://example.com/?'", nullptr, "http://example.com/?%27"},
      {"foo://x/?'", nullptr, "foo://x/?'"},
      {"http://example.com/\xC3\xA9", nullptr, "http://example.com/%C3%A9"},
      {"http://example.com/\xFF", nullptr, "http://example.com/%EF%BF%BD"},
      {"foo:/.//p", nullptr, "foo:/.//p"},
      {"foo://", nullptr, "foo://"},
      {"mailto:someone@example.com", nullptr, "mailto:someone@example.com"},
      {"data:text/plain,a b", nullptr, "data:text/plain,a b"},
      {"file:///C:/x/../y", nullptr, "file:///C:/y"},
      {"file://localhost/etc", nullptr, "file:///etc"},
      // Relative references.
      {"b/c", "http://example.com/a/x", "http://example.com/a/b/c"},
      {"../d", "http://example.com/a/b/c", "http://example.com/a/d"},
      {"//other.example/p", "https://example.com/", "https://other.example/p"},
      {"\\\\other.example\\p", "https://example.com/", "https://other.example/p"},
      {"?q", "http://example.com/a?b#c", "http://example.com/a?q"},
      {"#f", "http://example.com/a?b", "http://example.com/a?b#f"},
      {"", "http://example.com/a?b#c", "http://example.com/a?b"},
      {"/abs", "http://u:p@example.com:8080/x", "http://u:p@example.com:8080/abs"},
      {"https:rel", "https://example.com/dir/", "https://example.com/dir/rel"},
      {"#x", "mailto:a@b", "mailto:a@b#x"},
      {"x", "mailto:a@b", nullptr},
      {"x", "ipc://localhost/a/b", "ipc://localhost/a/x"},
  };
  for (const HrefCase& c : cases) {
    SCOPED_TRACE("input: " + c.input + (c.base ? std::string(" base: ") + c.base : std::string()));
    std::optional<Url> base;
    if (c.base) {
      Result<Url> parsed_base = Url::parse(c.base);
      ASSERT_TRUE(parsed_base.ok());
      base = parsed_base.value();
    }
    Result<Url> url = Url::parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(url.ok()) << url->serialize();
      continue;
    }
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->serialize(), c.href);
    // The serialization is a fixed point.
    Result<Url> again = Url::parse(url->serialize());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), url.value());
  }
}

TEST(Url, Components) {
  Result<Url> url = Url::parse("HTTPS://us%65r:pa ss@WWW.PELLMARROW.COM:443/a/b?app=social#top");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "pa%20ss");
  EXPECT_EQ(url->host, "www.pellmarrow.com");
  EXPECT_EQ(url->port, std::nullopt);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_EQ(url->query, "app=social");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_FALSE(url->opaque_path);

  Result<Url> origin = Url::parse("https://pellmarrow.com:8443");
  ASSERT_TRUE(origin.ok());
  EXPECT_EQ(origin->port, 8443);
  EXPECT_EQ(origin->path, "/");
  EXPECT_EQ(origin->query, std::nullopt);

  Result<Url> empty_parts = Url::parse("http://h/?#");
  ASSERT_TRUE(empty_parts.ok());
  EXPECT_EQ(empty_parts->query, "");
  EXPECT_EQ(empty_parts->fragment, "");

  Result<Url> opaque = Url::parse("mailto:a@b?s");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_EQ(opaque->host, std::nullopt);
  EXPECT_EQ(opaque->path, "a@b");

  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ipc"), std::nullopt);
}

// Malformed text must never crash the parser; mutations of tricky inputs
// exercise the index guards of every state.
TEST(Url, SurvivesMalformedInput) {
  const std::string seeds[] = {
      "https://u:p@[::ffff:1.2.3.4]:443/a/../b?c#d",
      "file:///C|/x",
      "foo:/.//p",
      "http://0x.0x.0",
      "a:",
      "//",
      "http://[",
      "\\\\",
      "https://xn--/",
      "http://%",
      "ipc://localhost/%",
  };
  const std::string alphabet = std::string(":/\\?#[]@.%%0x19aZ \t\x01\xFF\xC3", 22);
  std::mt19937 rng(12345);
  Result<Url> base = Url::parse("http://example.com/a/b");
  ASSERT_TRUE(base.ok());
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      const std::string text = testing_support::with_random_edits(seed, rng, alphabet);
      Result<Url> url = Url::parse(text, round % 2 ? &base.value() : nullptr);
      if (url.ok()) (void)url->serialize();
    }
  }
}

}  // namespace
}  // namespace tamble
