#include "src/window/ipc_glue.h"

#include <libsoup/soup.h>

#include "src/base/main_thread.h"
#include "src/bridge/dispatcher.h"
#include "src/bridge/ipc_request.h"
#include "src/bridge/page_scripts.h"
#include "src/bridge/post_message.h"

namespace tamble {

namespace {

std::string label_of_view(Shell::Impl& shell, WebKitWebView* view) {
  for (auto& [id, window] : shell.natives)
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

void serve_ipc_scheme_request(Shell::Impl& shell, WebKitURISchemeRequest* request) {
  std::string label = label_of_view(shell, webkit_uri_scheme_request_get_web_view(request));
  // The request stays referenced until its reply is handed over; a request
  // that gets no reply (a wrong key) is released unanswered. A reply made on
  // the main thread is handed over at once; one from a worker is posted to
  // the main thread, where WebKit's objects live, and dropped once the event
  // loop has ended.
  auto held = std::make_shared<GRef<WebKitURISchemeRequest>>(retain_gref(request));
  handle_ipc_scheme_request(shell.dispatch_context, label, read_request(request), [held](IpcHttpReply reply) {
    if (is_main_thread()) {
      finish_request(held->get(), reply);
      return;
    }
    post_to_main_thread([held, reply = std::move(reply)] {
      finish_request(held->get(), reply);
      held->reset();
    });
  });
}

void serve_ipc_post_message(Shell::Impl& shell, const std::string& webview_label, std::string_view text,
                            std::optional<std::string> page_address) {
  handle_ipc_post_message(shell.dispatch_context, webview_label, text, std::move(page_address));
}

std::vector<PreparedScript> assemble_webview_scripts(Shell::Impl& shell, const std::string& label) {
  // The web view adds the page object of the script-message channel first.
  std::vector<PreparedScript> scripts{{std::string(ipc_object_script()), true}};
  PageScriptInputs inputs;
  inputs.bridge_script = shell.bridge_script;
  inputs.window_label = label;
  inputs.webview_label = label;
  inputs.service_scripts = shell.services.page_scripts();
  if (shell.manifest.configuration.app_settings.global_page_api)
    inputs.page_api_scripts = shell.manifest.page_api_scripts;
  for (UserScript& script : assemble_page_scripts(inputs))
    scripts.push_back({std::move(script.source), script.top_frame_only});
  return scripts;
}

std::string render_page_event_script(std::string_view event_name, const nlohmann::json& payload) {
  return render_emit_event_script(event_name, payload);
}

}  // namespace tamble
