#include "src/window/ipc_glue.h"

#include <libsoup/soup.h>

#include "src/base/main_thread.h"
#include "src/bridge/ipc_request.h"

namespace tamble {

// Referenced until it is finished; a request that gets no reply (a wrong
// key) is released unanswered.
struct SchemeRequest {
  GRef<WebKitURISchemeRequest> request;
};

namespace {

std::string label_of_view(GtkWindowSystem& system, WebKitWebView* view) {
  for (auto& [id, window] : system.natives)
    if (window->webview == view) return window->label;
  return {};
}

IpcHttpRequest read_request(WebKitURISchemeRequest* request) {
  IpcHttpRequest out;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.uri = uri;
  // Only the headers the bridge reads are copied.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    for (const char* name : kIpcRequestHeaders)
      if (const char* value = soup_message_headers_get_one(headers, name)) out.headers.append(name, value);
  }
  // The stream is ours to release.
  if (GRef<GInputStream> body = adopt_gref(webkit_uri_scheme_request_get_http_body(request))) {
    // WebKit hands the body over in memory; reading it here does not wait.
    char buffer[8192];
    for (;;) {
      gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      out.body.insert(out.body.end(), buffer, buffer + n);
    }
  }
  return out;
}

void finish_request(WebKitURISchemeRequest* request, const IpcHttpReply& reply) {
  assert_main_thread();
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GRef<GInputStream> stream = adopt_gref(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response =
      adopt_gref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(reply.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, nullptr);
  if (!reply.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers.entries())
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_ipc_scheme_request(GtkWindowSystem& system, WebKitURISchemeRequest* request) {
  std::string label = label_of_view(system, webkit_uri_scheme_request_get_web_view(request));
  auto held = std::make_shared<SchemeRequest>(SchemeRequest{retain_gref(request)});
  system.client->on_scheme_request(label, read_request(request), std::move(held));
}

void GtkWindowSystem::finish_scheme_request(SchemeRequest& held, const IpcHttpReply& reply) {
  finish_request(held.request.get(), reply);
  // Released here, on the main thread, wherever the reply was made.
  held.request.reset();
}

}  // namespace tamble
