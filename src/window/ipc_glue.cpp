#include "src/window/ipc_glue.h"

#include <libsoup/soup.h>

#include <array>
#include <memory>
#include <vector>

#include "src/base/main_thread.h"
#include "src/base/text.h"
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

// The values of the headers the bridge reads, by their index in
// kIpcRequestHeaders, taken in one pass over the request's header map; as
// with a lookup by name, the last of repeated headers counts. Header names
// compare without regard to ASCII case.
struct BridgeHeaderValues {
  std::array<const char*, kIpcRequestHeaders.size()> values{};
};

void take_bridge_header(const char* name, const char* value, gpointer data) {
  auto* found = static_cast<BridgeHeaderValues*>(data);
  const std::string_view header(name);
  for (std::size_t i = 0; i < kIpcRequestHeaders.size(); ++i) {
    if (equal_ascii_case(header, kIpcRequestHeaders[i])) {
      found->values[i] = value;
      return;
    }
  }
}

std::optional<Bytes> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  Bytes out;
  // The stream is ours to release.
  GRef<GInputStream> body = adopt_gref(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return out;
  // WebKit hands the body over in memory; reading it here does not wait.
  char buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) return out;
    if (static_cast<std::size_t>(n) > limit - out.size()) return std::nullopt;
    out.insert(out.end(), buffer, buffer + n);
  }
}

IpcHttpRequest read_request(WebKitURISchemeRequest* request) {
  IpcHttpRequest out;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.uri = uri;
  // Only the headers the bridge reads are copied, in the order of
  // kIpcRequestHeaders.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    BridgeHeaderValues found;
    soup_message_headers_foreach(headers, take_bridge_header, &found);
    out.headers.reserve(kIpcRequestHeaders.size());
    for (std::size_t i = 0; i < kIpcRequestHeaders.size(); ++i)
      if (found.values[i]) out.headers.append(kIpcRequestHeaders[i], found.values[i]);
  }
  // The body is read only when the bridge asks for it, once the key has
  // matched: until then the web engine's own copy is all there is of it.
  out.body = [request = retain_gref(request)](std::size_t limit) { return read_body(request.get(), limit); };
  return out;
}

// WebKit's header map of one list of reply headers. The replies of one kind
// share their list (see ReplyHeaders), and WebKit only reads a response's
// map, so each list gets one map, made at its first reply and handed to
// every later one. The list is held with its map, so that no other list
// takes its address. The bridge has a handful of such lists; lists beyond
// kSharedMaps get a map of their own each time.
constexpr std::size_t kSharedMaps = 16;

struct SharedResponseHeaders {
  std::shared_ptr<const Headers> list;
  SoupMessageHeaders* map;
};

SoupMessageHeaders* response_headers(const ReplyHeaders& headers) {
  // Main thread only; kept until the process ends.
  static auto* shared = new std::vector<SharedResponseHeaders>();
  for (const SharedResponseHeaders& entry : *shared)
    if (entry.list == headers.shared()) return soup_message_headers_ref(entry.map);
  SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers.entries()) soup_message_headers_append(map, name.c_str(), value.c_str());
  if (shared->size() < kSharedMaps) shared->push_back({headers.shared(), soup_message_headers_ref(map)});
  return map;
}

void finish_request(WebKitURISchemeRequest* request, const IpcHttpReply& reply) {
  assert_main_thread();
  const GUnique<GBytes> bytes{g_bytes_new(reply.body.data(), reply.body.size())};
  GRef<GInputStream> stream = adopt_gref(g_memory_input_stream_new_from_bytes(bytes.get()));
  GRef<WebKitURISchemeResponse> response =
      adopt_gref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(reply.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, nullptr);
  if (!reply.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  // The response takes the reference over.
  webkit_uri_scheme_response_set_http_headers(response.get(), response_headers(reply.headers));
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
