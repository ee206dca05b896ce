/*
 * Translates the source of a JavaScript regular expression, in the class syntax of the unicodeSets
 * mode, into a PCRE pattern. It refuses a source with either a syntax error or an
 * unsupported-feature error. A Translator first counts the capturing groups, so back-references
 * may name later groups. It then descends recursively through disjunctions, alternatives, terms,
 * atoms and classes, each step returning PCRE text. Classes are built as ICU UnicodeSets, combined
 * by union, intersection and subtraction, and written out as PCRE ranges plus string alternatives.
 * Only the first failure is kept; parsing runs on after it, and run() then drops the text.
 */
#include "src/base/js_regexp.h"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/uscript.h>
#include <unicode/usetiter.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "src/base/text.h"

namespace tamble {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kMaxRepeat = 65535;  // PCRE's largest count in {n,m}
constexpr size_t kMaxNesting = 250;     // PCRE's deepest nesting of groups

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return hex_digit_value(c) >= 0; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
// Lead and trail surrogates let the translator join a UTF-16 pair that arrives as two separate
// code units.
bool is_lead_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_trail_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_in(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// ^ $ \ . * + ? ( ) [ ] { } |
constexpr std::u32string_view kSyntaxCharacters = U"^$\\.*+?()[]{}|";
// Characters that must be escaped inside a class of the unicodeSets mode.
constexpr std::u32string_view kClassSetSyntaxCharacters = U"()[]{}/-\\|";
// Characters that may be escaped inside such a class.
constexpr std::u32string_view kClassSetReservedPunctuators = U"&-!#%,:;<=>@`~";
// Characters that must not appear doubled inside such a class.
constexpr std::u32string_view kClassSetDoublePunctuators = U"&!#$%*+,.:;<=>?@^`~";

// Uppercase hexadecimal with no prefix or padding, e.g. 0x2028 gives "2028", for PCRE's \x{...}
// form.
std::string hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(c));
  return buffer;
}

// An atom that matches no character.
constexpr const char* kNothing = "[^\\x{0}-\\x{10FFFF}]";

// One character of the output outside a class. Surrogates cannot occur in
// UTF-8 text, so they match nothing.
std::string literal(char32_t c) {
  if (is_surrogate(c)) return kNothing;
  if ((c >= '0' && c <= '9') || is_ascii_letter(c)) return std::string(1, static_cast<char>(c));
  // Letters and digits are copied; everything else, even '.' or a space, becomes an escape such as
  // \x{2E}, so no character can take a PCRE meaning.
  return "\\x{" + hex(c) + "}";
}

// Each pair is an inclusive range; a single character is written as {c, c}.
icu::UnicodeSet code_points(std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  icu::UnicodeSet set;
  for (auto [first, last] : ranges) set.add(static_cast<UChar32>(first), static_cast<UChar32>(last));
  return set;
}

const icu::UnicodeSet& digit_set() {
  // Built once on first use and kept for the rest of the process through a pointer that is never
  // deleted.
  static const icu::UnicodeSet* const kSet = new icu::UnicodeSet(code_points({{'0', '9'}}));
  return *kSet;
}
const icu::UnicodeSet& word_set() {
  static const icu::UnicodeSet* const kSet =
      new icu::UnicodeSet(code_points({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}));
  return *kSet;
}
// JavaScript's white space and line terminators.
const icu::UnicodeSet& space_set() {
  // Unicode space separators (Zs), plus the controls from tab through carriage return, no-break
  // space, the line and paragraph separators and the byte order mark.
  static const icu::UnicodeSet* const kSet = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* set = new icu::UnicodeSet();
    set->applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, U_GC_ZS_MASK, status);
    set->addAll(code_points({{0x09, 0x0D}, {0x20, 0x20}, {0xA0, 0xA0}, {0x2028, 0x2029}, {0xFEFF, 0xFEFF}}));
    return set;
  }();
  return *kSet;
}
const icu::UnicodeSet& all_code_points() {
  static const icu::UnicodeSet* const kSet = new icu::UnicodeSet(0, static_cast<UChar32>(kMaxCodePoint));
  return *kSet;
}

// The result never holds strings, since the full code-point set it starts from holds none.
icu::UnicodeSet complement(const icu::UnicodeSet& set) {
  icu::UnicodeSet out(all_code_points());
  out.removeAll(set);
  return out;
}

// A PCRE class of the set's code points (one that matches nothing for
// none).
std::string class_of(const icu::UnicodeSet& set) {
  // Works on a copy, so the caller's set keeps its strings.
  icu::UnicodeSet points(set);
  points.removeAllStrings();
  // Surrogate code points are dropped because UTF-8 text never holds them; a set holding only
  // surrogates thus matches nothing.
  points.remove(0xD800, 0xDFFF);
  if (points.isEmpty()) return kNothing;
  std::string out = "[";
  for (int32_t i = 0; i < points.getRangeCount(); ++i) {
    const auto first = static_cast<char32_t>(points.getRangeStart(i));
    const auto last = static_cast<char32_t>(points.getRangeEnd(i));
    // Example: the set {'0'..'9', '_'} gives "[\x{30}-\x{39}\x{5F}]".
    out += "\\x{" + hex(first) + "}";
    if (last != first) out += "-\\x{" + hex(last) + "}";
  }
  return out + "]";
}

