/*
 * Compiles label glob patterns into token lists and matches labels against them. compile_glob
 * reads the pattern as code points and turns each wildcard, class or literal into a GlobToken.
 * Class members go into the shared LabelGlob::ranges array, which tokens index by first_range and
 * range_count. match_glob compares bytes directly for a glob made only of ASCII literals.
 * Otherwise it tracks the set of reachable label positions, advancing it one token at a time over
 * the label's code points.
 */
#include "src/base/glob.h"

#include <algorithm>

#include "src/base/text.h"

namespace tamble {

namespace {

constexpr std::string_view kRecursiveError = "recursive wildcards must form a single path component";
constexpr std::string_view kStarsError = "wildcards are either regular `*` or recursive `**`";
constexpr std::string_view kRangeError = "invalid range pattern";

// Positions index the code-point string, so a multibyte UTF-8 character counts as one.
Error glob_error(std::string_view text, size_t position) {
  return make_error(std::string(text) + " at position " + std::to_string(position), "Glob");
}

bool class_admits(const LabelGlob& glob, const GlobToken& token, char32_t c) {
  bool member = false;
  // The end is clamped to the ranges array, so a token whose counts run past it reads no further.
  const size_t end = std::min<size_t>(glob.ranges.size(), size_t{token.first_range} + token.range_count);
  for (size_t r = token.first_range; r < end; ++r) {
    if (glob.ranges[r].first <= c && c <= glob.ranges[r].last) {
      member = true;
      break;
    }
  }
  // Flips membership for a negated class: for "[!a-c]", 'b' is a member, so true != true gives
  // false.
  return member != token.negated;
}

}  // namespace

Result<LabelGlob> compile_glob(std::string_view text) {
  const std::u32string chars = utf8_lossy_code_points(text);
  LabelGlob glob;
  glob.text = std::string(text);
  const size_t n = chars.size();
  size_t i = 0;
  while (i < n) {
    const char32_t c = chars[i];
    if (c == U'?') {
      glob.tokens.push_back({.kind = GlobToken::Kind::kAnyChar});
      ++i;
    } else if (c == U'*') {
      size_t run = 0;
      while (i + run < n && chars[i + run] == U'*') ++run;
      // A run of three or more stars is refused at the position of the run's first star.
      if (run >= 3) return glob_error(kStarsError, i);
      if (run == 1) {
        glob.tokens.push_back({.kind = GlobToken::Kind::kStar});
        ++i;
        continue;
      }
      // "**" must be a whole path component: at the start or after "/",
      // and followed by "/" (which it takes) or by the end.
      const bool starts_component = i == 0 || chars[i - 1] == U'/';
      const size_t after = i + 2;
      const bool ends_component = after == n || chars[after] == U'/';
      if (!starts_component || !ends_component) return glob_error(kRecursiveError, i);
      glob.tokens.push_back({.kind = GlobToken::Kind::kRecursive});
      i = after == n ? n : after + 1;
    } else if (c == U'[') {
      const size_t open = i;
      size_t k = i + 1;
      bool negated = false;
      if (k < n && chars[k] == U'!') {
        negated = true;
        ++k;
      }
      // The first member may be "]"; the class runs to the next "]" after it.
      if (k >= n) return glob_error(kRangeError, open);
      // The search starts one past the first member, so in "[]a]" the first ']' is a member and
      // the second closes the class; an unclosed "[abc" is refused at the '['.
      size_t close = k + 1;
      while (close < n && chars[close] != U']') ++close;
      if (close >= n) return glob_error(kRangeError, open);
      GlobToken token{.kind = GlobToken::Kind::kClass, .negated = negated};
      token.first_range = static_cast<uint32_t>(glob.ranges.size());
      size_t m = k;
      while (m < close) {
        // A '-' makes a range only with a member on each side inside the class; "[a-]" gives the
        // ranges {a,a} and {-,-}.
        if (m + 2 < close && chars[m + 1] == U'-') {
          glob.ranges.push_back({chars[m], chars[m + 2]});
          m += 3;
        } else {
          glob.ranges.push_back({chars[m], chars[m]});
          ++m;
        }
      }
      token.range_count = static_cast<uint32_t>(glob.ranges.size() - token.first_range);
      glob.tokens.push_back(token);
      i = close + 1;
    } else {
      glob.tokens.push_back({.kind = GlobToken::Kind::kChar, .ch = c});
      ++i;
    }
  }
  // An empty pattern has no tokens, so it is also marked literal and then matches only the empty
  // label.
  glob.ascii_literal = std::ranges::all_of(
      glob.tokens, [](const GlobToken& t) { return t.kind == GlobToken::Kind::kChar && t.ch < 0x80; });
  return glob;
}

bool match_glob(const LabelGlob& glob, std::string_view label) {
  // A label holding any other byte reads as a character outside ASCII, which
  // no token of such a glob matches.
  if (glob.ascii_literal) return label == glob.text;
  // Only reached for globs with a wildcard, a class or a non-ASCII character.
  const std::u32string chars = utf8_lossy_code_points(label);
  const size_t n = chars.size();
  // The set of label positions reachable after each token; one pass per
  // token keeps the work proportional to tokens times characters.
  std::vector<char> reachable(n + 1, 0), next(n + 1, 0);
  // reachable[p] means the tokens so far can end just before character p; index n stands for the
  // end of the label.
  reachable[0] = 1;
  for (size_t t = 0; t < glob.tokens.size(); ++t) {
    const GlobToken& token = glob.tokens[t];
    const bool last_token = t + 1 == glob.tokens.size();
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    switch (token.kind) {
      case GlobToken::Kind::kChar:
      case GlobToken::Kind::kAnyChar:
      case GlobToken::Kind::kClass:
        for (size_t p = 0; p < n; ++p) {
          if (!reachable[p]) continue;
          const char32_t c = chars[p];
          const bool ok = token.kind == GlobToken::Kind::kAnyChar ||
                          (token.kind == GlobToken::Kind::kChar && c == token.ch) ||
                          (token.kind == GlobToken::Kind::kClass && class_admits(glob, token, c));
          // A single-character token moves each reachable position one step forward when the
          // character there fits.
          if (ok) next[p + 1] = 1, any = true;
        }
        break;
      case GlobToken::Kind::kStar: {
        bool on = false;
        // From the first reachable position on, every later position is reachable, since '*' takes
        // any run of characters.
        for (size_t p = 0; p <= n; ++p) {
          on = on || reachable[p];
          if (on) next[p] = 1, any = true;
        }
        break;
      }
      case GlobToken::Kind::kRecursive: {
        // At the end it takes any remainder; before further tokens, the empty
        // sequence or one that ends with "/".
        bool on = false;
        for (size_t p = 0; p <= n; ++p) {
          if (reachable[p]) {
            on = true;
            next[p] = 1, any = true;
          }
          if (on && (last_token || (p > 0 && chars[p - 1] == U'/'))) next[p] = 1, any = true;
        }
        break;
      }
    }
    // Stops early once no position survives a token, since no later token can add one.
    if (!any) return false;
    reachable.swap(next);
  }
  // The whole label must be used, so only the end position counts.
  return reachable[n] != 0;
}

}  // namespace tamble
