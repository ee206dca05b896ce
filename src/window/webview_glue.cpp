#include "src/window/webview_glue.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "build_config.h"
#include "src/base/main_thread.h"
#include "src/bridge/page_scripts.h"
#include "src/model/protocol.h"
#include "src/window/ipc_glue.h"
#include "src/window/view_input.h"

namespace tamble {

namespace {

// The address the web view of window `window_id` shows, on the main thread;
// none while it has none or is gone.
std::optional<std::string> webview_address(GtkWindowSystem& system, uint64_t window_id) {
  NativeWindow* window = system.native(window_id);
  if (!window || !window->webview) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(window->webview);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

// ---- settings ----------------------------------------------------------------

void apply_webview_settings(WebKitWebView* view, WebKitWebContext* context, const WindowDefinition& d) {
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view))
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  if (d.user_agent) webkit_settings_set_user_agent(settings, std::string(*d.user_agent).c_str());
  // Built without developer tools: the page cannot open them.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !d.scripts_disabled);
}

// ---- signals -----------------------------------------------------------------

// What the web view's signal handlers share; freed when the web view's
// handlers are disconnected as it is disposed.
struct ViewData {
  GtkWindowSystem* system;
  uint64_t window_id;
  std::string label;
  // The user-content manager outlives the web view in WebKit's hands; its
  // handler is disconnected when the web view is destroyed.
  GRef<WebKitUserContentManager> content;
  unsigned held_side_buttons = 0;  // DOM buttons mask bits of buttons 8 and 9
  ClickCounter side_clicks;
  FileDrag file_drag;
  // The drag in progress, held so that its identity stays unique while the
  // page hears of it; released when it ends.
  GRef<GdkDragContext> drag_context;
};

void free_view_data(gpointer data, GClosure*) { delete static_cast<ViewData*>(data); }

// The web view is going away (a close request from its page, or its window's
// destruction): from here on nothing reaches it. Its window forgets it, so
// that replies and events still on their way for it are dropped.
void on_view_destroyed(GtkWidget* view, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  if (NativeWindow* window = d->system->native(d->window_id); window && GTK_WIDGET(window->webview) == view)
    window->webview = nullptr;
  g_signal_handlers_disconnect_by_data(d->content.get(), d);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  // No navigation hook of this program refuses a navigation.
  webkit_policy_decision_use(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer) {
  // The services' page-load hooks: none of this program's services acts on
  // page loads.
}

void on_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(GTK_WIDGET(view)); }

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The mouse's side buttons reach the page as DOM buttons 3 and 4, with the
// click counts the web engine gives presses of the primary button; the web
// view does not navigate on them.
gboolean on_side_button(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  if (event->button != 8 && event->button != 9) return FALSE;
  // GTK follows the second and third press of a series with an event of its
  // own; the presses themselves have been passed on already.
  if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS) return TRUE;
  auto* d = static_cast<ViewData*>(data);
  bool press = event->type == GDK_BUTTON_PRESS;
  int dom_button = event->button == 8 ? 3 : 4;
  unsigned bit = event->button == 8 ? 8u : 16u;
  int detail = d->side_clicks.last_count();
  if (press) {
    d->held_side_buttons |= bit;
    gint time = 400;
    gint distance = 5;
    g_object_get(gtk_widget_get_settings(widget), "gtk-double-click-time", &time, "gtk-double-click-distance",
                 &distance, nullptr);
    detail =
        d->side_clicks.press(event->button, event->time, event->x, event->y, {static_cast<uint32_t>(time), distance});
  } else {
    d->held_side_buttons &= ~bit;
  }
  unsigned buttons = d->held_side_buttons;
  if (event->state & GDK_BUTTON1_MASK) buttons |= 1;
  if (event->state & GDK_BUTTON3_MASK) buttons |= 2;
  if (event->state & GDK_BUTTON2_MASK) buttons |= 4;
  char script[1024];
  g_snprintf(script, sizeof script,
             "(function(){var x=%d,y=%d;var t=document.elementFromPoint(x,y)||document.body||"
             "document.documentElement;if(!t)return;t.dispatchEvent(new MouseEvent('%s',{bubbles:true,"
             "cancelable:true,composed:true,view:window,clientX:x,clientY:y,screenX:%d,screenY:%d,"
             "button:%d,buttons:%u,detail:%d,ctrlKey:%s,shiftKey:%s,altKey:%s,metaKey:%s}));})();",
             static_cast<int>(event->x), static_cast<int>(event->y), press ? "mousedown" : "mouseup",
             static_cast<int>(event->x_root), static_cast<int>(event->y_root), dom_button, buttons, detail,
             (event->state & GDK_CONTROL_MASK) ? "true" : "false", (event->state & GDK_SHIFT_MASK) ? "true" : "false",
             (event->state & GDK_MOD1_MASK) ? "true" : "false", (event->state & GDK_META_MASK) ? "true" : "false");
  run_script(WEBKIT_WEB_VIEW(widget), script);
  return TRUE;
}