// A set that may hold strings: its strings from the longest to the
// shortest (the empty one last), then its single characters, as JavaScript
// tries them.
std::string alternatives_of(const icu::UnicodeSet& set) {
  if (!set.hasStrings()) return class_of(set);
  std::vector<std::u32string> strings;
  for (icu::UnicodeSetIterator it(set); it.nextRange();) {
    if (!it.isString()) continue;
    const icu::UnicodeString& s = it.getString();
    std::u32string text;
    // Steps by whole code points, so a UTF-16 pair becomes one element.
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) text.push_back(static_cast<char32_t>(s.char32At(i)));
    strings.push_back(std::move(text));
  }
  // stable_sort keeps ICU's order among strings of equal length.
  std::stable_sort(strings.begin(), strings.end(),
                   [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
  std::string out = "(?:";
  bool first = true;
  auto add = [&](const std::string& alternative) {
    if (!first) out += "|";
    out += alternative;
    first = false;
  };
  // Longer strings come first because PCRE takes the first alternative that fits; \q{ab|c|}
  // becomes "(?:ab|[\x{63}]|)".
  for (const std::u32string& s : strings) {
    if (s.empty()) continue;
    std::string text;
    for (char32_t c : s) text += literal(c);
    add(text);
  }
  // The single characters come after every non-empty string and before the empty string, which
  // goes last because it always succeeds.
  add(class_of(set));
  for (const std::u32string& s : strings) {
    if (s.empty()) add("");
  }
  return out + ")";
}

// The four JavaScript line terminators: LF, CR, U+2028 and U+2029.
const char* const kLineTerminatorClass = "[\\x{A}\\x{D}\\x{2028}\\x{2029}]";
// ASCII word characters only; \w and the \b translation use exactly this set.
const char* const kWordClass = "[0-9A-Z_a-z]";

// The binary properties that JavaScript accepts in \p{...}, by their long
// name and short alias.
struct BinaryProperty {
  const char* name;
  const char* alias;
};
// find_binary looks names up here in order, accepting either column; a null alias means the
// property has none.
constexpr BinaryProperty kBinaryProperties[] = {
    {"ASCII", nullptr},
    {"ASCII_Hex_Digit", "AHex"},
    {"Alphabetic", "Alpha"},
    {"Any", nullptr},
    {"Assigned", nullptr},
    {"Bidi_Control", "Bidi_C"},
    {"Bidi_Mirrored", "Bidi_M"},
    {"Case_Ignorable", "CI"},
    {"Cased", nullptr},
    {"Changes_When_Casefolded", "CWCF"},
    {"Changes_When_Casemapped", "CWCM"},
    {"Changes_When_Lowercased", "CWL"},
    {"Changes_When_NFKC_Casefolded", "CWKCF"},
    {"Changes_When_Titlecased", "CWT"},
    {"Changes_When_Uppercased", "CWU"},
    {"Dash", nullptr},
    {"Default_Ignorable_Code_Point", "DI"},
    {"Deprecated", "Dep"},
    {"Diacritic", "Dia"},
    {"Emoji", nullptr},
    {"Emoji_Component", "EComp"},
    {"Emoji_Modifier", "EMod"},
    {"Emoji_Modifier_Base", "EBase"},
    {"Emoji_Presentation", "EPres"},
    {"Extended_Pictographic", "ExtPict"},
    {"Extender", "Ext"},
    {"Grapheme_Base", "Gr_Base"},
    {"Grapheme_Extend", "Gr_Ext"},
    {"Hex_Digit", "Hex"},
    {"IDS_Binary_Operator", "IDSB"},
    {"IDS_Trinary_Operator", "IDST"},
    {"ID_Continue", "IDC"},
    {"ID_Start", "IDS"},
    {"Ideographic", "Ideo"},
    {"Join_Control", "Join_C"},
    {"Logical_Order_Exception", "LOE"},
    {"Lowercase", "Lower"},
    {"Math", nullptr},
    {"Noncharacter_Code_Point", "NChar"},
    {"Pattern_Syntax", "Pat_Syn"},
    {"Pattern_White_Space", "Pat_WS"},
    {"Quotation_Mark", "QMark"},
    {"Radical", nullptr},
    {"Regional_Indicator", "RI"},
    {"Sentence_Terminal", "STerm"},
    {"Soft_Dotted", "SD"},
    {"Terminal_Punctuation", "Term"},
    {"Unified_Ideograph", "UIdeo"},
    {"Uppercase", "Upper"},
    {"Variation_Selector", "VS"},
    {"White_Space", "space"},
    {"XID_Continue", "XIDC"},
    {"XID_Start", "XIDS"},
};

// Properties whose members are strings, allowed with the unicodeSets flag.
struct StringProperty {
  const char* name;
  UProperty property;
};
constexpr StringProperty kStringProperties[] = {
    {"Basic_Emoji", UCHAR_BASIC_EMOJI},
    {"Emoji_Keycap_Sequence", UCHAR_EMOJI_KEYCAP_SEQUENCE},
    {"RGI_Emoji_Modifier_Sequence", UCHAR_RGI_EMOJI_MODIFIER_SEQUENCE},
    {"RGI_Emoji_Flag_Sequence", UCHAR_RGI_EMOJI_FLAG_SEQUENCE},
    {"RGI_Emoji_Tag_Sequence", UCHAR_RGI_EMOJI_TAG_SEQUENCE},
    {"RGI_Emoji_ZWJ_Sequence", UCHAR_RGI_EMOJI_ZWJ_SEQUENCE},
    {"RGI_Emoji", UCHAR_RGI_EMOJI},
};

// The value of `property` named exactly `name` (JavaScript compares these
// names as written, without ICU's loose matching), or -1.
int32_t exact_value(UProperty property, const std::string& name) {
  // ICU's lookup matches loosely, so the value is accepted only when one of its spellings equals
  // `name` exactly: "Lu" or "Uppercase_Letter" pass, "uppercaseletter" does not.
  const int32_t value = u_getPropertyValueEnum(property, name.c_str());
  if (value == UCHAR_INVALID_CODE) return -1;
  // Tries name choices 0 through 7; a choice with no name gives null and is skipped.
  for (int choice = 0; choice < 8; ++choice) {
    const char* alias = u_getPropertyValueName(property, value, static_cast<UPropertyNameChoice>(choice));
    if (alias && name == alias) return value;
  }
  return -1;
}

// A script value of the Unicode character database (ICU also knows codes of
// scripts that Unicode has not encoded).
int32_t exact_script(const std::string& name) {
  const int32_t value = exact_value(UCHAR_SCRIPT, name);
  if (value < 0) return -1;
  const auto code = static_cast<UScriptCode>(value);
  // These four are accepted as they stand, before the usage check that drops scripts Unicode has
  // not encoded.
  if (code == USCRIPT_COMMON || code == USCRIPT_INHERITED || code == USCRIPT_UNKNOWN ||
      code == USCRIPT_KATAKANA_OR_HIRAGANA) {
    return value;
  }
  return uscript_getUsage(code) == USCRIPT_USAGE_NOT_ENCODED ? -1 : value;
}

// kind is one of kJsRegexpSyntaxError or kJsRegexpUnsupported and becomes the second argument of
// make_error in run().
struct Failure {
  std::string_view kind;
  std::string reason;
};

// A class operand: its set, whether JavaScript counts it as possibly
// holding strings (a static rule, not the computed content), and the
// character when it was a single one (which may start a range).
struct Operand {
  icu::UnicodeSet set;
  bool may_contain_strings = false;
  // Reset on every class, range and set-operation result, so only a lone character can begin a
  // range.
  std::optional<char32_t> single;
};

// The m and s flags in force at the current point; group() saves and restores them around a
// modifier group.
struct Flags {
  bool multiline = false;
  bool dot_all = false;
};

class Translator {
 public:
  explicit Translator(std::u32string_view source) : s_(source) {}

  // count_groups must come first: atom_escape checks numbers and names against group_names_, and
  // quantifier marks entries of repeated_, which count_groups sizes.
  Result<std::string> run() {
    count_groups();
    std::string out = disjunction();
    // Parsing stops at a ')' that closes no group, so text left after the top disjunction means a
    // stray ')'.
    if (!failure_ && pos_ < s_.size()) syntax("unmatched ')'");
    // Checked only after the whole pattern is read, because a group may be quantified after a
    // reference to it has been seen, as in \1(a)*.
    if (!failure_) check_back_references();
    if (failure_) return make_error(failure_->reason, std::string(failure_->kind));
    return out;
  }

 private:
  // --- Errors ---

  void syntax(std::string reason) {
    // Keeps the first failure only; later calls, which follow as parsing continues, are ignored.
    if (!failure_) failure_ = Failure{kJsRegexpSyntaxError, std::move(reason)};
  }
  void unsupported(std::string reason) {
    if (!failure_) failure_ = Failure{kJsRegexpUnsupported, std::move(reason)};
  }

  // --- Reading ---

  bool at_end() const { return pos_ >= s_.size(); }
  // Returns 0 past the end instead of reading out of range.
  char32_t peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : 0; }
  bool eat(char32_t c) {
    if (at_end() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // Consumes `text` only when all of it comes next; substr clips at the end, so a partial match
  // near the end fails.
  bool eat(std::u32string_view text) {
    if (s_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }

  // --- Groups, counted before the translation: back-references may point
  // forward. ---

  void count_groups() {
    // Tracks class nesting so parentheses inside classes, which can nest in this syntax, are not
    // counted as groups.
    size_t class_depth = 0;
    for (size_t i = 0; i < s_.size(); ++i) {
      const char32_t c = s_[i];
      // Skips the escaped character, so \( and \[ start neither a group nor a class.
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '[') {
        ++class_depth;
      } else if (c == ']' && class_depth > 0) {
        --class_depth;
      } else if (c == '(' && class_depth == 0) {
        // A '(' not followed by '?' is an unnamed group, recorded with an empty name.
        if (i + 1 >= s_.size() || s_[i + 1] != '?') {
          group_names_.emplace_back();
        } else if (i + 2 < s_.size() && s_[i + 2] == '<' && i + 3 < s_.size() && s_[i + 3] != '=' && s_[i + 3] != '!') {
          size_t at = i + 3;
          std::optional<std::u32string> name = read_group_name(at);
          group_names_.push_back(name ? *name : std::u32string());
        }
      }
    }
    // Indexed by group number, so slot 0 is unused.
    repeated_.assign(group_names_.size() + 1, false);
  }

  // A group name up to its '>' (at `at`, moved past it), or nullopt.
  std::optional<std::u32string> read_group_name(size_t& at) const {
    std::u32string name;
    while (at < s_.size() && s_[at] != '>') {
      char32_t c = s_[at];
      if (c == '\\') {
        size_t escape = at + 1;
        std::optional<char32_t> decoded = read_unicode_escape(escape);
        if (!decoded) return std::nullopt;
        c = *decoded;
        at = escape;
      } else {
        ++at;
        // A name character may arrive as a UTF-16 pair; it is joined before the identifier check.
        if (is_lead_surrogate(c) && at < s_.size() && is_trail_surrogate(s_[at])) {
          c = 0x10000 + ((c - 0xD800) << 10) + (s_[at++] - 0xDC00);
        }
      }
      const bool first = name.empty();
      // The first character must be able to start an identifier ($, _ or ID_Start), the rest to
      // continue one ($, ZWNJ, ZWJ or ID_Continue).
      const bool valid = first ? (c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START))
                               : (c == '$' || c == 0x200C || c == 0x200D ||
                                  u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE));
      if (!valid) return std::nullopt;
      name.push_back(c);
    }
    // Fails on a missing '>' or on an empty name, as in "(?<>x)".
    if (at >= s_.size() || name.empty()) return std::nullopt;
    ++at;  // '>'
    return name;
  }

  // "\u" escapes of group names: at `at` is the 'u'.
  std::optional<char32_t> read_unicode_escape(size_t& at) const {
    if (at >= s_.size() || s_[at] != 'u') return std::nullopt;
    ++at;
    if (at < s_.size() && s_[at] == '{') {
      ++at;
      char32_t value = 0;
      size_t digits = 0;
      while (at < s_.size() && is_hex(s_[at])) {
        value = value * 16 + static_cast<char32_t>(hex_digit_value(s_[at++]));
        if (value > kMaxCodePoint) return std::nullopt;
        ++digits;
      }
      if (digits == 0 || at >= s_.size() || s_[at] != '}') return std::nullopt;
      ++at;
      return value;
    }
    auto four = [&](size_t from) -> std::optional<char32_t> {
      if (from + 4 > s_.size()) return std::nullopt;
      char32_t value = 0;
      for (size_t k = 0; k < 4; ++k) {
        if (!is_hex(s_[from + k])) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(hex_digit_value(s_[from + k]));
      }
      return value;
    };
    std::optional<char32_t> value = four(at);
    if (!value) return std::nullopt;
    at += 4;
    if (is_lead_surrogate(*value) && at + 1 < s_.size() && s_[at] == '\\' && s_[at + 1] == 'u') {
      std::optional<char32_t> trail = four(at + 2);
      if (trail && is_trail_surrogate(*trail)) {
        at += 6;
        return 0x10000 + ((*value - 0xD800) << 10) + (*trail - 0xDC00);
      }
    }
    return value;
  }

  // --- Disjunctions, alternatives and terms ---

  std::string disjunction() {
    // Each disjunction gets a fresh number and starts at alternative 0; path_ then names the
    // alternative of each enclosing disjunction.
    path_.push_back({next_disjunction_++, 0});
    std::string out = alternative();
    while (!failure_ && eat('|')) {
      ++path_.back().alternative;
      out += "|" + alternative();
    }
    path_.pop_back();
    return out;
  }

  // Where a group stands: the alternative it is in, of every disjunction
  // around it.
  struct Branch {
    size_t disjunction;
    size_t alternative;
    bool operator==(const Branch&) const = default;
  };

  // Two groups of one name are allowed when they are in different
  // alternatives of one disjunction, so that at most one of them matches.
  static bool might_both_participate(const std::vector<Branch>& a, const std::vector<Branch>& b) {
    // Walks both paths from the outermost disjunction. At the first differing entry, the same
    // disjunction means different alternatives, so the groups exclude each other: (?<a>x)|(?<a>y)
    // gives [{0,0}] and [{0,1}]. A prefix or a different disjunction means both may match.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) continue;
      return a[i].disjunction != b[i].disjunction;
    }
    return true;
  }

  std::string alternative() {
    std::string out;
    while (!failure_ && !at_end() && peek() != '|' && peek() != ')') out += term();
    return out;
  }

  std::string term() {
    const char32_t c = peek();
    // Assertions, which take no quantifier.
    if (c == '^') {
      ++pos_;
      // In multiline mode '^' matches at the start or right after a line terminator; otherwise it
      // matches only at the very start.
      return assertion(flags_.multiline ? std::string("(?:\\A|(?<=") + kLineTerminatorClass + "))" : "\\A");
    }
    if (c == '$') {
      ++pos_;
      // Uses \z, the very end, rather than PCRE's '$', which can also match before a final
      // newline.
      return assertion(flags_.multiline ? std::string("(?=") + kLineTerminatorClass + "|\\z)" : "\\z");
    }
    // \b and \B are spelled out as lookarounds on kWordClass, so the word set stays ASCII.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      const bool boundary = peek(1) == 'b';
      pos_ += 2;
      const std::string w = kWordClass;
      return assertion(boundary ? "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))"
                                : "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))");
    }
    if (c == '(' && peek(1) == '?' && (peek(2) == '=' || peek(2) == '!')) {
      const std::string open = peek(2) == '=' ? "(?=" : "(?!";
      pos_ += 3;
      // Lookarounds go through assertion(), so a quantifier after them, as in (?=a)*, is refused.
      return assertion(open + group_body() + ")");
    }
    if (c == '(' && peek(1) == '?' && peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')) {
      const std::string open = peek(3) == '=' ? "(?<=" : "(?<!";
      pos_ += 4;
      return assertion(open + group_body() + ")");
    }
    // The atom opens groups first_group through last_group: for the second atom of "(a)((b)c)*"
    // they are 2 and 3, and the quantifier marks both as repeated.
    const size_t first_group = group_count_ + 1;
    std::string atom_text = atom();
    if (failure_) return "";
    const size_t last_group = group_count_;
    return atom_text + quantifier(first_group, last_group);
  }

  std::string assertion(std::string text) {
    if (!at_end() && is_in(peek(), U"*+?{")) syntax("nothing to repeat");
    return text;
  }

  // The rest of a group after its opening, with its ')'.
  std::string group_body() {
    // Fails before reading the body when nesting is too deep.
    if (!enter()) return "";
    std::string inner = disjunction();
    --depth_;
    if (!failure_ && !eat(')')) syntax("unterminated group");
    return inner;
  }

  // Groups and classes nest no deeper than PCRE allows, which also bounds
  // the translation's own recursion.
  bool enter() {
    if (++depth_ <= kMaxNesting) return true;
    unsupported("groups or classes nested more than " + std::to_string(kMaxNesting) + " deep");
    return false;
  }

  std::string atom() {
    const char32_t c = peek();
    switch (c) {
      case '.':
        ++pos_;
        // Without dotAll, '.' excludes the same four line terminators as kLineTerminatorClass.
        return flags_.dot_all ? "(?s:.)" : "[^\\x{A}\\x{D}\\x{2028}\\x{2029}]";
      case '[':
        ++pos_;
        return class_atom();
      case '(':
        ++pos_;
        return group();
      case '\\':
        ++pos_;
        return atom_escape();
      case '*':
      case '+':
      case '?':
      case '{':
        syntax("nothing to repeat");
        return "";
      case ']':
      case '}':
        syntax(std::string("lone '") + static_cast<char>(c) + "'");
        return "";
      default:
        break;
    }
    ++pos_;
    char32_t code_point = c;
    // Joins a UTF-16 pair into one code point; a lone surrogate becomes, through literal(), an
    // atom that matches nothing.
    if (is_lead_surrogate(c) && !at_end() && is_trail_surrogate(peek())) {
      code_point = 0x10000 + ((c - 0xD800) << 10) + (peek() - 0xDC00);
      ++pos_;
    }
    return literal(code_point);
  }

  std::string group() {
    if (!eat('?')) {
      // Counted in the same order as count_groups, so PCRE's group numbers agree with the indices
      // of group_names_.
      ++group_count_;
      return "(" + group_body() + ")";
    }
    if (eat(':')) return "(?:" + group_body() + ")";
    if (peek() == '<') {
      ++pos_;
      std::optional<std::u32string> name = read_group_name(pos_);
      if (!name) {
        syntax("invalid group name");
        return "";
      }
      ++group_count_;
      // A reused name is refused only when the earlier group could take part in the same match;
      // the named group itself is written as a plain numbered group.
      for (const auto& [other, other_path] : named_groups_) {
        if (other == *name && might_both_participate(other_path, path_)) {
          syntax("duplicate group name");
          return "";
        }
      }
      named_groups_.emplace_back(*name, path_);
      return "(" + group_body() + ")";
    }
    // Modifiers: (?ims-ims:...)
    std::u32string added, removed;
    while (!at_end() && is_in(peek(), U"ims")) added.push_back(s_[pos_++]);
    if (eat('-')) {
      while (!at_end() && is_in(peek(), U"ims")) removed.push_back(s_[pos_++]);
      // "(?-:" with no flag on either side is refused; "(?:" was handled above.
      if (removed.empty() && added.empty()) {
        syntax("modifiers without a flag");
        return "";
      }
    } else if (added.empty()) {
      syntax("invalid group");
      return "";
    }
    if (!eat(':')) {
      syntax("invalid group");
      return "";
    }
    // A flag may appear once across both lists, so "(?m-m:" and "(?mm:" both fail.
    const std::u32string all = added + removed;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all.find(all[i], i + 1) != std::u32string::npos) {
        syntax("a modifier flag is repeated");
        return "";
      }
    }
    if (is_in('i', added)) {
      unsupported("the case-insensitive modifier (?i:...)");
      return "";
    }
    // The flags hold only inside the group; the saved copy is restored after its body.
    const Flags saved = flags_;
    if (is_in('m', added)) flags_.multiline = true;
    if (is_in('m', removed)) flags_.multiline = false;
    if (is_in('s', added)) flags_.dot_all = true;
    if (is_in('s', removed)) flags_.dot_all = false;
    std::string inner = group_body();
    flags_ = saved;
    return "(?:" + inner + ")";
  }

  // --- Quantifiers ---

  std::optional<uint32_t> read_count() {
    if (at_end() || !is_digit(peek())) return std::nullopt;
    uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      // Caps the value at 2^40 so long digit runs cannot overflow, then at UINT32_MAX; such counts
      // are later refused as above kMaxRepeat.
      value = std::min<uint64_t>(value * 10 + (peek() - '0'), uint64_t{1} << 40);
      ++pos_;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
  }

  std::string quantifier(size_t first_group, size_t last_group) {
    if (at_end()) return "";
    std::string out;
    uint32_t max = 1;
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      ++pos_;
      out = std::string(1, static_cast<char>(c));
      // max is the upper count: '*' and '+' have no bound, '?' allows one.
      max = c == '?' ? 1 : UINT32_MAX;
    } else if (c == '{') {
      const size_t start = pos_;
      ++pos_;
      std::optional<uint32_t> low = read_count();
      std::optional<uint32_t> high;
      bool open_ended = false;
      if (low && eat(',')) {
        high = read_count();
        open_ended = !high;
      }
      if (!low || !eat('}')) {
        // Rewinds to the '{' before failing.
        pos_ = start;
        syntax("incomplete quantifier");
        return "";
      }
      if (high && *high < *low) {
        syntax("numbers out of order in {} quantifier");
        return "";
      }
      if (*low > kMaxRepeat || (high && *high > kMaxRepeat)) {
        unsupported("a repetition count above " + std::to_string(kMaxRepeat));
        return "";
      }
      out = "{" + std::to_string(*low);
      if (open_ended) out += ",";
      if (high) out += "," + std::to_string(*high);
      out += "}";
      // "{3}" gives 3, "{2,}" no bound, "{2,5}" gives 5.
      max = open_ended ? UINT32_MAX : (high ? *high : *low);
    } else {
      return "";
    }
    if (eat('?')) out += "?";
    // A second quantifier, as in a**, is refused; PCRE would read a following '+' as possessive.
    if (!at_end() && is_in(peek(), U"*+?{")) syntax("nothing to repeat");
    // Only quantifiers that can repeat more than once mark groups; '?' or "{1}" leaves them
    // unmarked.
    if (max > 1) {
      for (size_t g = first_group; g <= last_group && g < repeated_.size(); ++g) repeated_[g] = true;
    }
    return out;
  }

  // --- Escapes outside classes ---

  std::string atom_escape() {
    if (at_end()) {
      syntax("\\ at end of pattern");
      return "";
    }
    const char32_t c = peek();
    // \0 is left to character_escape; any other digit starts a decimal back-reference.
    if (is_digit(c) && c != '0') {
      const size_t start = pos_;
      std::optional<uint32_t> number = read_count();
      // The number must name a group somewhere in the pattern, later ones included, since
      // count_groups ran first.
      if (!number || *number > group_names_.size()) {
        pos_ = start;
        syntax("invalid back-reference");
        return "";
      }
      return back_reference({*number});
    }
    if (c == 'k') {
      ++pos_;
      if (!eat('<')) {
        syntax("invalid named reference");
        return "";
      }
      std::optional<std::u32string> name = read_group_name(pos_);
      if (!name) {
        syntax("invalid named reference");
        return "";
      }
      // The groups of that name exclude each other: the reference takes
      // the one that has matched.
      std::vector<size_t> groups;
      // group_names_ is indexed by group number minus one, hence i + 1.
      for (size_t i = 0; i < group_names_.size(); ++i) {
        if (group_names_[i] == *name) groups.push_back(i + 1);
      }
      if (groups.empty()) {
        syntax("invalid named reference");
        return "";
      }
      return back_reference(groups);
    }
    // A class escape becomes a PCRE class, or alternatives when it holds strings; if it failed,
    // the failure stands and no other reading is tried.
    if (std::optional<Operand> set = class_escape()) return alternatives_of(set->set);
    if (failure_) return "";
    std::optional<char32_t> character = character_escape();
    if (!character) {
      syntax("invalid escape");
      return "";
    }
    return literal(*character);
  }

  // A reference to a group that has not matched matches the empty text.
  std::string back_reference(const std::vector<size_t>& groups) {
    std::string out;
    for (size_t group : groups) {
      back_references_.push_back(group);
      const std::string n = std::to_string(group);
      if (!out.empty()) out += '|';
      // For groups 1 and 2 this builds "(?(1)\g{1}|(?(2)\g{2}))", which tries the groups in order
      // and uses the first one that is set.
      out.append("(?(").append(n).append(")\\g{").append(n).append("}");
    }
    for (size_t i = 0; i < groups.size(); ++i) out += ")";
    return out;
  }

  void check_back_references() {
    for (size_t group : back_references_) {
      // One reference to a group marked by a quantifier is enough to refuse the whole pattern.
      if (group < repeated_.size() && repeated_[group]) {
        unsupported("a back-reference to a group inside a repetition");
        return;
      }
    }
  }

  // \d \D \s \S \w \W \p{..} \P{..} after the backslash; nullopt (and no
  // failure) when the escape is not one of them.
  std::optional<Operand> class_escape() {
    const char32_t c = peek();
    Operand out;
    switch (c) {
      case 'd':
        // The shared sets are assigned by copy, so changes to out.set never reach them.
        out.set = digit_set();
        break;
      case 'D':
        out.set = complement(digit_set());
        break;
      case 's':
        out.set = space_set();
        break;
      case 'S':
        out.set = complement(space_set());
        break;
      case 'w':
        out.set = word_set();
        break;
      case 'W':
        out.set = complement(word_set());
        break;
      case 'p':
      case 'P': {
        ++pos_;
        if (!property(c == 'P', out)) return std::nullopt;
        return out;
      }
      default:
        return std::nullopt;
    }
    ++pos_;
    return out;
  }

  // \p{Name=Value} or \p{NameOrValue} after the 'p' or 'P'.
  bool property(bool negated, Operand& out) {
    if (!eat('{')) {
      syntax("invalid property name");
      return false;
    }
    std::string name, value;
    bool has_value = false;
    while (!at_end() && peek() != '}') {
      const char32_t c = s_[pos_++];
      // Only the first '=' splits name from value; a second one fails the character check below.
      if (c == '=' && !has_value) {
        has_value = true;
        continue;
      }
      if (!is_ascii_letter(c) && !is_digit(c) && c != '_') {
        syntax("invalid property name");
        return false;
      }
      (has_value ? value : name).push_back(static_cast<char>(c));
    }
    const bool name_has_digit = std::any_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Refuses a missing '}', an empty name, an empty value after '=', and a name holding digits
    // when a value follows.
    if (!eat('}') || name.empty() || (has_value && (value.empty() || name_has_digit))) {
      syntax("invalid property name");
      return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    if (has_value) {
      int32_t v = -1;
      // Only General_Category, Script and Script_Extensions take a value; any other name before
      // '=' leaves v at -1.
      if (name == "General_Category" || name == "gc") {
        v = exact_value(UCHAR_GENERAL_CATEGORY_MASK, value);
        if (v >= 0) out.set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, v, status);
      } else if (name == "Script" || name == "sc" || name == "Script_Extensions" || name == "scx") {
        v = exact_script(value);
        const UProperty p = (name == "Script" || name == "sc") ? UCHAR_SCRIPT : UCHAR_SCRIPT_EXTENSIONS;
        if (v >= 0) out.set.applyIntPropertyValue(p, v, status);
      }
      if (v < 0) {
        syntax("invalid property name");
        return false;
      }
    } else if (int32_t v = exact_value(UCHAR_GENERAL_CATEGORY_MASK, name); v >= 0) {
      out.set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, v, status);
    } else if (const BinaryProperty* binary = find_binary(name)) {
      const std::string_view long_name = binary->name;
      // Any, ASCII and Assigned are built directly; Assigned is every code point outside the
      // unassigned category Cn.
      if (long_name == "Any") {
        out.set = all_code_points();
      } else if (long_name == "ASCII") {
        out.set = code_points({{0, 0x7F}});
      } else if (long_name == "Assigned") {
        out.set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, U_GC_CN_MASK, status);
        out.set = complement(out.set);
      } else {
        // Other binary properties are looked up in ICU by long name; one ICU does not know is
        // unsupported rather than invalid.
        const UProperty p = u_getPropertyEnum(binary->name);
        if (p == UCHAR_INVALID_CODE) {
          unsupported("the property " + name);
          return false;
        }
        out.set.applyIntPropertyValue(p, 1, status);
      }
    } else if (const StringProperty* strings = find_strings(name)) {
      if (negated) {
        syntax("a property of strings cannot be negated");
        return false;
      }
      out.set.applyIntPropertyValue(strings->property, 1, status);
      // Marks the operand as possibly holding strings, which later forbids negating a class that
      // contains it.
      out.may_contain_strings = true;
    } else {
      syntax("invalid property name");
      return false;
    }
    if (U_FAILURE(status)) {
      unsupported("the property " + name);
      return false;
    }
    // Negation takes the complement over all code points, e.g. \P{ASCII} is U+0080..U+10FFFF.
    if (negated) out.set = complement(out.set);
    return true;
  }

  static const BinaryProperty* find_binary(const std::string& name) {
    for (const BinaryProperty& p : kBinaryProperties) {
      if (name == p.name || (p.alias && name == p.alias)) return &p;
    }
    return nullptr;
  }
  static const StringProperty* find_strings(const std::string& name) {
    for (const StringProperty& p : kStringProperties) {
      if (name == p.name) return &p;
    }
    return nullptr;
  }

  // A character escape after the backslash (f n r t v, cX, 0, xHH, the
  // \u forms, and the escaped syntax characters and "/"); nullopt, with
  // no failure, when it is not one.
  std::optional<char32_t> character_escape() {
    const char32_t c = peek();
    switch (c) {
      case 'f':
        ++pos_;
        return U'\f';
      case 'n':
        ++pos_;
        return U'\n';
      case 'r':
        ++pos_;
        return U'\r';
      case 't':
        ++pos_;
        return U'\t';
      case 'v':
        ++pos_;
        return U'\v';
      case 'c':
        // \cX takes the letter's value modulo 32: \cJ and \cj both give 10, a line feed.
        if (!is_ascii_letter(peek(1))) return std::nullopt;
        pos_ += 2;
        return s_[pos_ - 1] % 32;
      case '0':
        // \0 followed by another digit is not a character escape, so \01 fails.
        if (is_digit(peek(1))) return std::nullopt;
        ++pos_;
        return U'\0';
      case 'x':
        if (!is_hex(peek(1)) || !is_hex(peek(2))) return std::nullopt;
        pos_ += 3;
        return static_cast<char32_t>(hex_digit_value(s_[pos_ - 2]) * 16 + hex_digit_value(s_[pos_ - 1]));
      case 'u': {
        size_t at = pos_;
        std::optional<char32_t> value = read_unicode_escape(at);
        if (!value) return std::nullopt;
        pos_ = at;
        return value;
      }
      default:
        break;
    }
    // Identity escapes are limited to the syntax characters and '/'; \a or \- outside a class ends
    // as an invalid escape in atom_escape.
    if (is_in(c, kSyntaxCharacters) || c == '/') {
      ++pos_;
      return c;
    }
    return std::nullopt;
  }

  // --- Classes of the unicodeSets mode ---

  std::string class_atom() {
    std::optional<Operand> set = class_after_bracket();
    if (!set) return "";
    return alternatives_of(set->set);
  }

  // A class after its '[', up to and with its ']'.
  std::optional<Operand> class_after_bracket() {
    if (!enter()) return std::nullopt;
    const bool negated = eat('^');
    std::optional<Operand> contents = class_contents();
    --depth_;
    if (!contents) return std::nullopt;
    if (negated) {
      // "[^\q{ab}]" is refused because its contents may hold strings, a static check that does not
      // look at the actual set.
      if (contents->may_contain_strings) {
        syntax("negated character class may contain strings");
        return std::nullopt;
      }
      contents->set = complement(contents->set);
    }
    // Clears single so a bracketed class cannot start a range: in "[[a]-z]" the '-' is read as an
    // operand and refused.
    contents->single.reset();
    return contents;
  }

  std::optional<Operand> class_contents() {
    Operand result;
    // "[]" is an empty set, which class_of writes as an atom matching nothing.
    if (eat(']')) return result;
    std::optional<Operand> first = class_operand();
    if (!first) return std::nullopt;
    bool first_is_range = false;
    // A lone character followed by a single '-' starts a range; "--" is left for subtraction.
    if (first->single && peek() == '-' && peek(1) != '-') {
      ++pos_;
      std::optional<Operand> range = range_from(*first->single);
      if (!range) return std::nullopt;
      first = std::move(range);
      first_is_range = true;
    }
    if (peek() == '&' && peek(1) == '&') {
      // A range cannot be an operand of && or --, so "[a-z&&b]" is refused.
      if (first_is_range) {
        syntax("invalid set operation in character class");
        return std::nullopt;
      }
      return set_operation(std::move(*first), U"&&");
    }
    if (peek() == '-' && peek(1) == '-') {
      if (first_is_range) {
        syntax("invalid set operation in character class");
        return std::nullopt;
      }
      return set_operation(std::move(*first), U"--");
    }
    // A union.
    result = std::move(*first);
    while (true) {
      if (at_end()) {
        syntax("unterminated character class");
        return std::nullopt;
      }
      if (eat(']')) break;
      // Once a union has begun, "&&" or "--" may not follow; operations and unions do not mix on
      // one class level.
      if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
        syntax("invalid set operation in character class");
        return std::nullopt;
      }
      std::optional<Operand> next = class_operand();
      if (!next) return std::nullopt;
      if (next->single && peek() == '-' && peek(1) != '-') {
        ++pos_;
        next = range_from(*next->single);
        if (!next) return std::nullopt;
      }
      result.set.addAll(next->set);
      result.may_contain_strings |= next->may_contain_strings;
    }
    result.single.reset();
    return result;
  }

  std::optional<Operand> set_operation(Operand result, std::u32string_view op) {
    const bool intersection = op == U"&&";
    while (true) {
      if (at_end()) {
        syntax("unterminated character class");
        return std::nullopt;
      }
      if (eat(']')) break;
      // Every later operand must follow the same operator, so "[a&&b--c]" is refused.
      if (!eat(op)) {
        syntax("invalid set operation in character class");
        return std::nullopt;
      }
      // Rejects "&&&".
      if (intersection && peek() == '&') {
        syntax("invalid character in character class");
        return std::nullopt;
      }
      std::optional<Operand> next = class_operand();
      if (!next) return std::nullopt;
      if (next->single && peek() == '-' && peek(1) != '-') {
        syntax("invalid set operation in character class");
        return std::nullopt;
      }
      if (intersection) {
        result.set.retainAll(next->set);
        // An intersection may hold strings only when both sides may; a subtraction keeps the left
        // side's flag.
        result.may_contain_strings = result.may_contain_strings && next->may_contain_strings;
      } else {
        result.set.removeAll(next->set);
      }
    }
    result.single.reset();
    return result;
  }

  std::optional<Operand> range_from(char32_t low) {
    std::optional<Operand> high = class_operand();
    if (!high) return std::nullopt;
    if (!high->single) {
      syntax("invalid character class range");
      return std::nullopt;
    }
    // Compares code points, so "[z-a]" is refused.
    if (*high->single < low) {
      syntax("range out of order in character class");
      return std::nullopt;
    }
    Operand out;
    // The result has no single, so a range cannot chain into another range.
    out.set.add(static_cast<UChar32>(low), static_cast<UChar32>(*high->single));
    return out;
  }

  // A nested class, a class escape, a \q{...} or a single character.
  std::optional<Operand> class_operand() {
    if (at_end()) {
      syntax("unterminated character class");
      return std::nullopt;
    }
    if (eat('[')) return class_after_bracket();
    if (peek() == '\\') {
      ++pos_;
      if (peek() == 'q' && peek(1) == '{') {
        pos_ += 2;
        return string_disjunction();
      }
      if (std::optional<Operand> escape = class_escape()) return escape;
      if (failure_) return std::nullopt;
      // Steps back onto the backslash so class_set_character reads the whole character escape.
      --pos_;
    }
    std::optional<char32_t> c = class_set_character();
    if (!c) return std::nullopt;
    Operand out;
    out.set.add(static_cast<UChar32>(*c));
    out.single = *c;
    return out;
  }

  std::optional<char32_t> class_set_character() {
    if (at_end()) {
      syntax("unterminated character class");
      return std::nullopt;
    }
    const char32_t c = peek();
    if (c == '\\') {
      ++pos_;
      // Inside a class, \b is the backspace character, U+0008.
      if (eat('b')) return U'\b';
      // Reserved punctuators such as \& or \- stand for themselves.
      if (!at_end() && is_in(peek(), kClassSetReservedPunctuators)) return s_[pos_++];
      std::optional<char32_t> escaped = character_escape();
      if (!escaped) syntax("invalid escape in character class");
      return escaped;
    }
    // Unescaped, these characters are refused: "[a-]" fails when the range's upper end turns out
    // to be ']'.
    if (is_in(c, kClassSetSyntaxCharacters)) {
      syntax("invalid character in character class");
      return std::nullopt;
    }
    // A doubled punctuator such as "!!" is refused rather than read as two characters.
    if (is_in(c, kClassSetDoublePunctuators) && peek(1) == c) {
      syntax("invalid set operation in character class");
      return std::nullopt;
    }
    ++pos_;
    if (is_lead_surrogate(c) && !at_end() && is_trail_surrogate(peek())) {
      return 0x10000 + ((c - 0xD800) << 10) + (s_[pos_++] - 0xDC00);
    }
    return c;
  }

  // \q{abc|d|} after its '{', with its '}'.
  std::optional<Operand> string_disjunction() {
    Operand out;
    icu::UnicodeString current;
    size_t length = 0;
    auto finish_string = [&] {
      // A string of other than one character, the empty one included, marks the operand as
      // possibly holding strings.
      if (length != 1) out.may_contain_strings = true;
      out.set.add(current);
      current.remove();
      length = 0;
    };
    while (true) {
      if (at_end()) {
        syntax("unterminated class string disjunction");
        return std::nullopt;
      }
      if (eat('}')) break;
      if (eat('|')) {
        finish_string();
        continue;
      }
      std::optional<char32_t> c = class_set_character();
      if (!c) return std::nullopt;
      current.append(static_cast<UChar32>(*c));
      ++length;
    }
    // The text after the last '|' is finished too, so \q{a|} adds "a" and the empty string.
    finish_string();
    return out;
  }

  std::u32string_view s_;
  size_t pos_ = 0;
  // Set by the first syntax() or unsupported() call and never replaced.
  std::optional<Failure> failure_;
  Flags flags_;
  // Current nesting of groups and classes, raised by enter().
  size_t depth_ = 0;
  std::vector<std::u32string> group_names_;  // by group number - 1; empty for unnamed groups
  size_t group_count_ = 0;                   // groups opened so far
  std::vector<bool> repeated_;               // by group number: inside a repetition
  // Group numbers referred to, checked once parsing ends.
  std::vector<size_t> back_references_;
  std::vector<Branch> path_;  // of the text being read
  size_t next_disjunction_ = 0;
  // Each named group read so far with the path it was read at, for the duplicate-name check.
  std::vector<std::pair<std::u32string, std::vector<Branch>>> named_groups_;  // read so far
};

}  // namespace

// Each call builds its own Translator, whose position, counts and failure belong to one pattern.
Result<std::string> translate_js_regexp(std::u32string_view source) { return Translator(source).run(); }

}  // namespace tamble
