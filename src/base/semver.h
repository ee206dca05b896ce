/*
 * A version of three unsigned numbers plus pre-release and build identifier lists; parse returns a
 * Result, and == compares every field, build included.
 */
#pragma once
// Semantic Versioning 2.0.0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/result.h"

namespace tamble {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers

  static Result<SemanticVersion> parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

}  // namespace tamble