// ---- files dragged over the web view --------------------------------------------

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

void tell_page(GtkWidget* widget, ViewData& d, const std::vector<FileDrag::PageEvent>& events) {
  for (const FileDrag::PageEvent& event : events) {
    nlohmann::json payload = nlohmann::json::object();
    std::string_view name;
    switch (event.kind) {
      case FileDrag::PageEvent::Kind::kEnter:
        name = protocol::kDragEnterEvent;
        break;
      case FileDrag::PageEvent::Kind::kOver:
        name = protocol::kDragOverEvent;
        break;
      case FileDrag::PageEvent::Kind::kDrop:
        name = protocol::kDragDropEvent;
        break;
      case FileDrag::PageEvent::Kind::kLeave:
        name = protocol::kDragLeaveEvent;
        break;
    }
    if (event.kind != FileDrag::PageEvent::Kind::kLeave) payload["position"] = {{"x", event.x}, {"y", event.y}};
    if (event.kind == FileDrag::PageEvent::Kind::kEnter || event.kind == FileDrag::PageEvent::Kind::kDrop)
      payload["paths"] = event.paths;
    run_script(WEBKIT_WEB_VIEW(widget), render_emit_event_script(name, payload));
  }
  // Nothing of a drag is kept once it has ended.
  if (!d.file_drag.current()) d.drag_context.reset();
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  bool offers_files = false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
    offers_files = offers_files || GDK_POINTER_TO_ATOM(target->data) == uri_list_atom();
  std::vector<FileDrag::PageEvent> events = d->file_drag.motion(context, offers_files, x, y);
  if (d->file_drag.current() == context && d->drag_context.get() != context) d->drag_context = retain_gref(context);
  tell_page(widget, *d, events);
  return FALSE;
}

