#pragma once
// Fakes of the shell, its windows and web views for the bridge's tests.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "src/base/thread_pool.h"
#include "src/bridge/channel.h"
#include "src/bridge/dispatcher.h"
#include "src/bridge/window_commands.h"
#include "src/model/service.h"
#include "src/model/window_handle.h"

namespace tamble::testing_fakes {

// Records every action; answers is_maximized from `maximized`, or with
// `query_error` when set.
class FakeWindow : public WindowHandle {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  uint64_t id() const override { return 1; }

  Result<PhysicalSize> inner_size() override { return PhysicalSize{800, 600}; }
  Result<PhysicalPosition> outer_position() override { return PhysicalPosition{}; }
  Result<bool> is_fullscreen() override { return false; }
  Result<bool> is_minimized() override { return false; }
  Result<bool> is_maximized() override {
    (void)record("is_maximized");
    if (query_error) return runtime_error(*query_error);
    return maximized;
  }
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
  Result<void> add_event_listener(std::function<void(const WindowEvent&)>) override { return ok(); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  bool maximized = false;
  std::optional<std::string_view> query_error;

 private:
  Result<void> record(std::string name) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(name));
    return ok();
  }

  std::string label_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeWebview : public WebviewHandle {
 public:
  FakeWebview(std::string label, WindowPtr window) : label_(std::move(label)), window_(std::move(window)) {}

  const std::string& label() const override { return label_; }
  WindowPtr window() const override { return window_; }
  std::optional<std::string> current_url() const override { return url; }
  void evaluate_script(std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
  }
  OriginCache* origin_cache() override { return &origins_; }
  std::vector<std::string> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

  std::optional<std::string> url;

 private:
  std::string label_;
  WindowPtr window_;
  std::mutex mutex_;
  std::vector<std::string> scripts_;
  OriginCache origins_;
};

class FakeShell : public ShellHandle {
 public:
  FakeShell() : pool_(2) {}

  const Manifest& manifest() const override { return manifest_; }
  ThreadPool& runtime() override { return pool_; }
  WindowPtr window_by_label(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<WindowPtr> windows() override { return windows_; }
  WebviewPtr webview_by_label(std::string_view label) override {
    for (auto& w : webviews_)
      if (w->label() == label) return w;
    return nullptr;
  }
  std::vector<WebviewPtr> webviews() override { return webviews_; }
  void clear_resource_tables() override {}

  std::vector<WindowPtr> windows_;
  std::vector<WebviewPtr> webviews_;

 private:
  Manifest manifest_;
  ThreadPool pool_;
};

// Collects responder calls, from any thread.
class Replies {
 public:
  struct Reply {
    std::string command;
    Outcome outcome;
    uint32_t callback = 0;
    uint32_t error = 0;
  };

  Responder responder() {
    return [this](std::string_view command, Outcome outcome, uint32_t callback, uint32_t error) {
      std::lock_guard lock(mutex_);
      replies_.push_back({std::string(command), std::move(outcome), callback, error});
      arrived_.notify_all();
    };
  }

  // Waits up to five seconds for `count` replies.
  std::vector<Reply> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return replies_.size() >= count; });
    return replies_;
  }

  std::vector<Reply> now() {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Reply> replies_;
};

inline constexpr std::string_view kTestKey = "0123456789abcdefghij";

// A posted message as the bridge script writes it: the key member first,
// then the members of `fields`.
inline std::string keyed_message(const nlohmann::json& fields, std::string_view key = kTestKey) {
  std::string rest = fields.dump();
  return R"({"invokeKey":")" + std::string(key) + "\"" + (rest.size() > 2 ? "," + rest.substr(1) : "}");
}

// A shell with the window "main" holding the web view "main", the real
// access-control tables, and the channel and window services.
struct BridgeFixture {
  BridgeFixture() {
    window = std::make_shared<FakeWindow>("main");
    webview = std::make_shared<FakeWebview>("main", window);
    shell.windows_.push_back(window);
    shell.webviews_.push_back(webview);
    auto front = Url::parse(kFrontEndLocation);
    auto built = build_access_control_tables(*front);
    tables = std::move(*built);
    services.register_plugin(make_window_service());
    services.register_plugin(make_channel_service(channels));
    ctx.shell = &shell;
    ctx.invoke_key = std::string(kTestKey);
    ctx.front_end_location = *front;
    ctx.app_scheme = "tamble";
    ctx.custom_schemes = &custom_schemes;
    ctx.key_mismatches = &key_mismatches;
    ctx.tables = &tables;
    ctx.tables_mutex = &tables_mutex;
    ctx.services = &services;
  }

  FakeShell shell;
  std::shared_ptr<FakeWindow> window;
  std::shared_ptr<FakeWebview> webview;
  AccessControlTables tables;
  std::mutex tables_mutex;
  ServiceRegistry services;
  CustomSchemeRegistry custom_schemes;
  KeyMismatchLog key_mismatches;
  ChannelStore channels;
  DispatchContext ctx;
};

}  // namespace tamble::testing_fakes
