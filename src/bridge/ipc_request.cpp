#include "src/bridge/ipc_request.h"

#include <algorithm>

#include "src/bridge/protocol.h"

namespace tamble {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" that is not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view path_of_uri(std::string_view uri) {
  std::string_view rest = uri;
  if (auto colon = rest.find(':'); colon != std::string_view::npos) rest = rest.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    auto end_of_authority = rest.find_first_of("/?#");
    rest = end_of_authority == std::string_view::npos ? std::string_view() : rest.substr(end_of_authority);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_ows(char c) { return c == ' ' || c == '\t'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string header_message(std::string_view header, std::string_view what) {
  std::string out;
  if (what.empty()) {
    out = "missing ";
    out += header;
    out += " header";
  } else {
    out = header;
    out += " header value must be ";
    out += what;
  }
  return out;
}

// Reads one of the text headers: absent and not-text give their messages.
Result<std::string_view> text_header(const Headers& headers, std::string_view name) {
  auto value = headers.get(name);
  if (!value) return make_error(header_message(name, ""), "Ipc");
  if (!is_header_text(*value)) return make_error(header_message(name, "a string"), "Ipc");
  return *value;
}

Result<uint32_t> id_header(const Headers& headers, std::string_view name) {
  auto text = text_header(headers, name);
  if (!text) return text.error();
  auto id = parse_decimal_u32(*text);
  if (!id) return make_error(header_message(name, "a numeric string"), "Ipc");
  return *id;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        complete = false;
        break;
      }
      auto c = static_cast<unsigned char>(s[j]);
      unsigned char lo = k == 0 ? lower : 0x80;
      unsigned char hi = k == 0 ? upper : 0xBF;
      if (c < lo || c > hi) {
        complete = false;
        break;
      }
    }
    if (complete)
      out.append(s.substr(i, j - i));
    else
      out += kReplacement;
    i = j;
  }
  return out;
}

std::string command_from_uri(std::string_view uri) {
  std::string_view path = path_of_uri(uri);
  if (path.empty()) path = "/";
  std::string decoded = percent_decode(path.substr(1));
  bool ascii = std::all_of(decoded.begin(), decoded.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? decoded : decode_utf8_lossy(decoded);
}

bool is_header_text(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> parse_media_type(std::string_view v) {
  std::size_t i = 0, n = v.size();
  while (i < n && is_ows(v[i])) ++i;
  while (n > i && is_ows(v[n - 1])) --n;
  auto token = [&](std::size_t& pos) {
    std::size_t start = pos;
    while (pos < n && is_tchar(v[pos])) ++pos;
    return pos > start;
  };
  std::size_t type_start = i;
  if (!token(i) || i >= n || v[i] != '/') return std::nullopt;
  ++i;
  if (!token(i)) return std::nullopt;
  std::string essence(v.substr(type_start, i - type_start));
  for (char& c : essence) c = ascii_lower(c);

  while (true) {
    while (i < n && is_ows(v[i])) ++i;
    if (i == n) break;
    if (v[i] != ';') return std::nullopt;
    ++i;
    while (i < n && is_ows(v[i])) ++i;
    if (!token(i) || i >= n || v[i] != '=') return std::nullopt;
    ++i;
    if (i < n && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        if (v[i] == '\\') {
          if (i + 1 >= n) return std::nullopt;
          i += 2;
        } else if (v[i] == '"') {
          ++i;
          closed = true;
          break;
        } else {
          ++i;
        }
      }
      if (!closed) return std::nullopt;
    } else if (!token(i)) {
      return std::nullopt;
    }
  }
  return essence;
}

Result<std::string> content_type_of(const Headers& headers) {
  auto value = headers.get("Content-Type");
  if (!value || !is_header_text(*value)) return std::string("application/octet-stream");
  auto type = parse_media_type(*value);
  if (!type) return make_error("unknown content type", "Ipc");
  return std::move(*type);
}

std::optional<uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

namespace {

// The document builder of nlohmann-json, with its error callback taking
// every error the parser reports together with the byte offset at which it
// stopped: a syntax error, and also a number too large for a double (valid
// JSON text that the parser cannot hold, which json::parse throws as an
// exception of another type). It also counts the levels of nesting and stops
// the parse at the first one beyond `max_depth`.
class JsonDocumentReader : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  JsonDocumentReader(nlohmann::json& root, std::size_t max_depth)
      : json_sax_dom_parser(root, false), max_depth_(max_depth) {}

  bool start_object(std::size_t elements) { return enter() && json_sax_dom_parser::start_object(elements); }
  bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t byte, const std::string&, const Exception& e) {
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
  bool enter() {
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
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

Result<PageRequest> parse_ipc_scheme_request(IpcHttpRequest request) {
  PageRequest page;
  page.command = command_from_uri(request.uri);

  auto content_type = content_type_of(request.headers);
  if (!content_type) return content_type.error();

  auto key = text_header(request.headers, protocol::kInvokeKeyHeader);
  if (!key) return key.error();
  page.key = std::string(*key);

  auto origin = request.headers.get("Origin");
  if (!origin) return make_error("missing Origin header", "Ipc");
  if (!is_header_text(*origin)) return make_error("Origin header value must be a string", "Ipc");
  auto url = Url::parse(*origin);
  if (!url) return make_error("Origin header is not a valid URL", "Ipc");
  page.url = std::move(*url);

  auto callback = id_header(request.headers, protocol::kCallbackHeader);
  if (!callback) return callback.error();
  page.callback = *callback;
  auto error = id_header(request.headers, protocol::kErrorHeader);
  if (!error) return error.error();
  page.error = *error;

  if (*content_type == "application/octet-stream") {
    page.body = std::move(request.body);
  } else if (*content_type == "application/json") {
    if (request.body.empty()) {
      page.body = nlohmann::json::object();
    } else {
      std::string_view text(reinterpret_cast<const char*>(request.body.data()), request.body.size());
      auto json = parse_json_text(text);
      if (!json) return json.error();
      page.body = std::move(*json);
    }
  } else {
    return make_error("content type " + *content_type + " is not implemented", "Ipc");
  }

  page.headers = std::move(request.headers);
  return page;
}

void handle_ipc_scheme_request(const DispatchContext& ctx, std::string_view webview_label, IpcHttpRequest request,
                               std::function<void(IpcHttpReply)> finish) {
  if (request.method == "OPTIONS") {
    finish(preflight_reply());
    return;
  }
  if (request.method != "POST") {
    finish(method_not_allowed_reply());
    return;
  }
  WebviewPtr webview = ctx.shell->webview_by_label(webview_label);
  if (!webview) {
    finish(failure_reply("failed to acquire webview reference"));
    return;
  }
  auto page = parse_ipc_scheme_request(std::move(request));
  if (!page) {
    finish(failure_reply(page.error().message));
    return;
  }
  dispatch_bridge_request(ctx, webview, std::move(*page),
                          [finish = std::move(finish)](std::string_view, Outcome outcome, uint32_t, uint32_t) {
                            finish(reply_to_ipc_request(outcome));
                          });
}

}  // namespace tamble
