/*
 * Parses semantic version text into three numbers, pre-release identifiers and build identifiers,
 * and writes them back as text. read_number and read_identifiers take the view by reference and
 * remove what they read, so parse walks a single view from left to right: three numbers joined by
 * dots, then an optional '-' list that ends at '+', then an optional '+' list that runs to the
 * end. Any character left over is an error.
 */
#include "src/base/semver.h"

namespace tamble {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

Error version_error(std::string message) { return make_error(std::move(message), "Semver"); }

// Reads a numeric identifier at the start of `text`: "0" or digits without
// a leading zero, at most 2^64 - 1.
Result<uint64_t> read_number(std::string_view& text, std::string_view what) {
  size_t length = 0;
  while (length < text.size() && is_digit(text[length])) ++length;
  if (length == 0) return version_error("expected the " + std::string(what) + " version number");
  // A lone "0" passes, but "01" or "00" is refused.
  if (length > 1 && text[0] == '0')
    return version_error("invalid leading zero in the " + std::string(what) + " version number");
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Checking before multiplying is exact: value * 10 + digit fits only if value <= (UINT64_MAX -
    // digit) / 10. With value 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX,
    // while 6 fails because the bound drops to 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10)
      return version_error("the " + std::string(what) + " version number does not fit in 64 bits");
    value = value * 10 + digit;
  }
  text.remove_prefix(length);
  return value;
}

// Reads dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> read_identifiers(std::string_view& text, char stop, bool pre_release) {
  std::vector<std::string> identifiers;
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  while (true) {
    size_t length = 0;
    while (length < text.size() && is_identifier_char(text[length])) ++length;
    // Catches an empty list such as "1.0.0-" and an empty part such as "a..b".
    if (length == 0) return version_error("empty identifier in the " + std::string(what));
    const std::string_view id = text.substr(0, length);
    bool numeric = true;
    for (char c : id) numeric = numeric && is_digit(c);
    // Leading zeros are refused only in pre-release numbers, so build metadata such as "+007" is
    // accepted.
    if (pre_release && numeric && id.size() > 1 && id[0] == '0')
      return version_error("invalid leading zero in a numeric pre-release identifier");
    identifiers.emplace_back(id);
    text.remove_prefix(length);
    // The stop character is left in place for the caller. With '\0' as the stop, a NUL byte also
    // ends the build list, and parse then rejects it as a trailing character.
    if (text.empty() || text[0] == stop) return identifiers;
    if (text[0] != '.')
      return version_error("unexpected character '" + std::string(1, text[0]) + "' in the " + std::string(what));
    text.remove_prefix(1);
  }
}

}  // namespace

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  const std::string_view parts[] = {"major", "minor", "patch"};
  // Pointers let one loop fill major, minor and patch in order.
  uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    Result<uint64_t> number = read_number(rest, parts[i]);
    if (!number.ok()) return number.error();
    *fields[i] = number.value();
    if (i < 2) {
      if (rest.empty() || rest[0] != '.')
        return version_error("expected '.' after the " + std::string(parts[i]) + " version number");
      rest.remove_prefix(1);
    }
  }
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    Result<std::vector<std::string>> ids = read_identifiers(rest, '+', true);
    if (!ids.ok()) return ids.error();
    version.pre_release = std::move(ids).value();
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    Result<std::vector<std::string>> ids = read_identifiers(rest, '\0', false);
    if (!ids.ok()) return ids.error();
    if (!rest.empty()) return version_error("unexpected character '" + std::string(1, rest[0]) + "' after the version");
    version.build = std::move(ids).value();
  }
  // Rejects leftovers such as the "x" in "1.2.3x".
  if (!rest.empty()) return version_error("unexpected character '" + std::string(1, rest[0]) + "' after the version");
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // Parsing "1.2.3-rc.1+b.5" and writing it back gives the same text.
  for (size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
  for (size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

}  // namespace tamble
