/*
 * Compiles URL patterns into one matcher per URL component and tests URLs against them. Each
 * component's pattern text is tokenized and parsed into parts: fixed text, a custom regexp, a
 * segment wildcard or a full wildcard. Fixed text is canonicalized by a callback chosen for that
 * component. The parts are rendered twice, as an anchored JavaScript-style expression that is
 * translated and compiled with GRegex, and as a normalized pattern string. A constructor string is
 * first split into the eight init fields by a state machine over a lenient tokenization, which
 * also records where each field starts so that errors report positions in the whole text.
 * process_init fills gaps from a base URL, build_pattern compiles all components with protocol
 * before pathname, and a URL matches only when every component matches.
 */
#include "src/base/url_pattern.h"

#include <unicode/uchar.h>

#include "src/base/js_regexp.h"
#include "src/base/text.h"

#include <algorithm>
#include <array>

// The URL Pattern standard's tokenizer, pattern parser, regular-expression
// generator and constructor-string parser. Positions are counted in code
// points; component texts are UTF-8.
namespace tamble {

namespace {

// --- Code points ---

std::u32string to_code_points(std::string_view text) { return utf8_lossy_code_points(text); }

std::string to_utf8(std::u32string_view text) {
  std::string out;
  // Each code point is appended in turn, so the result holds the same characters as the input,
  // only encoded differently.
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool is_ascii(char32_t c) { return c < 0x80; }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The first code point of a group name may be '$', '_' or any ID_Start code point; later ones may
// also be ZWNJ (U+200C), ZWJ (U+200D) or any ID_Continue code point. So ":a1" names "a1", while
// ":1a" has no name because '1' is not ID_Start.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (first) return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// `position` is counted in code points; callers add the component's offset so that it points into
// the whole pattern text.
Error pattern_error(const std::string& reason, size_t position) {
  return make_error("invalid URL pattern: " + reason + " at position " + std::to_string(position), "UrlPattern");
}

// --- Tokenizer ---

enum class TokenType {
  kOpen,
  kClose,
  // The value is the text between the parentheses, without them.
  kRegexp,
  // The value is the group name, without the leading ':'.
  kName,
  kChar,
  // The value is the one code point after the backslash; the index is the backslash's.
  kEscapedChar,
  // A '+' or '?'; '*' gets its own type because it can also be a wildcard.
  kOtherModifier,
  kAsterisk,
  // Always the last token of a successful tokenization: its index is the input length and its
  // value is empty.
  kEnd,
  // Only produced under the lenient policy, for a code point that starts a tokenizing error.
  kInvalidChar
};

struct Token {
  TokenType type;
  // The code-point position of the token's first character: the ':' of a name, the '(' of a
  // regexp, the '\' of an escaped char.
  size_t index;  // position in the input
  std::u32string value;
};

// kStrict stops at the first error; kLenient keeps going, so the constructor-string parser can
// still find delimiters in text that would not compile.
enum class Policy { kStrict, kLenient };

struct TokenizeFailure {
  std::string reason;
  size_t position;
};

// Returns the token list, or (under the strict policy) the first failure.
std::variant<std::vector<Token>, TokenizeFailure> tokenize(std::u32string_view input, Policy policy) {
  // Under the strict policy the loop ends as soon as `failure` is set, so no end token is added;
  // under the lenient policy tokenizing never fails.
  std::vector<Token> tokens;
  const size_t n = input.size();
  size_t index = 0;
  std::optional<TokenizeFailure> failure;
  // A tokenizing error at `index`: fatal when strict; otherwise the
  // character there becomes an invalid-char token and tokenizing goes on
  // right after it.
  auto error = [&](std::string reason) {
    // `index` is not advanced here, so the while condition's `!failure` is what ends the loop;
    // only the first failure is kept.
    if (policy == Policy::kStrict) {
      if (!failure) failure = TokenizeFailure{std::move(reason), index};
      return;
    }
    // For a ':' without a name this is the ':'; for a failed regexp it is the '(' alone, and the
    // text after it is tokenized again as ordinary tokens.
    tokens.push_back({TokenType::kInvalidChar, index, std::u32string(1, input[index])});
    ++index;
  };
  while (index < n && !failure) {
    const char32_t c = input[index];
    if (c == '*') {
      tokens.push_back({TokenType::kAsterisk, index, U"*"});
      ++index;
    } else if (c == '+' || c == '?') {
      tokens.push_back({TokenType::kOtherModifier, index, std::u32string(1, c)});
      ++index;
    } else if (c == '\\') {
      // A backslash in the last position has nothing to escape. Since index < n, n - 1 cannot
      // underflow here.
      if (index == n - 1) {
        error("a pattern ends with a lone backslash");
        continue;
      }
      tokens.push_back({TokenType::kEscapedChar, index, std::u32string(1, input[index + 1])});
      index += 2;
    } else if (c == '{') {
      tokens.push_back({TokenType::kOpen, index, U"{"});
      ++index;
    } else if (c == '}') {
      tokens.push_back({TokenType::kClose, index, U"}"});
      ++index;
    } else if (c == ':') {
      size_t name_end = index + 1;
      while (name_end < n && is_valid_name_code_point(input[name_end], name_end == index + 1)) ++name_end;
      if (name_end == index + 1) {
        error("a ':' is not followed by a group name");
        continue;
      }
      // For ":id/" at index 0 the name is "id" and tokenizing resumes at the '/' (index 3).
      tokens.push_back({TokenType::kName, index, std::u32string(input.substr(index + 1, name_end - index - 1))});
      index = name_end;
    } else if (c == '(') {
      // `depth` counts open parentheses, including the opening one, and `start` is the first code
      // point inside it.
      size_t depth = 1;
      const size_t start = index + 1;
      size_t position = start;
      bool failed = false;
      std::string reason;
      while (position < n) {
        const char32_t r = input[position];
        if (!is_ascii(r)) {
          reason = "a regular expression holds a character that is not ASCII";
          failed = true;
          break;
        }
        // The group may not open with '?', so "(?:a)" fails as a whole token, while the same text
        // nested inside another group is allowed.
        if (position == start && r == '?') {
          reason = "a regular expression group starts with '?'";
          failed = true;
          break;
        }
        // An escape consumes two code points, so "\)" does not close the group; the escaped code
        // point must exist and be ASCII.
        if (r == '\\') {
          if (position == n - 1 || !is_ascii(input[position + 1])) {
            reason = "a regular expression holds a bad escape";
            failed = true;
            break;
          }
          position += 2;
          continue;
        }
        if (r == ')') {
          // On the closing ')', `position` moves one past it, so the loop leaves `position` just
          // after the group.
          if (--depth == 0) {
            ++position;
            break;
          }
        } else if (r == '(') {
          ++depth;
          // A nested '(' must be followed by '?', as in "(?:b)": "(a(b))" fails while "(a(?:b))"
          // is accepted.
          if (position == n - 1 || input[position + 1] != '?') {
            reason = "a nested regular expression group is capturing";
            failed = true;
            break;
          }
        }
        ++position;
      }
      // The input ended before the depth came back to zero.
      if (!failed && depth != 0) {
        failed = true;
        reason = "a regular expression group is not closed";
      }
      // This runs only for a closed group, so `position` is at least start + 1 and the subtraction
      // cannot underflow; "()" gives a length of 0.
      if (!failed && position - start - 1 == 0) {
        failed = true;
        reason = "a regular expression group is empty";
      }
      if (failed) {
        error(std::move(reason));
        continue;
      }
      // For "(\d+)" at index 0: start = 1 and position ends at 6, so length = 6 - 1 - 1 = 4 and
      // the value is "\d+".
      const size_t length = position - start - 1;
      tokens.push_back({TokenType::kRegexp, index, std::u32string(input.substr(start, length))});
      index = position;
    } else {
      // Every other code point, including '/', '.', ')' and '#', is an ordinary char token.
      tokens.push_back({TokenType::kChar, index, std::u32string(1, c)});
      ++index;
    }
  }
  if (failure) return *failure;
  // Parsers rely on this token always being last; safe_token returns it for any index past the
  // end.
  tokens.push_back({TokenType::kEnd, n, U""});
  return tokens;
}

// --- Parts ---

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
// Taken from a '?', '*' or '+' token that follows a group.
enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };

// `value` is canonicalized fixed text or regexp source, and is empty for both wildcards. `name` is
// the group name, or a decimal counter for unnamed groups. `prefix` and `suffix` are canonicalized
// fixed text written next to the group inside braces.
struct Part {
  PartType type;
  std::u32string value;
  Modifier modifier = Modifier::kNone;
  std::u32string name;
  std::u32string prefix;
  std::u32string suffix;
};

// A segment wildcard matches anything but `delimiter`. A char token equal to `prefix` written
// right before a name or regexp becomes that group's prefix instead of fixed text.
struct Options {
  std::u32string delimiter;  // empty or one code point
  std::u32string prefix;
};

// No delimiter: in the generated expression "[^]" matches any code point, since the expression
// follows JavaScript syntax.
const Options kDefaultOptions{U"", U""};
const Options kHostnameOptions{U".", U""};
// In a pathname "/:id" gives a group with prefix "/", and a segment wildcard stops at '/'.
const Options kPathnameOptions{U"/", U"/"};

// The canonicalization of fixed text of one component; nullopt when the
// text cannot stand in such a component.
using EncodingCallback = std::optional<std::string> (*)(const std::string&);

// Puts a backslash before regexp syntax characters, and before '/', so fixed text matches
// literally: "a.b" becomes "a\.b".
std::u32string escape_regexp(std::u32string_view input) {
  std::u32string out;
  for (char32_t c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

// Puts a backslash before pattern syntax characters so the text reads back as fixed text when
// tokenized again; '.', '/' and '#' are left as they are.
std::u32string escape_pattern(std::u32string_view input) {
  std::u32string out;
  for (char32_t c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

std::u32string modifier_text(Modifier m) {
  switch (m) {
    case Modifier::kOptional:
      return U"?";
    case Modifier::kZeroOrMore:
      return U"*";
    case Modifier::kOneOrMore:
      return U"+";
    case Modifier::kNone:
      return U"";
  }
  return U"";
}

// Gives "[^\/]+?" for pathnames and "[^\.]+?" for hostnames: one or more code points that are not
// the delimiter.
std::u32string segment_wildcard_regexp(const Options& options) {
  return U"[^" + escape_regexp(options.delimiter) + U"]+?";
}

constexpr std::u32string_view kFullWildcardRegexp = U".*";

// Turns one component's tokens into parts. Consecutive fixed text gathers in `pending_` and
// becomes one canonicalized part when a group or the end arrives. Only the first failure is kept,
// and it stops the loop.
class PatternParser {
 public:
  // `offset` is where the component starts in the whole pattern text and
  // `what` names the component; both go into error messages.
  PatternParser(std::vector<Token> tokens, const Options& options, EncodingCallback encode, size_t offset,
                std::string_view what)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)),
        offset_(offset),
        what_(what) {}

  // Each turn tries, in order, an optional char followed by a name and/or regexp or '*' (a group),
  // a single fixed char, a '{...}' group, and finally the end token.
  Result<std::vector<Part>> parse() {
    while (index_ < tokens_.size() && !failure_) {
      const Token* char_token = consume(TokenType::kChar);
      const Token* name_token = consume(TokenType::kName);
      // After a name only a regexp may follow, as in ":id(\d+)"; a '*' after a name is left for
      // consume_modifier, so ":id*" is a repeated name.
      const Token* regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::u32string prefix = char_token ? char_token->value : U"";
        // A preceding char other than the options prefix stays fixed text: in a pathname "-:id"
        // gives fixed "-" and a group with no prefix, while "/:id" gives a group with prefix "/".
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending text goes out before the group so the parts keep their written order.
        flush_pending();
        const Token* modifier = consume_modifier();
        add_part(prefix, name_token, regexp_or_wildcard, U"", modifier);
        continue;
      }
      // A char not followed by a group, or an escaped char, is fixed text.
      const Token* fixed = char_token ? char_token : consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (consume(TokenType::kOpen)) {
        // Inside braces come fixed text, an optional name, an optional regexp or '*', more fixed
        // text, and the '}'.
        const std::u32string prefix = consume_text();
        const Token* inner_name = consume(TokenType::kName);
        const Token* inner_regexp = consume_regexp_or_wildcard(inner_name);
        const std::u32string suffix = consume_text();
        // For example "{a" or "{:a:b}" fail here, because the second name is not taken.
        if (!consume(TokenType::kClose)) {
          fail("a '{' group is not closed", current_position());
          break;
        }
        const Token* modifier = consume_modifier();
        add_part(prefix, inner_name, inner_regexp, suffix, modifier);
        continue;
      }
      // Any other token ends the component: a '+' after plain text, as in "a+", or a stray '}',
      // fails here as unexpected.
      flush_pending();
      if (!consume(TokenType::kEnd)) {
        fail("unexpected '" + to_utf8(tokens_[index_].value) + "'", current_position());
        break;
      }
    }
    if (failure_) return *failure_;
    return std::move(parts_);
  }

 private:
  // The returned pointer is into `tokens_`, which is not changed after construction, so it stays
  // valid while the parser lives.
  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // A '?' or '+' token is tried before '*'.
  const Token* consume_modifier() {
    if (const Token* t = consume(TokenType::kOtherModifier)) return t;
    return consume(TokenType::kAsterisk);
  }
  const Token* consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = consume(TokenType::kRegexp);
    if (!name_token && !t) t = consume(TokenType::kAsterisk);
    return t;
  }
  std::u32string consume_text() {
    std::u32string out;
    while (true) {
      const Token* t = consume(TokenType::kChar);
      if (!t) t = consume(TokenType::kEscapedChar);
      if (!t) break;
      out += t->value;
    }
    return out;
  }
  // The code-point index of the next token, or 0 when no token is left.
  size_t current_position() const { return index_ < tokens_.size() ? tokens_[index_].index : 0; }
  void fail(std::string reason, size_t position) {
    if (!failure_) failure_ = pattern_error(std::move(reason) + " in the " + std::string(what_), offset_ + position);
  }

  // Fixed text goes through the component's callback in UTF-8 and comes back as code points; a
  // rejection is reported at the next token's position.
  std::optional<std::u32string> encode(const std::u32string& text) {
    std::optional<std::string> encoded = encode_(to_utf8(text));
    if (!encoded) {
      fail("'" + to_utf8(text) + "' cannot stand in this component", current_position());
      return std::nullopt;
    }
    return to_code_points(*encoded);
  }

  void flush_pending() {
    if (pending_.empty()) return;
    // `pending_` is cleared even when encoding fails; `failure_` then ends the parse loop.
    std::optional<std::u32string> encoded = encode(pending_);
    pending_.clear();
    if (!encoded) return;
    parts_.push_back(Part{.type = PartType::kFixedText, .value = std::move(*encoded)});
  }

  void add_part(const std::u32string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                const std::u32string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::kNone;
    if (modifier_token) {
      if (modifier_token->value == U"?")
        modifier = Modifier::kOptional;
      else if (modifier_token->value == U"*")
        modifier = Modifier::kZeroOrMore;
      else if (modifier_token->value == U"+")
        modifier = Modifier::kOneOrMore;
    }
    // Only a brace group with nothing but fixed text and no modifier gets here, as in "{abc}"; it
    // joins the pending text as if it had been written without braces.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::kNone) {
      pending_ += prefix;
      return;
    }
    flush_pending();
    if (!name_token && !regexp_or_wildcard) {
      // Only fixed text inside the braces (a suffix cannot exist without a
      // name or expression, since the text reader takes it as the prefix).
      if (prefix.empty()) return;
      // Braced fixed text with a modifier, such as "{abc}?", becomes a fixed-text part that
      // carries the modifier.
      std::optional<std::u32string> encoded = encode(prefix);
      if (!encoded) return;
      parts_.push_back(Part{.type = PartType::kFixedText, .value = std::move(*encoded), .modifier = modifier});
      return;
    }
    std::u32string regexp_value;
    // A name alone means a segment wildcard, '*' a full wildcard, and a regexp token its own
    // source.
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::kAsterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    PartType type = PartType::kRegexp;
    // A regexp written the same as a wildcard's expression is stored as that wildcard, so in a
    // pathname "([^\/]+?)" is a segment wildcard and "(.*)" is a full wildcard.
    if (regexp_value == segment_wildcard_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    std::u32string name;
    if (name_token) {
      name = name_token->value;
    } else {
      name = to_code_points(std::to_string(next_numeric_name_++));
    }
    // Group names must be unique within a component: "/:id/:id" fails at the second name.
    for (const Part& part : parts_) {
      if (part.type != PartType::kFixedText && part.name == name) {
        fail("the group name '" + to_utf8(name) + "' is used twice",
             name_token ? name_token->index : current_position());
        return;
      }
    }
    // Both affixes are canonicalized before the part is added; if either fails, the first failure
    // is kept and no part is added.
    std::optional<std::u32string> encoded_prefix = encode(prefix);
    std::optional<std::u32string> encoded_suffix = encode(suffix);
    if (!encoded_prefix || !encoded_suffix) return;
    parts_.push_back(Part{.type = type,
                          .value = std::move(regexp_value),
                          .modifier = modifier,
                          .name = std::move(name),
                          .prefix = std::move(*encoded_prefix),
                          .suffix = std::move(*encoded_suffix)});
  }

  std::vector<Token> tokens_;
  // A reference: the Options must outlive the parser, and every caller passes one of the namespace
  // constants.
  const Options& options_;
  EncodingCallback encode_;
  // Computed once from the options and compared with regexp text in add_part.
  std::u32string segment_wildcard_;
  std::vector<Part> parts_;
  std::u32string pending_;
  size_t index_ = 0;
  size_t next_numeric_name_ = 0;
  size_t offset_;
  std::string_view what_;
  std::optional<Error> failure_;
};

// Builds an expression anchored with ^ and $. Each non-fixed part adds exactly one capturing group
// and its name to `names`, in order, so capture i belongs to names[i].
std::u32string generate_regexp(const std::vector<Part>& parts, const Options& options,
                               std::vector<std::string>& names) {
  std::u32string out = U"^";
  for (const Part& part : parts) {
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        out += escape_regexp(part.value);
      } else {
        // Fixed text with a modifier is wrapped in a non-capturing group: "{a}?" gives "(?:a)?".
        out += U"(?:" + escape_regexp(part.value) + U")" + modifier_text(part.modifier);
      }
      continue;
    }
    names.push_back(to_utf8(part.name));
    std::u32string value = part.value;
    if (part.type == PartType::kSegmentWildcard) value = segment_wildcard_regexp(options);
    if (part.type == PartType::kFullWildcard) value = kFullWildcardRegexp;
    const bool simple_modifier = part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (simple_modifier) {
        out += U"(" + value + U")" + modifier_text(part.modifier);
      } else {
        // A repeated group with no affixes captures all its repetitions together: ":id+" in a
        // pathname gives "((?:[^\/]+?)+)".
        out += U"((?:" + value + U")" + modifier_text(part.modifier) + U")";
      }
      continue;
    }
    if (simple_modifier) {
      // With affixes the whole group becomes optional together with them: "/:id?" gives
      // "(?:\/([^\/]+?))?".
      out += U"(?:" + escape_regexp(part.prefix) + U"(" + value + U")" + escape_regexp(part.suffix) + U")" +
             modifier_text(part.modifier);
      continue;
    }
    const std::u32string prefix = escape_regexp(part.prefix);
    const std::u32string suffix = escape_regexp(part.suffix);
    // A repeated group with affixes puts suffix and prefix between repetitions inside one capture:
    // "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and '*' adds a trailing '?' to make
    // it optional.
    out.append(U"(?:").append(prefix).append(U"((?:").append(value).append(U")(?:").append(suffix).append(prefix);
    out.append(U"(?:").append(value).append(U"))*)").append(suffix).append(U")");
    if (part.modifier == Modifier::kZeroOrMore) out += U"?";
  }
  out += U"$";
  return out;
}

