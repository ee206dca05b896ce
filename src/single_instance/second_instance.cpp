#include "src/single_instance/second_instance.h"

namespace tamble {

WindowPtr find_window_by_label(ShellHandle& shell, std::string_view label) {
  WebviewPtr view = shell.webview_by_label(label);
  if (!view) return nullptr;
  WindowPtr window = view->window();
  if (!window) return nullptr;
  for (const WebviewPtr& other : shell.webviews()) {
    WindowPtr holder = other->window();
    if (holder && holder->id() == window->id() && other->label() != window->label()) return nullptr;
  }
  return window;
}

void on_second_instance(ShellHandle& shell, const std::vector<std::string>& argv, const std::string& cwd) {
  WindowPtr window = find_window_by_label(shell, "main");
  if (!window) return;
  // Both are posted to the event loop from this thread; their results (an
  // ended loop) are of no use here.
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace tamble
