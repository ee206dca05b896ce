/*
 * Tests SemanticVersion::parse against the semver grammar. A version has three dot-separated
 * numbers without leading zeros, each up to UINT64_MAX. Optional dot-separated pre-release
 * identifiers follow a hyphen, and build identifiers follow a plus. For every accepted text,
 * to_string gives back the exact input.
 */
#include "src/base/semver.h"

#include <gtest/gtest.h>

namespace tamble {
namespace {

TEST(SemanticVersion, ParsesTheShellVersion) {
  Result<SemanticVersion> v = SemanticVersion::parse("1.0.2");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), (SemanticVersion{.major = 1, .minor = 0, .patch = 2}));
  EXPECT_TRUE(v->pre_release.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(v->to_string(), "1.0.2");
}

TEST(SemanticVersion, AcceptsValidVersions) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  // The {} case relies on every member defaulting to zero or empty. Identifiers may hold hyphens,
  // and build identifiers may have leading zeros, as in "001".
  const Case cases[] = {
      {"0.0.0", {}},
      {"10.20.30", {.major = 10, .minor = 20, .patch = 30}},
      {"1.0.0-alpha", {.major = 1, .pre_release = {"alpha"}}},
      {"1.0.0-alpha.1", {.major = 1, .pre_release = {"alpha", "1"}}},
      {"1.0.0-0.3.7", {.major = 1, .pre_release = {"0", "3", "7"}}},
      {"1.0.0-x-y-z.--", {.major = 1, .pre_release = {"x-y-z", "--"}}},
      {"1.0.0-alpha0.valid", {.major = 1, .pre_release = {"alpha0", "valid"}}},
      {"1.0.0-0A.is.legal", {.major = 1, .pre_release = {"0A", "is", "legal"}}},
      {"1.0.0+001", {.major = 1, .build = {"001"}}},
      {"1.0.0-rc.1+build.1", {.major = 1, .pre_release = {"rc", "1"}, .build = {"build", "1"}}},
      {"1.0.0+21AF26D3----117B344092BD", {.major = 1, .build = {"21AF26D3----117B344092BD"}}},
      {"18446744073709551615.0.0", {.major = UINT64_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<SemanticVersion> v = SemanticVersion::parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error().message;
    EXPECT_EQ(v.value(), c.expected);
    // The round trip shows that identifiers are kept as text, so "001" is not reduced to "1".
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemanticVersion, RefusesInvalidVersions) {
  // Refused texts include too few or too many numbers, leading zeros, empty identifiers,
  // characters outside ASCII letters, digits and hyphens, a second '+', surrounding spaces or a
  // 'v', signs, and a number one past UINT64_MAX.
  const char* cases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-01",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3+a..",
      "1.2.3-a_b",
      "1.2.3+a+b",
      "1.2.3 ",
      " 1.2.3",
      "v1.2.3",
      "1.2.3-\xC3\xA9",
      "-1.2.3",
      "+1.2.3",
      "1.2.-3",
      "18446744073709551616.0.0",
      "1.99999999999999999999.0",
      "1.2.3-a+b-c$",
      "1..3",
  };
  for (const char* text : cases) {
    Result<SemanticVersion> v = SemanticVersion::parse(text);
    // gtest evaluates the streamed text only on failure, so v-> is dereferenced only when the
    // parse wrongly succeeded.
    EXPECT_FALSE(v.ok()) << "'" << text << "' parsed as " << v->to_string();
  }
}

}  // namespace
}  // namespace tamble