// Writes the parts back as normalized pattern text, adding braces and escapes wherever the text
// would otherwise read back as different parts.
std::u32string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::u32string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::kFixedText) {
      if (part.modifier == Modifier::kNone) {
        out += escape_pattern(part.value);
      } else {
        out += U"{" + escape_pattern(part.value) + U"}" + modifier_text(part.modifier);
      }
      continue;
    }
    // Numeric names come from unnamed groups and are never written out.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // A suffix, or a prefix other than the options prefix, can only be written inside braces.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A named segment wildcard directly followed by text that would extend the name, or by an
    // unnamed group, is braced: ":a" then fixed "b" becomes "{:a}b", since ":ab" would read as one
    // longer name.
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard && part.modifier == Modifier::kNone &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        needs_grouping = !next->value.empty() && is_valid_name_code_point(next->value[0], false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // A group without a prefix after fixed text ending in the options prefix is braced: pathname
    // parts fixed "/" and group "id" give "/{:id}", since "/:id" would make "/" the group's
    // prefix.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::kFixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) out += U"{";
    out += escape_pattern(part.prefix);
    if (custom_name) out += U":" + part.name;
    if (part.type == PartType::kRegexp) {
      out += U"(" + part.value + U")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      out += U"(" + segment_wildcard_regexp(options) + U")";
    } else if (part.type == PartType::kFullWildcard) {
      // Right after a group that has no modifier, a bare '*' would be taken as that group's
      // modifier by consume_modifier, so "(.*)" is written instead.
      if (!custom_name && (!previous || previous->type == PartType::kFixedText ||
                           previous->modifier != Modifier::kNone || needs_grouping || !part.prefix.empty())) {
        out += U"*";
      } else {
        out += U"(.*)";
      }
    }
    // A backslash keeps the suffix's first code point from being read as part of the name: group
    // "a" with suffix "b" gives "{:a\b}".
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(part.suffix[0], false)) {
      out += U"\\";
    }
    out += escape_pattern(part.suffix);
    if (needs_grouping) out += U"}";
    out += modifier_text(part.modifier);
  }
  return out;
}