// The web view asks for the drag's data itself; the list of files is read
// from its answer.
void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint, gpointer data) {
  if (gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  auto* d = static_cast<ViewData*>(data);
  std::vector<std::string> paths;
  GUnique<char*> uris(gtk_selection_data_get_uris(selection));
  for (char** uri = uris.get(); uri && *uri; ++uri) {
    GUnique<char> path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  tell_page(widget, *d, d->file_drag.files_received(context, std::move(paths)));
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  tell_page(widget, *d, d->file_drag.drop(context, x, y));
  return FALSE;
}

// GTK also leaves the web view on the way to a drop, while it handles the
// drop's event.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> current(gtk_get_current_event(), gdk_event_free);
  bool drop_follows = current && current->type == GDK_DROP_START;
  tell_page(widget, *d, d->file_drag.leave(context, drop_follows));
}

// ---- script messages -----------------------------------------------------------

constexpr char kSliceFunction[] = "tamble-slice";

// The first `length` characters of a posted text, cut off by the web engine
// in the context the text lives in, so that the whole of it is not turned
// into UTF-8 (most of a second for 64 MiB) before the key check has seen
// its opening. The function that cuts is made once per context.
std::string head_of(JSCValue* text, std::size_t length) {
  JSCContext* context = jsc_value_get_context(text);
  auto* slice = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), kSliceFunction));
  if (!slice) {
    slice = jsc_context_evaluate(context, "(function (text, length) { return text.slice(0, length); })", -1);
    if (!slice) return {};
    g_object_set_data_full(G_OBJECT(context), kSliceFunction, slice, g_object_unref);
  }
  GRef<JSCValue> head = adopt_gref(
      jsc_value_function_call(slice, JSC_TYPE_VALUE, text, G_TYPE_INT, static_cast<int>(length), G_TYPE_NONE));
  jsc_context_clear_exception(context);
  if (!head || !jsc_value_is_string(head.get())) return {};
  GUnique<char> utf8(jsc_value_to_string(head.get()));
  return utf8 ? std::string(utf8.get()) : std::string();
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* d = static_cast<ViewData*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  PostedText text{head_of(value, kPostedTextHead), [value] {
                    GUnique<char> whole(jsc_value_to_string(value));
                    return whole ? std::string(whole.get()) : std::string();
                  }};
  d->system->client->on_script_message(d->label, text, webview_address(*d->system, d->window_id));
}

template <class F>
void connect_view(gpointer instance, const char* signal, F callback, ViewData* data) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), data, nullptr, GConnectFlags(0));
}

// ---- schemes -------------------------------------------------------------------

void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* system = static_cast<GtkWindowSystem*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = system->manifest->asset_store.get(path ? path : "/");
  GRef<GInputStream> stream;
  GRef<WebKitURISchemeResponse> response;
  if (asset) {
    stream = adopt_gref(
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    response = adopt_gref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->mime_type).c_str());
  } else {
    static const char kNotFound[] = "not found";
    stream = adopt_gref(g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr));
    response = adopt_gref(webkit_uri_scheme_response_new(stream.get(), sizeof kNotFound - 1));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_ipc_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  serve_ipc_scheme_request(*static_cast<GtkWindowSystem*>(data), request);
}

// The app scheme and the bridge's scheme, each registered once per context.
void register_schemes(GtkWindowSystem& system, WebContextEntry& entry) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(entry.context.get());
  for (const std::string& scheme : {std::string(protocol::kAppScheme), std::string(protocol::kIpcScheme)}) {
    if (std::find(entry.registered_schemes.begin(), entry.registered_schemes.end(), scheme) !=
        entry.registered_schemes.end())
      continue;
    WebKitURISchemeRequestCallback callback =
        scheme == protocol::kIpcScheme ? on_ipc_scheme_request : on_app_scheme_request;
    webkit_web_context_register_uri_scheme(entry.context.get(), scheme.c_str(), callback, &system, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    entry.registered_schemes.push_back(scheme);
  }
}

