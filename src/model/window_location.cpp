/*
 * Turns a window definition's location into the first URL its web view loads, and finds and
 * creates the directory the web engine stores its data in. An application path is resolved against
 * the front-end location, or against the app scheme's localhost root when there is none. Any other
 * text is parsed as a full URL. Data URLs are refused on both paths. The directory is created one
 * path component at a time.
 */
#include "src/model/window_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/model/protocol.h"

namespace tamble {

Result<Url> resolve_window_location(const WindowLocation& location, const std::optional<Url>& front_end_location) {
  Result<Url> url = make_error("", "Url");
  if (location.kind == WindowLocation::Kind::kAppPath) {
    Url base;
    if (front_end_location) {
      base = *front_end_location;
    } else {
      auto app = Url::parse(std::string(protocol::kAppScheme) + "://localhost");
      if (!app.ok()) return app.error();
      base = std::move(app).value();
    }
    if (location.text == "index.html") {
      url = base;
    } else {
      url = Url::parse(location.text, &base);
    }
  } else {
    url = Url::parse(location.text);
  }
  if (!url.ok()) return url.error();
  if (url->scheme == "data") return make_error(std::string(kDataUrlRefused), "DataUrl");
  return url;
}

std::optional<std::string> web_data_directory(std::string_view app_identifier, const DirectoryEnvironment& env) {
  auto home = data_home(env);
  if (!home) return std::nullopt;
  std::string path = *home;
  if (path.back() != '/') path += '/';
  return path + std::string(app_identifier);
}

Result<void> create_data_directory(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return ok();
  // The directory holds the cookie store, that is the user's logins: it is
  // made readable by the user alone. Missing parents are made the usual way.
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // The search starts at pos + 1, which skips a leading '/'. For "/home/u/app" the prefixes are
    // "/home", then "/home/u", then the whole path once find returns npos.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    bool last = pos == std::string::npos;
    if (::mkdir(partial.c_str(), last ? 0700 : 0777) != 0 && errno != EEXIST)
      return make_error(partial + ": " + std::strerror(errno), "Io");
  }
  // A path that already exists as a file also makes every mkdir report EEXIST, so the final stat
  // is what catches it.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return make_error(path + ": Not a directory", "Io");
  return ok();
}

}  // namespace tamble