// --- Canonicalization of fixed text ---

std::optional<std::string> canonicalize_protocol(const std::string& value) {
  if (value.empty()) return value;
  Result<Url> url = Url::parse(value + "://dummy.invalid/");
  if (!url.ok()) return std::nullopt;
  return url->scheme;
}

std::optional<std::string> canonicalize_userinfo(const std::string& value) {
  // User info is only percent-encoded; this never fails.
  return url_component::encode_userinfo(value);
}

std::optional<std::string> canonicalize_hostname(const std::string& value) {
  // Empty text stays empty; otherwise the URL parser's host form or failure is returned.
  if (value.empty()) return value;
  return url_component::parse_hostname(value);
}

std::optional<std::string> canonicalize_ipv6_hostname(const std::string& value) {
  // Only hex digits, '[', ']' and ':' are accepted, lower-cased: "[::A]" becomes "[::a]", and
  // "[::1%x]" fails.
  std::string out;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return std::nullopt;
    out.push_back(static_cast<char>(g_ascii_tolower(c)));
  }
  return out;
}

std::optional<std::string> canonicalize_port_for(const std::string& value, std::string_view scheme) {
  // Empty stays empty. Leading digits are kept as a decimal number and text after them is ignored;
  // a scheme's default port gives the empty string.
  if (value.empty()) return value;
  std::optional<std::optional<uint16_t>> port = url_component::parse_port(value, scheme);
  if (!port) return std::nullopt;
  return *port ? std::to_string(**port) : std::string();
}