// ---- automation ------------------------------------------------------------------

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* system = static_cast<GtkWindowSystem*>(data);
  for (auto& [id, window] : system->natives)
    if (window->webview) return window->webview;
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(build_config::kPackageName).c_str());
  webkit_application_info_set_version(info, build_config::kVersionMajor, build_config::kVersionMinor,
                                      build_config::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// The web context for a data directory, made on first use.
WebKitWebContext* open_web_context(GtkWindowSystem& system, const std::optional<std::string>& data_directory,
                                   bool* automation_allowed) {
  std::lock_guard lock(system.context_mutex);
  std::string key = data_directory.value_or("");
  auto it = system.contexts.find(key);
  if (it == system.contexts.end()) {
    WebContextEntry entry;
    if (data_directory) {
      GRef<WebKitWebsiteDataManager> manager = adopt_gref(webkit_website_data_manager_new(
          "base-data-directory", data_directory->c_str(), "base-cache-directory", data_directory->c_str(), nullptr));
      entry.context = adopt_gref(webkit_web_context_new_with_website_data_manager(manager.get()));
      std::string cookies = *data_directory + "/cookies";
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                   cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
    } else {
      entry.context = retain_gref(webkit_web_context_get_default());
    }
    const char* automation = std::getenv(env::kAutomation);
    bool allowed = system.contexts.empty() && automation && std::strcmp(automation, "true") == 0;
    if (allowed) {
      webkit_web_context_set_automation_allowed(entry.context.get(), TRUE);
      g_signal_connect(entry.context.get(), "automation-started", G_CALLBACK(on_automation_started), &system);
    }
    it = system.contexts.emplace(key, std::move(entry)).first;
  }
  if (automation_allowed) *automation_allowed = webkit_web_context_is_automation_allowed(it->second.context.get());
  return it->second.context.get();
}

}  // namespace

Result<void> create_webview(GtkWindowSystem& system, NativeWindow& window, const WindowDefinition& d,
                            const std::optional<std::string>& data_directory, const Url& location,
                            const std::vector<UserScript>& scripts) {
  bool automation = false;
  WebKitWebContext* context = open_web_context(system, data_directory, &automation);
  GRef<WebKitUserContentManager> content = adopt_gref(webkit_user_content_manager_new());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content.get(), "is-controlled-by-automation", automation, nullptr));
  window.webview = view;
  if (d.background_colour) {
    GdkRGBA rgba{d.background_colour->red / 255.0, d.background_colour->green / 255.0,
                 d.background_colour->blue / 255.0, d.background_colour->alpha / 255.0};
    if (d.transparent) rgba = GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  apply_webview_settings(view, context, d);

  auto* data = new ViewData{&system, window.id, window.label, content};
  g_signal_connect_data(view, "destroy", G_CALLBACK(on_view_destroyed), data, free_view_data, GConnectFlags(0));
  connect_view(view, "decide-policy", on_decide_policy, data);
  connect_view(view, "load-changed", on_load_changed, data);
  connect_view(view, "close", on_close, data);
  connect_view(view, "button-press-event", on_side_button, data);
  connect_view(view, "button-release-event", on_side_button, data);
  if (d.drop_enabled) {
    connect_view(view, "drag-motion", on_drag_motion, data);
    connect_view(view, "drag-data-received", on_drag_data_received, data);
    connect_view(view, "drag-drop", on_drag_drop, data);
    connect_view(view, "drag-leave", on_drag_leave, data);
  }
  webkit_user_content_manager_register_script_message_handler(content.get(),
                                                              std::string(protocol::kScriptMessageHandler).c_str());
  connect_view(content.get(), "script-message-received::ipc", on_script_message, data);

  gtk_box_pack_start(GTK_BOX(window.vbox), GTK_WIDGET(view), TRUE, TRUE, 0);

  for (const UserScript& script : scripts) {
    WebKitUserScript* user_script = webkit_user_script_new(
        script.source.c_str(),
        script.top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), user_script);
    webkit_user_script_unref(user_script);
  }

  {
    std::lock_guard lock(system.context_mutex);
    WebContextEntry& entry = system.contexts[data_directory.value_or("")];
    register_schemes(system, entry);
    entry.webview_labels.push_back(window.label);
  }

  webkit_web_view_load_uri(view, location.serialize().c_str());
  gtk_widget_show(GTK_WIDGET(view));
  return ok();
}

// ---- the window system's web views ------------------------------------------------

std::optional<std::string> GtkWindowSystem::current_url(uint64_t window_id) {
  return webview_address(*this, window_id);
}

void GtkWindowSystem::evaluate_script(uint64_t window_id, const std::string& script) {
  NativeWindow* window = native(window_id);
  if (window && window->webview) run_script(window->webview, script);
}

}  // namespace tamble
