#include "src/bridge/window_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "bridge_fakes.h"

namespace tamble {
namespace {

using testing_fakes::BridgeFixture;
using testing_fakes::FakeWindow;
using testing_fakes::Replies;

struct WindowCommands : ::testing::Test {
  WindowCommands() {
    second = std::make_shared<FakeWindow>("second");
    fixture.shell.windows_.push_back(second);
  }
  Result<std::string> run(std::string_view command, const Body& body) {
    return run_window_command(fixture.shell, command, body, *fixture.webview);
  }
  BridgeFixture fixture;
  std::shared_ptr<FakeWindow> second;
};

TEST_F(WindowCommands, LabelFormsSelectTheRequestingWindow) {
  const std::vector<std::pair<const char*, nlohmann::json>> bodies = {
      {"label main", {{"label", "main"}}},
      {"no payload", nlohmann::json::object()},
      {"null label", {{"label", nullptr}}},
      {"empty label", {{"label", ""}}},
      {"not an object", nlohmann::json::array({"second"})},
      {"null body", nullptr},
  };
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"close", {"close"}},
      {"hide", {"hide"}},
      {"minimize", {"minimize"}},
      {"toggle_maximize", {"is_maximized", "maximize"}},
      {"start_dragging", {"start_dragging"}},
      {"is_maximized", {"is_maximized"}},
  };
  for (const auto& [command, calls] : commands) {
    for (const auto& [form, body] : bodies) {
      auto window = std::make_shared<FakeWindow>("main");
      fixture.shell.windows_[0] = window;
      auto webview = std::make_shared<testing_fakes::FakeWebview>("main", window);
      auto result = run_window_command(fixture.shell, command, Body(body), *webview);
      ASSERT_TRUE(result.ok()) << command << " " << form << ": " << result.error().message;
      EXPECT_EQ(*result, std::string(command) == "is_maximized" ? "false" : "null") << command << " " << form;
      EXPECT_EQ(window->calls(), calls) << command << " " << form;
    }
  }
  EXPECT_TRUE(second->calls().empty());
}

TEST_F(WindowCommands, LabelOfAnotherWindow) {
  auto result = run("minimize", nlohmann::json{{"label", "second"}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(second->calls(), std::vector<std::string>{"minimize"});
  EXPECT_TRUE(fixture.window->calls().empty());
}

TEST_F(WindowCommands, ArgumentAndWindowErrors) {
  struct Case {
    const char* command;
    Body body;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"close", nlohmann::json{{"label", 5}},
       "invalid args `label` for command `close`: expected a string or null, found a number"},
      {"toggle_maximize", nlohmann::json{{"label", true}},
       "invalid args `label` for command `toggle_maximize`: expected a string or null, found a boolean"},
      {"hide", Bytes{1, 2},
       "invalid args `label` for command `hide`: command hide expected a value for key label but the IPC call "
       "used a bytes payload"},
      {"is_maximized", Bytes{},
       "invalid args `label` for command `is_maximized`: command is_maximized expected a value for key label but "
       "the IPC call used a bytes payload"},
      {"close", nlohmann::json{{"label", "other"}}, "window not found"},
      {"toggle_maximize", nlohmann::json{{"label", "Main"}}, "window not found"},
  };
  for (const auto& c : cases) {
    auto result = run(c.command, c.body);
    ASSERT_FALSE(result.ok()) << c.command;
    EXPECT_EQ(result.error().message, c.message);
  }
  EXPECT_TRUE(fixture.window->calls().empty());
  EXPECT_TRUE(second->calls().empty());
}

TEST_F(WindowCommands, RequestingWindowGone) {
  auto orphan = std::make_shared<testing_fakes::FakeWebview>("main", nullptr);
  auto result = run_window_command(fixture.shell, "hide", nlohmann::json::object(), *orphan);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "window not found");
}

TEST_F(WindowCommands, ToggleAndQuery) {
  fixture.window->maximized = true;
  EXPECT_EQ(*run("is_maximized", nlohmann::json::object()), "true");
  EXPECT_EQ(*run("toggle_maximize", nlohmann::json::object()), "null");
  EXPECT_EQ(fixture.window->calls(), (std::vector<std::string>{"is_maximized", "is_maximized", "unmaximize"}));

  fixture.window->query_error = kReceiveFailed;
  auto failed = run("toggle_maximize", nlohmann::json::object());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "runtime error: failed to receive message from webview");
  auto query = run("is_maximized", nlohmann::json::object());
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error().message, "runtime error: failed to receive message from webview");
  EXPECT_EQ(fixture.window->calls().back(), "is_maximized");
  EXPECT_EQ(fixture.window->calls().size(), 5u);
}

TEST_F(WindowCommands, RouteAnswersAtOnceOnItsThreadAndDeclinesOtherNames) {
  Service service = make_window_service();
  EXPECT_EQ(service.name, "window");
  ASSERT_EQ(service.page_scripts.size(), 1u);
  EXPECT_TRUE(service.page_scripts[0].top_frame_only);
  EXPECT_NE(service.page_scripts[0].source.find("plugin:window|start_dragging"), std::string_view::npos);
  for (const char* name : {"internal_toggle_maximize", "show", "set_size", "Close", ""}) {
    Invocation inv;
    inv.command = name;
    inv.webview = fixture.webview;
    Replies replies;
    inv.responder = replies.responder();
    EXPECT_FALSE(service.route(fixture.shell, inv)) << name;
    EXPECT_TRUE(static_cast<bool>(inv.responder)) << name;
  }

  // The commands' work is the main thread's, where the dispatcher calls the
  // route: the reply is given before the route returns, on the same thread,
  // and the close is sent too.
  for (const char* name : {"is_maximized", "close"}) {
    Invocation inv;
    inv.command = name;
    inv.full_command = "plugin:window|" + std::string(name);
    inv.body = nlohmann::json{{"label", "main"}};
    inv.webview = fixture.webview;
    inv.callback = 3;
    std::thread::id answered_on;
    Replies replies;
    auto collect = replies.responder();
    inv.responder = [&, collect](std::string_view c, Outcome o, uint32_t cb, uint32_t e) {
      answered_on = std::this_thread::get_id();
      collect(c, std::move(o), cb, e);
    };
    EXPECT_TRUE(service.route(fixture.shell, inv));
    auto got = replies.now();
    ASSERT_EQ(got.size(), 1u) << name;
    EXPECT_EQ(got[0].command, inv.full_command);
    EXPECT_EQ(got[0].outcome.json, std::string(name) == "close" ? "null" : "false");
    EXPECT_EQ(got[0].callback, 3u);
    EXPECT_EQ(answered_on, std::this_thread::get_id());
  }
  EXPECT_EQ(fixture.window->calls(), (std::vector<std::string>{"is_maximized", "close"}));
}

}  // namespace
}  // namespace tamble