// A component's port text is read without a scheme, so no number is taken
// for a default port: "443" stays "443" (only the whole port of a pattern
// whose protocol is https gives way to the empty port, when it is built).
std::optional<std::string> canonicalize_port(const std::string& value) { return canonicalize_port_for(value, ""); }

std::optional<std::string> canonicalize_pathname(const std::string& value) {
  if (value.empty()) return value;
  // Text not starting with '/' is given "/-" so it parses as a whole path, and those two code
  // points are then removed: "a b" becomes "/-a%20b" and then "a%20b".
  const bool leading_slash = value[0] == '/';
  const std::string modified = leading_slash ? value : "/-" + value;
  std::string result = url_component::parse_path(modified, true);
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

std::optional<std::string> canonicalize_opaque_pathname(const std::string& value) {
  return url_component::encode_opaque_path(value);
}

std::optional<std::string> canonicalize_search(const std::string& value) {
  return url_component::encode_query(value, true);
}

std::optional<std::string> canonicalize_hash(const std::string& value) { return url_component::encode_fragment(value); }

// --- Components ---

Result<UrlPatternComponent> compile_component(const std::string& input, EncodingCallback encode, const Options& options,
                                              size_t offset, std::string_view what) {
  // The strict tokenizer's position is relative to the component, so the offset is added for the
  // message.
  auto tokens = tokenize(to_code_points(input), Policy::kStrict);
  if (auto* failure = std::get_if<TokenizeFailure>(&tokens)) {
    return pattern_error(failure->reason + " in the " + std::string(what), offset + failure->position);
  }
  PatternParser parser(std::move(std::get<std::vector<Token>>(tokens)), options, encode, offset, what);
  Result<std::vector<Part>> parts = parser.parse();
  if (!parts.ok()) return parts.error();
  UrlPatternComponent component;
  // Fills `group_names` in capture order.
  const std::u32string regexp = generate_regexp(parts.value(), options, component.group_names);
  component.regex_source = to_utf8(regexp);
  component.pattern = to_utf8(generate_pattern_string(parts.value(), options));
  // Set when any part is a custom regexp rather than a wildcard or fixed text.
  for (const Part& part : parts.value()) component.has_regexp_groups |= part.type == PartType::kRegexp;
  // No parts, as for an empty component, is decided by exact comparison; exact_text is not set in
  // this branch.
  if (parts->empty()) {
    component.shortcut = UrlPatternComponent::Shortcut::kExact;
  } else if (parts->size() == 1 && parts->front().modifier == Modifier::kNone) {
    const Part& only = parts->front();
    if (only.type == PartType::kFixedText) {
      component.shortcut = UrlPatternComponent::Shortcut::kExact;
      component.exact_text = to_utf8(only.value);
    } else if (only.type == PartType::kFullWildcard && only.prefix.empty() && only.suffix.empty()) {
      component.shortcut = UrlPatternComponent::Shortcut::kAnything;
    }
  }
  // The expression is JavaScript's; GRegex runs its translation.
  Result<std::string> translated = translate_js_regexp(regexp);
  if (!translated.ok()) {
    // A syntax error means the text is not a JavaScript expression at all; other failures mean it
    // is valid but has no GRegex translation.
    if (translated.error().kind == kJsRegexpSyntaxError) {
      return pattern_error(
          "the " + std::string(what) + " is not a valid regular expression (" + translated.error().message + ")",
          offset);
    }
    return pattern_error("the " + std::string(what) + " holds a regular expression that cannot be matched here (" +
                             translated.error().message + ")",
                         offset);
  }
  GErrorOut error;
  // The expression is compiled even when a shortcut applies, because component_matches returns
  // false for a component without one.
  GRegex* regex = g_regex_new(translated->c_str(), G_REGEX_OPTIMIZE, static_cast<GRegexMatchFlags>(0), error.out());
  if (!regex) {
    // GRegex's message quotes the whole translation; its reason comes last,
    // after ": " (which the translation never holds).
    std::string reason = error ? error->message : "unknown error";
    // Only the text after the last ": " is kept, so the message does not repeat the translated
    // expression.
    if (const size_t colon = reason.rfind(": "); colon != std::string::npos) reason.erase(0, colon + 2);
    return pattern_error(
        "the " + std::string(what) + " holds a regular expression that cannot be matched here (" + reason + ")",
        offset);
  }
  component.regex.reset(regex);
  return component;
}

bool component_matches(const UrlPatternComponent& component, const std::string& value) {
  // A component with no compiled expression matches nothing.
  if (!component.regex) return false;
  // GRegex reads its subject as UTF-8 and must not be given anything else.
  if (!is_valid_utf8(value)) return false;
  switch (component.shortcut) {
    case UrlPatternComponent::Shortcut::kExact:
      return value == component.exact_text;
    case UrlPatternComponent::Shortcut::kAnything:
      // Text with a byte that could begin a line break (CR, LF, NEL, LS, PS)
      // is left to the expression.
      if (value.find_first_of("\r\n\xC2\xE2") == std::string::npos) return true;
      break;
    case UrlPatternComponent::Shortcut::kNone:
      break;
  }
  // The length is passed explicitly, so the value needs no terminating NUL; the ^ and $ in the
  // expression require the whole value to match.
  return g_regex_match_full(component.regex.get(), value.data(), static_cast<gssize>(value.size()), 0,
                            static_cast<GRegexMatchFlags>(0), nullptr, nullptr);
}

bool matches_special_scheme(const UrlPatternComponent& protocol) {
  // A protocol pattern counts as special if it matches any one of these names, so "http*" and "*"
  // are both special.
  constexpr std::array<const char*, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};
  return std::ranges::any_of(kSpecialSchemes, [&](const char* scheme) { return component_matches(protocol, scheme); });
}

