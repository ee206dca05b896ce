#include "src/window/ipc_glue.h"

#include <libsoup/soup.h>

#include "src/base/main_thread.h"

namespace tamble {

namespace {

void finish_with_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GRef<GInputStream> stream = adopt_gref(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response =
      adopt_gref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(headers, "Content-Type", "text/plain");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_ipc_scheme_request(Shell::Impl&, WebKitURISchemeRequest* request) {
  finish_with_text(request, 500, "the page bridge is not available");
}

void serve_ipc_post_message(Shell::Impl&, const std::string&, std::string_view, std::optional<std::string>) {}

std::vector<PreparedScript> assemble_webview_scripts(Shell::Impl& shell, const std::string&) {
  std::vector<PreparedScript> scripts;
  if (!shell.bridge_script.empty()) scripts.push_back({shell.bridge_script, true});
  return scripts;
}

std::string render_page_event_script(std::string_view, const nlohmann::json&) { return ";"; }

}  // namespace tamble
