#include "src/base/semver.h"

#include <cstdio>

// Placeholder until the full parser lands.
namespace tamble {

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  unsigned long long a, b, c;
  if (std::sscanf(std::string(text).c_str(), "%llu.%llu.%llu", &a, &b, &c) != 3)
    return make_error("invalid version", "Semver");
  v.major = a, v.minor = b, v.patch = c;
  return v;
}

std::string SemanticVersion::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace tamble