// --- The constructor-string parser ---

enum class InitField { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };
// Must equal the number of InitField values, which index `offsets` through static_cast.
constexpr size_t kFieldCount = 8;

struct ParsedInit {
  UrlPatternInit init;
  // Stays 0 for components the string never gives.
  std::array<size_t, kFieldCount> offsets{};  // where each component starts in the text
};

// Returns a reference into `init`, so callers can both read and assign a field through it.
std::optional<std::string>& field(UrlPatternInit& init, InitField f) {
  switch (f) {
    case InitField::kProtocol:
      return init.protocol;
    case InitField::kUsername:
      return init.username;
    case InitField::kPassword:
      return init.password;
    case InitField::kHostname:
      return init.hostname;
    case InitField::kPort:
      return init.port;
    case InitField::kPathname:
      return init.pathname;
    case InitField::kSearch:
      return init.search;
    case InitField::kHash:
      return init.hash;
  }
  return init.hash;
}

// Splits a constructor string into init fields. `component_start_` is the token where the current
// component begins. When a delimiter ends it, change_state copies the input text from that token
// to the current one into the field for the current state. Where a state is known only later
// (kInit, kAuthority), rewind returns to the component's start and reads it again.
class ConstructorStringParser {
 public:
  enum class State {
    kInit,
    kProtocol,
    kAuthority,
    kUsername,
    kPassword,
    kHostname,
    kPort,
    kPathname,
    kSearch,
    kHash,
    kDone
  };

  explicit ConstructorStringParser(std::u32string input) : input_(std::move(input)) {}

