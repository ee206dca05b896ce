/*
 * Test doubles for code that looks up the program's windows and web views. FakeWindow answers each
 * query with a fixed value and sends each action through record, which logs the action's name
 * under a mutex and fails it while fail_actions is set; calls() hands back a copy of that log.
 * FakeWebview only pairs a label with a window. FakeShell keeps windows and web views in insertion
 * order under one mutex and counts calls of clear_resource_tables. A test fills the registries
 * with add_window and add_webview before it passes the shell to the code under test.
 */
#pragma once
// Test doubles of the shell for the single-instance guard: a shell with a
// manifest and registries, and windows that record the
// operations they are asked for.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "src/base/thread_pool.h"
#include "src/model/service.h"

namespace tamble::testing_fakes {

class FakeWindow : public WindowHandle {
 public:
  FakeWindow(std::string label, uint64_t id) : label_(std::move(label)), id_(id) {}

  const std::string& label() const override { return label_; }
  uint64_t id() const override { return id_; }

  // Returns a copy made under the lock, so a test can read the log while another thread is still
  // recording into it.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Result<PhysicalSize> inner_size() override { return PhysicalSize{}; }
  Result<PhysicalPosition> outer_position() override { return PhysicalPosition{}; }
  Result<bool> is_fullscreen() override { return false; }
  Result<bool> is_minimized() override { return false; }
  Result<bool> is_maximized() override { return false; }
  Result<bool> is_decorated() override { return false; }
  Result<bool> is_visible() override { return true; }
  Result<std::vector<MonitorInfo>> available_monitors() override { return std::vector<MonitorInfo>{}; }
  Result<void> maximize() override { return record("maximize"); }
  Result<void> unmaximize() override { return record("unmaximize"); }
  Result<void> minimize() override { return record("minimize"); }
  Result<void> unminimize() override { return record("unminimize"); }
  Result<void> show() override { return record("show"); }
  Result<void> hide() override { return record("hide"); }
  Result<void> close() override { return record("close"); }
  Result<void> set_decorations(bool) override { return record("set_decorations"); }
  Result<void> set_fullscreen(bool) override { return record("set_fullscreen"); }
  Result<void> set_size(Size) override { return record("set_size"); }
  Result<void> set_position(Position) override { return record("set_position"); }
  Result<void> set_focus() override { return record("set_focus"); }
  Result<void> start_dragging() override { return record("start_dragging"); }
  Result<void> add_event_listener(std::function<void(const WindowEvent&)>) override {
    return record("add_event_listener");
  }

  // Makes every action fail as a post to an ended loop does.
  bool fail_actions = false;

 private:
  // The name is logged before fail_actions is checked, so a failed action still appears in
  // calls(): after two actions that succeed and two that fail, calls().size() is 4.
  Result<void> record(std::string what) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(what));
    if (fail_actions) return runtime_error(kSendFailed);
    return ok();
  }

  std::string label_;
  uint64_t id_;
  // mutable so the const calls() can take the lock.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeWebview : public WebviewHandle {
 public:
  FakeWebview(std::string label, WindowPtr window) : label_(std::move(label)), window_(std::move(window)) {}
  const std::string& label() const override { return label_; }
  WindowPtr window() const override { return window_; }
  std::optional<std::string> current_url() const override { return std::nullopt; }
  void evaluate_script(std::string) override {}

 private:
  std::string label_;
  WindowPtr window_;
};

class FakeShell : public ShellHandle {
 public:
  // Only app_identifier is set; every other manifest field keeps its default value.
  FakeShell() { manifest_.configuration.app_identifier = std::string(kAppIdentifier); }

  const Manifest& manifest() const override { return manifest_; }
  // Hands out the process-wide shared pool; the fake owns no pool of its own.
  ThreadPool& runtime() override { return ThreadPool::shared(); }

  // Linear scan in insertion order, so the first window with a matching label wins and any later
  // duplicate is never returned; nullptr when none matches.
  WindowPtr window_by_label(std::string_view label) override {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<WindowPtr> windows() override {
    std::lock_guard lock(mutex_);
    return windows_;
  }
  WebviewPtr webview_by_label(std::string_view label) override {
    std::lock_guard lock(mutex_);
    for (auto& v : webviews_)
      if (v->label() == label) return v;
    return nullptr;
  }
  std::vector<WebviewPtr> webviews() override {
    std::lock_guard lock(mutex_);
    return webviews_;
  }
  // Only counts the call; the registries are not emptied, so lookups still find every window and
  // web view afterwards.
  void clear_resource_tables() override { ++cleared; }

  void add_window(WindowPtr window) {
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
  }
  void add_webview(WebviewPtr view) {
    std::lock_guard lock(mutex_);
    webviews_.push_back(std::move(view));
  }

  // Atomic, so a test can read it without taking mutex_.
  std::atomic<int> cleared{0};

 private:
  Manifest manifest_;
  std::mutex mutex_;
  std::vector<WindowPtr> windows_;
  std::vector<WebviewPtr> webviews_;
};

}  // namespace tamble::testing_fakes
