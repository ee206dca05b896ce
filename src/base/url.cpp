#include "src/base/url.h"

// Placeholder until the full parser lands: understands scheme://host/path?query only.
namespace tamble {

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//" + *host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> Url::parse(std::string_view input, const Url*) {
  Url url;
  auto colon = input.find("://");
  if (colon == std::string_view::npos) return make_error("invalid URL", "Url");
  url.scheme = std::string(input.substr(0, colon));
  auto rest = input.substr(colon + 3);
  auto slash = rest.find_first_of("/?#");
  url.host = std::string(rest.substr(0, slash));
  rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  auto q = rest.find('?');
  url.path = std::string(rest.substr(0, q));
  if (url.path.empty()) url.path = "/";
  if (q != std::string_view::npos) url.query = std::string(rest.substr(q + 1));
  return url;
}

}  // namespace tamble