  // The lenient policy never fails, so the variant always holds the token vector.
  Result<ParsedInit> parse() {
    auto tokens = tokenize(input_, Policy::kLenient);
    tokens_ = std::move(std::get<std::vector<Token>>(tokens));
    while (token_index_ < tokens_.size()) {
      // Reset each turn; rewind and change_state set it to 0 so that the index they set is not
      // advanced again.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::kEnd) {
        // No ':' ended a protocol, so the whole string is a hash ("#x"), a search ("?x") or a
        // pathname ("/foo"), starting again from its first token.
        if (state_ == State::kInit) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::kAuthority) {
          rewind_and_set_state(State::kHostname);
          token_index_ += token_increment_;
          continue;
        }
        // At the end of any other state, its text is stored and parsing stops.
        change_state(State::kDone, 0);
        break;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      switch (state_) {
        case State::kInit:
          // A ':' means the text so far was a protocol; rewinding lets the kProtocol state reach
          // the same ':' again.
          if (is_protocol_suffix()) rewind_and_set_state(State::kProtocol);
          break;
        case State::kProtocol:
          if (is_protocol_suffix()) {
            // The protocol text so far is compiled now because it decides whether an authority
            // follows; a protocol that does not compile fails the whole parse.
            Result<void> computed = compute_protocol_matches_special_scheme();
            if (!computed.ok()) return computed.error();
            State next = State::kPathname;
            size_t skip = 1;
            // "://" skips the ':' and both slashes. A special protocol without slashes, as in
            // "https:example.com", still has an authority; any other goes to the pathname, so
            // "data:text" gives pathname "text".
            if (next_is_authority_slashes()) {
              next = State::kAuthority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = State::kAuthority;
            }
            change_state(next, skip);
          }
          break;
        case State::kAuthority:
          // An '@' shows that the text so far was user info; a '/', '?' or '#' before any '@'
          // shows there was none.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::kUsername);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::kHostname);
          }
          break;
        case State::kUsername:
          if (is_password_prefix()) {
            change_state(State::kPassword, 1);
          } else if (is_identity_terminator()) {
            change_state(State::kHostname, 1);
          }
          break;
        case State::kPassword:
          if (is_identity_terminator()) change_state(State::kHostname, 1);
          break;
        case State::kHostname:
          if (is_ipv6_open()) {
            ++ipv6_depth_;
          } else if (is_ipv6_close()) {
            --ipv6_depth_;
          } else if (is_port_prefix() && ipv6_depth_ == 0) {
            change_state(State::kPort, 1);
          } else if (is_pathname_start()) {
            // Skip 0 leaves the '/' as the first code point of the pathname.
            change_state(State::kPathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kPort:
          if (is_pathname_start()) {
            change_state(State::kPathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kPathname:
          if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kSearch:
          if (is_hash_prefix()) change_state(State::kHash, 1);
          break;
        case State::kHash:
        case State::kDone:
          break;
      }
      token_index_ += token_increment_;
    }
    if (result_.init.hostname && !result_.init.port) result_.init.port = "";
    return std::move(result_);
  }

 private:
  // Past the end this returns the end token, which tokenize always appends.
  const Token& safe_token(size_t index) const { return index < tokens_.size() ? tokens_[index] : tokens_.back(); }
  // True for exactly one code point written as a char, an escaped char or an invalid char, so an
  // escaped "\:" also counts; a name, regexp or modifier token never does.
  bool is_non_special_pattern_char(size_t index, char32_t value) const {
    const Token& token = safe_token(index);
    if (token.value.size() != 1 || token.value[0] != value) return false;
    return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
           token.type == TokenType::kInvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, '/') && is_non_special_pattern_char(token_index_ + 2, '/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, '@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, '/'); }
  // A '?' written as a modifier token still starts the search unless it follows a name, regexp,
  // '}' or '*', where it is a modifier: "/:id?" is optional, while "/a?x" has search "x".
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, '?')) return true;
    const Token& token = safe_token(token_index_);
    if (token.value != U"?") return false;
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return !(previous == TokenType::kName || previous == TokenType::kRegexp || previous == TokenType::kClose ||
             previous == TokenType::kAsterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, '#'); }
  bool is_group_open() const { return safe_token(token_index_).type == TokenType::kOpen; }
  bool is_group_close() const { return safe_token(token_index_).type == TokenType::kClose; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, '['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, ']'); }

  // The text runs from the first code point of the component's first token to the first code point
  // of the current token; it is empty when that range is empty or starts at the end of the input.
  std::string make_component_string(size_t& start_out) const {
    const size_t end = safe_token(token_index_).index;
    const size_t start = safe_token(component_start_).index;
    start_out = start;
    if (start >= end || start >= input_.size()) return "";
    return to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // kInit, kAuthority and kDone hold no field of their own.
  static std::optional<InitField> field_of(State state) {
    switch (state) {
      case State::kProtocol:
        return InitField::kProtocol;
      case State::kUsername:
        return InitField::kUsername;
      case State::kPassword:
        return InitField::kPassword;
      case State::kHostname:
        return InitField::kHostname;
      case State::kPort:
        return InitField::kPort;
      case State::kPathname:
        return InitField::kPathname;
      case State::kSearch:
        return InitField::kSearch;
      case State::kHash:
        return InitField::kHash;
      default:
        return std::nullopt;
    }
  }

  void change_state(State next, size_t skip) {
    // The state being left stores its text and its start offset.
    if (std::optional<InitField> f = field_of(state_)) {
      size_t start = 0;
      field(result_.init, *f) = make_component_string(start);
      result_.offsets[static_cast<size_t>(*f)] = start;
    }
    auto before = [&](std::initializer_list<State> states) {
      return std::ranges::find(states, state_) != states.end();
    };
    auto into = [&](std::initializer_list<State> states) { return std::ranges::find(states, next) != states.end(); };
    if (state_ != State::kInit && next != State::kDone) {
      if (before({State::kProtocol, State::kAuthority, State::kUsername, State::kPassword}) &&
          into({State::kPort, State::kPathname, State::kSearch, State::kHash}) && !result_.init.hostname) {
        result_.init.hostname = "";
      }
      if (before({State::kProtocol, State::kAuthority, State::kUsername, State::kPassword, State::kHostname,
                  State::kPort}) &&
          into({State::kSearch, State::kHash}) && !result_.init.pathname) {
        result_.init.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (before({State::kProtocol, State::kAuthority, State::kUsername, State::kPassword, State::kHostname,
                  State::kPort, State::kPathname}) &&
          next == State::kHash && !result_.init.search) {
        result_.init.search = "";
      }
    }
    state_ = next;
    // The delimiter tokens are skipped, and the next component starts at the token after them.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  Result<void> compute_protocol_matches_special_scheme() {
    size_t start = 0;
    const std::string protocol = make_component_string(start);
    // The protocol component's offset is where its text starts, so errors point into the whole
    // string.
    Result<UrlPatternComponent> component =
        compile_component(protocol, canonicalize_protocol, kDefaultOptions, start, "protocol");
    if (!component.ok()) return component.error();
    protocol_matches_special_scheme_ = matches_special_scheme(component.value());
    return ok();
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  ParsedInit result_;
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  size_t group_depth_ = 0;
  // Declared as a signed int so that a stray ']' gives a negative count rather than wrapping.
  int ipv6_depth_ = 0;  // may go below zero on unbalanced brackets, as the standard's does
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::kInit;
};

// --- Building ---

bool is_ipv6_hostname_pattern(std::string_view hostname) {
  // True for a leading '[', or for an escaped or braced one ("\[" or "{["); text shorter than two
  // code points never counts.
  if (hostname.size() < 2) return false;
  if (hostname[0] == '[') return true;
  return (hostname[0] == '{' || hostname[0] == '\\') && hostname[1] == '[';
}

// The text of a base URL's component as pattern text that matches exactly it.
std::string literal_pattern(std::string_view text) { return to_utf8(escape_pattern(to_code_points(text))); }

// True when a pathname pattern starts at the root: "/", or "\/" or "{/"
// (an escaped or grouped slash).
bool is_absolute_pathname(std::string_view pathname) {
  // An empty pathname is relative, so with a base it becomes the base's directory.
  if (pathname.empty()) return false;
  if (pathname[0] == '/') return true;
  return pathname.size() >= 2 && (pathname[0] == '\\' || pathname[0] == '{') && pathname[1] == '/';
}

// The components a pattern is built from: the init's own values, as
// written except for the delimiters that the URL syntax puts around them,
// and, when it names a base URL, the base's components for those it leaves
// out. A component comes from the base only while the init gives none of
// the components before it (protocol, hostname, port, pathname, search,
// hash in that order); the user name and password never do. A pathname
// that does not start at the root is resolved against the base's path.
Result<UrlPatternInit> process_init(const UrlPatternInit& init) {
  // The base is parsed without a base of its own, so it must be an absolute URL.
  UrlPatternInit result;
  std::optional<Url> base;
  if (init.base_url) {
    Result<Url> parsed = Url::parse(*init.base_url);
    if (!parsed.ok()) {
      return make_error("invalid URL pattern: the base URL '" + *init.base_url + "' is not a URL", "UrlPattern");
    }
    base = std::move(parsed).value();
    // `given` turns true at the first component the init gives, and from then on none comes from
    // the base: an init with only a pathname takes protocol, hostname and port from the base, and
    // leaves search and hash unset, so build_pattern makes them "*".
    bool given = init.protocol.has_value();
    if (!given) result.protocol = literal_pattern(base->scheme);
    given |= init.hostname.has_value();
    if (!given) result.hostname = literal_pattern(base->host.value_or(""));
    given |= init.port.has_value();
    // The base's port is written as a number, or as "" when it has none; a default port is already
    // absent from a parsed URL.
    if (!given) result.port = base->port ? std::to_string(*base->port) : "";
    given |= init.pathname.has_value();
    if (!given) result.pathname = literal_pattern(base->path);
    given |= init.search.has_value();
    if (!given) result.search = literal_pattern(base->query.value_or(""));
    given |= init.hash.has_value();
    if (!given) result.hash = literal_pattern(base->fragment.value_or(""));
  }
  if (init.protocol) {
    result.protocol = *init.protocol;
    // A trailing ':' is removed, so "https:" gives "https".
    if (!result.protocol->empty() && result.protocol->back() == ':') result.protocol->pop_back();
  }
  if (init.username) result.username = init.username;
  if (init.password) result.password = init.password;
  if (init.hostname) result.hostname = init.hostname;
  if (init.port) result.port = init.port;
  if (init.pathname) {
    result.pathname = *init.pathname;
    // A relative pathname is joined to the base's directory: base path "/a/b" and pathname "c"
    // give "/a/c". The base path is escaped first so it reads back as fixed text; bases with an
    // opaque path are not joined.
    if (base && !base->opaque_path && !is_absolute_pathname(*result.pathname)) {
      const std::string base_path = literal_pattern(base->path);
      if (const size_t slash = base_path.rfind('/'); slash != std::string::npos) {
        result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
      }
    }
  }
  if (init.search) {
    result.search = *init.search;
    // A leading '?' on the search and a leading '#' on the hash are removed.
    if (!result.search->empty() && result.search->front() == '?') result.search->erase(0, 1);
  }
  if (init.hash) {
    result.hash = *init.hash;
    if (!result.hash->empty() && result.hash->front() == '#') result.hash->erase(0, 1);
  }
  return result;
}

Result<UrlPattern> build_pattern(const UrlPatternInit& given, const std::array<size_t, kFieldCount>& offsets) {
  // `offsets` only place error messages; build_url_pattern(init) passes all zeros.
  Result<UrlPatternInit> processed = process_init(given);
  if (!processed.ok()) return processed.error();
  UrlPatternInit& init = processed.value();
  for (InitField f : {InitField::kProtocol, InitField::kUsername, InitField::kPassword, InitField::kHostname,
                      InitField::kPort, InitField::kPathname, InitField::kSearch, InitField::kHash}) {
    // Every component left unset matches anything.
    if (!field(init, f)) field(init, f) = "*";
  }
  // The protocol is compared as text, so only a literal special scheme such as "https" turns an
  // explicit "443" into the empty port; "http*" does not.
  if (is_special_scheme(*init.protocol)) {
    const std::optional<uint16_t> port = default_port(*init.protocol);
    if (port && *init.port == std::to_string(*port)) init.port = "";
  }
  auto offset = [&](InitField f) { return offsets[static_cast<size_t>(f)]; };

  UrlPattern pattern;
  Result<UrlPatternComponent> protocol = compile_component(*init.protocol, canonicalize_protocol, kDefaultOptions,
                                                           offset(InitField::kProtocol), "protocol");
  if (!protocol.ok()) return protocol.error();
  pattern.protocol = std::move(protocol).value();
  Result<UrlPatternComponent> username = compile_component(*init.username, canonicalize_userinfo, kDefaultOptions,
                                                           offset(InitField::kUsername), "username");
  if (!username.ok()) return username.error();
  pattern.username = std::move(username).value();
  Result<UrlPatternComponent> password = compile_component(*init.password, canonicalize_userinfo, kDefaultOptions,
                                                           offset(InitField::kPassword), "password");
  if (!password.ok()) return password.error();
  pattern.password = std::move(password).value();
  // The canonicalizer is chosen from the hostname's own text, so "[...]" patterns skip domain
  // parsing.
  Result<UrlPatternComponent> hostname = compile_component(
      *init.hostname, is_ipv6_hostname_pattern(*init.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
      kHostnameOptions, offset(InitField::kHostname), "hostname");
  if (!hostname.ok()) return hostname.error();
  pattern.hostname = std::move(hostname).value();
  Result<UrlPatternComponent> port =
      compile_component(*init.port, canonicalize_port, kDefaultOptions, offset(InitField::kPort), "port");
  if (!port.ok()) return port.error();
  pattern.port = std::move(port).value();
  // The protocol must be compiled before the pathname: a protocol that matches any special scheme
  // gives '/'-delimited path canonicalization, and any other gives opaque-path encoding with no
  // delimiter.
  const bool special = matches_special_scheme(pattern.protocol);
  Result<UrlPatternComponent> pathname =
      special ? compile_component(*init.pathname, canonicalize_pathname, kPathnameOptions, offset(InitField::kPathname),
                                  "pathname")
              : compile_component(*init.pathname, canonicalize_opaque_pathname, kDefaultOptions,
                                  offset(InitField::kPathname), "pathname");
  if (!pathname.ok()) return pathname.error();
  pattern.pathname = std::move(pathname).value();
  Result<UrlPatternComponent> search =
      compile_component(*init.search, canonicalize_search, kDefaultOptions, offset(InitField::kSearch), "search");
  if (!search.ok()) return search.error();
  pattern.search = std::move(search).value();
  Result<UrlPatternComponent> hash =
      compile_component(*init.hash, canonicalize_hash, kDefaultOptions, offset(InitField::kHash), "hash");
  if (!hash.ok()) return hash.error();
  pattern.hash = std::move(hash).value();
  return pattern;
}

Result<ParsedInit> parse_constructor_string(std::string_view text) {
  // Positions and offsets are counted in code points of the converted text.
  ConstructorStringParser parser(to_code_points(text));
  return parser.parse();
}

// A constructor string without a protocol is relative: it stands only with
// a base URL (otherwise every scheme and host would match it).
Result<void> check_relative_pattern(const UrlPatternInit& init, bool has_base) {
  // Having a protocol, or having a base URL, is enough.
  if (init.protocol || has_base) return ok();
  return pattern_error("a pattern without a protocol needs a base URL", 0);
}

}  // namespace

Result<UrlPatternInit> parse_url_pattern_constructor_string(std::string_view text) {
  // The init is returned without its offsets, and no base is involved.
  Result<ParsedInit> parsed = parse_constructor_string(text);
  if (!parsed.ok()) return parsed.error();
  return std::move(parsed).value().init;
}

Result<UrlPattern> build_url_pattern(const UrlPatternInit& init) { return build_pattern(init, {}); }

Result<UrlPattern> build_url_pattern(std::string_view text, std::optional<std::string_view> base_url) {
  Result<ParsedInit> parsed = parse_constructor_string(text);
  if (!parsed.ok()) return parsed.error();
  // The check runs before the base URL is added to the init.
  if (Result<void> relative = check_relative_pattern(parsed->init, base_url.has_value()); !relative.ok()) {
    return relative.error();
  }
  if (base_url) parsed->init.base_url = std::string(*base_url);
  Result<UrlPattern> pattern = build_pattern(parsed->init, parsed->offsets);
  if (!pattern.ok()) return pattern.error();
  // The original text is kept as given, not the normalized pattern strings.
  pattern->text = std::string(text);
  return pattern;
}

Result<UrlPattern> compile_url_pattern(std::string_view text) {
  Result<ParsedInit> parsed = parse_constructor_string(text);
  if (!parsed.ok()) return parsed.error();
  UrlPatternInit& init = parsed->init;
  // With no base allowed, every pattern here must give its own protocol.
  if (Result<void> relative = check_relative_pattern(init, false); !relative.ok()) return relative.error();
  // The access-control defaults: the constructor-string parser already gave
  // a hostname without a port the empty port.
  if (!init.search || init.search->empty()) init.search = "*";
  if (!init.hash || init.hash->empty()) init.hash = "*";
  if (!init.pathname || init.pathname->empty() || *init.pathname == "/") init.pathname = "*";
  Result<UrlPattern> pattern = build_pattern(init, parsed->offsets);
  if (!pattern.ok()) return pattern.error();
  pattern->text = std::string(text);
  return pattern;
}

bool match_url_pattern(const UrlPattern& pattern, const Url& url) {
  // Every component must match; the host and scheme, which tell most URLs
  // apart, are tried first.
  static const std::string kEmpty;
  // Each component is matched against the URL's serialized form; an absent host, port, query or
  // fragment is matched as the empty string, so a pattern port "" matches URLs with no port or the
  // default one.
  return component_matches(pattern.hostname, url.host ? *url.host : kEmpty) &&
         component_matches(pattern.protocol, url.scheme) &&
         component_matches(pattern.port, url.port ? std::to_string(*url.port) : kEmpty) &&
         component_matches(pattern.username, url.username) && component_matches(pattern.password, url.password) &&
         component_matches(pattern.pathname, url.path) &&
         component_matches(pattern.search, url.query ? *url.query : kEmpty) &&
         component_matches(pattern.hash, url.fragment ? *url.fragment : kEmpty);
}

}  // namespace tamble
