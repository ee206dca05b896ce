// The keyless-flood reference: a bare GTK window holding one WebKit web view
// that loads the URL given as the only argument, with the two doors a frame
// can knock on and nothing behind them. Its "ipc" scheme handler lets every
// request go unread and unanswered, and its "ipc" script-message handler only
// turns each message into text, as a shell must before it can look at it.
// The keyless-flood benchmark runs it beside tamble-desktop on the same page:
// what it takes for a flood is the web engine's own share.
//
// The window carries tamble-desktop's title and size only so that the
// benchmark finds and closes both the same way.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

// The request is WebKit's; without a reference of ours it is released
// unanswered when this returns, and the page's fetch stays pending.
void on_ipc_request(WebKitURISchemeRequest*, gpointer) {}

void on_ipc_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_ipc_sink URL\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
  // Without the secure mark an https page's fetch is blocked before the handler.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "ipc");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_ipc_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tamble");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
