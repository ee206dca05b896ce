#pragma once
// Where a window's web view goes first, and where the web engine keeps its
// data.

#include <optional>
#include <string>
#include <string_view>

#include "manifest/window_definition.h"
#include "src/base/result.h"
#include "src/base/url.h"
#include "src/base/user_dirs.h"

namespace tamble {

inline constexpr std::string_view kDataUrlRefused =
    "data URLs are not supported without the `webview-data-url` feature.";

// The URL a web view loads first. An application path is joined onto the
// front-end location (or tamble://localhost/ without one); exactly
// "index.html" stands for the front-end location itself.
Result<Url> resolve_window_location(const WindowLocation& location, const std::optional<Url>& front_end_location);

// The web view's data directory: the data home (src/base/user_dirs.h), '/',
// the application identifier.
std::optional<std::string> web_data_directory(std::string_view app_identifier, const DirectoryEnvironment& env);

// Creates `path` and every missing parent, readable by the user alone.
Result<void> create_data_directory(const std::string& path);

}  // namespace tamble
