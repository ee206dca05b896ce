/*
 * Tests ServiceRegistry. Registering a name again moves it to the end of the list. Reserved names
 * end the process. register_and_initialize sets a service up immediately, and initialize_all sets
 * up each remaining service once, in list order. Run events go to services in list order. The
 * first failed setup stops the run and is wrapped with the service's name. NoShell gives the hooks
 * a shell with no windows or webviews.
 */
#include "src/model/service_registry.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"
#include "src/base/thread_pool.h"

namespace tamble {
namespace {

// A shell with no windows, for the hooks.
class NoShell : public ShellHandle {
 public:
  // Any hook that asks for the manifest aborts the process, so these tests show the hooks never
  // need it.
  const Manifest& manifest() const override { std::abort(); }
  ThreadPool& runtime() override { return ThreadPool::shared(); }
  WindowPtr window_by_label(std::string_view) override { return nullptr; }
  std::vector<WindowPtr> windows() override { return {}; }
  WebviewPtr webview_by_label(std::string_view) override { return nullptr; }
  std::vector<WebviewPtr> webviews() override { return {}; }
  void clear_resource_tables() override {}
};

// Setup logs "setup <name>" and, when fail is set, returns "the bus is gone". run_event logs only
// exit events. log is captured by reference and must outlive the registry.
Service recording(const std::string& name, std::vector<std::string>& log, bool fail = false) {
  Service s;
  s.name = name;
  s.setup = [name, &log, fail](ShellHandle&, const nlohmann::json&) -> Result<void> {
    log.push_back("setup " + name);
    if (fail) return make_error("the bus is gone");
    return ok();
  };
  s.run_event = [name, &log](ShellHandle&, const RunEvent& e) {
    if (e.kind == RunEvent::Kind::kExit) log.push_back("exit " + name);
  };
  return s;
}

TEST(ServiceRegistry, RegisteringANameAgainReplacesItAtTheEnd) {
  std::vector<std::string> log;
  ServiceRegistry registry;
  registry.register_plugin(recording("a", log));
  registry.register_plugin(recording("b", log));
  registry.register_plugin(recording("a", log));
  // The second "a" replaces the first and goes after "b".
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"b", "a"}));
}

TEST(ServiceRegistry, HooksRunInListOrderAndSetUpRunsOnce) {
  std::vector<std::string> log;
  NoShell shell;
  ServiceRegistry registry;
  registry.register_plugin(recording("single-instance", log));
  registry.register_plugin(recording("window-state", log));
  // "path" is set up at once, ahead of the two already listed, but it is appended after them.
  ASSERT_TRUE(registry.register_and_initialize(shell, recording("path", log), {}).ok());
  ASSERT_TRUE(registry.initialize_all(shell, {}).ok());
  // The second initialize_all adds no log lines, so a service that was already set up is skipped.
  ASSERT_TRUE(registry.initialize_all(shell, {}).ok());
  RunEvent exit;
  exit.kind = RunEvent::Kind::kExit;
  registry.dispatch_run_event(shell, exit);
  EXPECT_EQ(log, (std::vector<std::string>{"setup path", "setup single-instance", "setup window-state",
                                           "exit single-instance", "exit window-state", "exit path"}));
}

TEST(ServiceRegistry, AFailedSetUpNamesTheServiceAndLeavesTheLaterOnesUnset) {
  std::vector<std::string> log;
  NoShell shell;
  ServiceRegistry registry;
  registry.register_plugin(recording("single-instance", log, /*fail=*/true));
  registry.register_plugin(recording("window-state", log));
  Result<void> result = registry.initialize_all(shell, {});
  ASSERT_FALSE(result.ok());
  // The plain message keeps the service's own text, while debug() also names the service.
  EXPECT_EQ(result.error().message, "the bus is gone");
  EXPECT_EQ(result.error().debug(), R"(PluginInitialization("single-instance", "the bus is gone"))");
  EXPECT_EQ(start_failure_message(result.error()),
            R"(tamble baslatilamadi: PluginInitialization("single-instance", "the bus is gone"))");
  EXPECT_EQ(log, (std::vector<std::string>{"setup single-instance"}));
  // The failing service's flag reads true, and the service after it stays false and never had
  // setup called.
  EXPECT_EQ(registry.initialized_flags(), (std::vector<bool>{true, false}));
}

TEST(ServiceRegistry, ABuiltInServiceThatFailsIsNotAppended) {
  std::vector<std::string> log;
  NoShell shell;
  ServiceRegistry registry;
  // A failed register_and_initialize leaves the list unchanged.
  EXPECT_FALSE(registry.register_and_initialize(shell, recording("menu", log, true), {}).ok());
  EXPECT_TRUE(registry.names().empty());
}

TEST(ServiceRegistryDeathTest, ReservedNamesAreFatal) {
  for (const char* name : {"core", "tamble"}) {
    // "core" and "tamble" each end the process with status 101, and the output matches "valid
    // plugin".
    EXPECT_EXIT(
        {
          ServiceRegistry registry;
          Service s;
          s.name = name;
          registry.register_plugin(std::move(s));
        },
        testing::ExitedWithCode(101), "valid plugin")
        << name;
  }
}

}  // namespace
}  // namespace tamble
