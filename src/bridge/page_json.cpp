#include "src/bridge/page_json.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tamble {

namespace {

// Builds the document from the parser's events, through the library's public
// SAX interface, as its own document builder does: a repeated key keeps the
// last value. It takes every error the parser reports together with the byte
// offset at which it stopped: a syntax error, and also a number too large for
// a double (valid JSON text that the parser cannot hold, which json::parse
// throws as an exception of another type). It also counts the levels of
// nesting and stops the parse at the first one beyond `max_depth`.
class JsonDocumentReader final : public nlohmann::json::json_sax_t {
 public:
  JsonDocumentReader(nlohmann::json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t& value) override { return put(std::move(value)); }

  bool start_object(std::size_t) override { return enter(nlohmann::json::object()); }
  bool start_array(std::size_t) override { return enter(nlohmann::json::array()); }
  bool key(string_t& name) override {
    member_ = &(*open_.back())[name];
    return true;
  }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }

  bool parse_error(std::size_t byte, const std::string&, const nlohmann::json::exception& e) override {
    failed_ = true;
    byte_ = byte;
    what_ = e.what();
    return false;
  }

  bool failed() const { return failed_; }
  bool too_deep() const { return too_deep_; }
  std::size_t byte() const { return byte_; }
  const std::string& what() const { return what_; }

 private:
  // Places a value where the parser is: the root, the end of the open
  // array, or the member whose key came last. Returns where it went.
  template <class Value>
  bool put(Value&& value) {
    place(nlohmann::json(std::forward<Value>(value)));
    return true;
  }
  nlohmann::json* place(nlohmann::json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    nlohmann::json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  bool enter(nlohmann::json empty) {
    if (open_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(empty)));
    return true;
  }

  bool leave() {
    open_.pop_back();
    return true;
  }

  nlohmann::json& root_;
  std::size_t max_depth_;
  // The open arrays and objects, outermost first. A pointer into a parent
  // stays valid while it is open: nothing is added to the parent meanwhile.
  std::vector<nlohmann::json*> open_;
  nlohmann::json* member_ = nullptr;
  bool too_deep_ = false;
  bool failed_ = false;
  std::size_t byte_ = 0;
  std::string what_;
};

// The count of bytes up to and including the bracket that opens nesting
// level `level`. Called once the parser has stopped there, so the text before
// it is valid JSON and its strings are told apart by their quotes alone.
std::size_t bytes_through_level(std::string_view text, std::size_t level) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == level) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

// " at line L column C" for the character at which the parser stopped,
// given as the count of bytes read up to and including it.
std::string position_of(std::string_view text, std::size_t bytes_read) {
  std::size_t stop = std::min<std::size_t>(bytes_read, text.size());
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i + 1 < stop; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  if (stop > 0) ++column;
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

Result<nlohmann::json> parse_json_text(std::string_view text, std::size_t max_depth) {
  nlohmann::json root;
  JsonDocumentReader reader(root, max_depth);
  nlohmann::json::sax_parse(text, &reader);
  if (reader.too_deep()) {
    std::string message = "nesting deeper than " + std::to_string(max_depth) + " levels";
    message += position_of(text, bytes_through_level(text, max_depth + 1));
    return make_error(std::move(message), "Json");
  }
  if (!reader.failed()) return root;

  // The parser's own text reads "[json.exception...] parse error at line L,
  // column C: REASON" (or "[json.exception...] REASON" for a number out of
  // range). The page gets the reason, then the line and column of the
  // character at which the parser stopped, counted here from the byte offset
  // the parser reports.
  std::string_view what = reader.what();
  std::size_t reason = std::string_view::npos;
  if (auto column = what.find("column "); column != std::string_view::npos) {
    if (auto colon = what.find(": ", column); colon != std::string_view::npos) reason = colon + 2;
  } else if (auto bracket = what.find("] "); bracket != std::string_view::npos) {
    reason = bracket + 2;
  }
  std::string message(reason == std::string_view::npos ? what : what.substr(reason));
  message += position_of(text, reader.byte());
  return make_error(std::move(message), "Json");
}

}  // namespace tamble
