/*
 * Checks how the scripts injected into a page are put together. assemble_page_scripts turns a
 * PageScriptInputs into an ordered list of sources, each flagged top_frame_only. The first tests
 * check that order, the wrapping of service scripts, the quoting of labels, that only the bridge
 * script carries the key, and that the built-in services and page API scripts use the shared
 * protocol names. A parameterised fixture then writes the ipc object script and the assembled
 * scripts as numbered files in a fresh temporary directory. It runs node on a harness once per
 * case name, and a case passes only when the harness exits with 0.
 */
#include "src/bridge/page_scripts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "src/bridge/bridge_script.h"
#include "src/bridge/builtin_page_services.h"
#include "src/bridge/ipc_request.h"
#include "src/bridge/page_api.h"
#include "src/model/protocol.h"
#include "tests/unit/child_exit.h"

namespace tamble {
namespace {

// The first service script is marked top-frame-only and the second is not, so the tests can see
// that each script's flag is carried through to its place in the assembled list.
PageScriptInputs sample_inputs(const std::string& bridge) {
  PageScriptInputs inputs;
  inputs.bridge_script = bridge;
  inputs.window_label = "main";
  inputs.webview_label = "main";
  inputs.service_scripts = {{"SERVICE_ONE();", true}, {"SERVICE_TWO();", false}};
  inputs.page_api_scripts = {"API_ONE();", "API_TWO();"};
  return inputs;
}

// The eight results as the assertions pin them: 0 holds "isTamble", 1 is the bridge verbatim, 2
// reads the labels through JSON.parse, 3 holds "runCallback", 4 and 5 are the service scripts each
// wrapped in an immediately invoked function, and 6 and 7 are the API scripts unchanged.
TEST(AssemblePageScripts, KeepsTheOrderAndTheFrames) {
  std::string bridge = render_invoke_script("0123456789abcdefABCD");
  auto scripts = assemble_page_scripts(sample_inputs(bridge));
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_NE(scripts[0].source.find("isTamble"), std::string::npos);
  EXPECT_EQ(scripts[1].source, bridge);
  EXPECT_NE(scripts[2].source.find("JSON.parse('\"main\"')"), std::string::npos);
  EXPECT_NE(scripts[3].source.find("runCallback"), std::string::npos);
  EXPECT_EQ(scripts[4].source, "(function () {\nSERVICE_ONE();\n})();\n");
  EXPECT_EQ(scripts[5].source, "(function () {\nSERVICE_TWO();\n})();\n");
  EXPECT_EQ(scripts[6].source, "API_ONE();");
  EXPECT_EQ(scripts[7].source, "API_TWO();");
  // Only index 5, SERVICE_TWO given with false, may run in subframes; the fixed scripts and the
  // API scripts are all top-frame-only.
  for (size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(scripts[i].top_frame_only, i != 5) << i;
  // Only the bridge script knows the key.
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (i == 1) continue;
    EXPECT_EQ(scripts[i].source.find("0123456789abcdefABCD"), std::string::npos) << i;
  }
  // An unfilled "__TEMPLATE_" marker left in any script means a substitution was skipped during
  // rendering.
  for (const auto& script : scripts) EXPECT_EQ(script.source.find("__TEMPLATE_"), std::string::npos);
}

TEST(AssemblePageScripts, LabelsAreQuotedForThePage) {
  std::string bridge = "BRIDGE";
  PageScriptInputs inputs = sample_inputs(bridge);
  inputs.window_label = "it's";
  inputs.webview_label = "a\\b";
  auto scripts = assemble_page_scripts(inputs);
  // The label is a JSON string inside a single-quoted JavaScript literal, so it is quoted twice.
  // For it's, JSON leaves the apostrophe alone and the outer layer turns it into \'. For a\b, JSON
  // doubles the backslash and the outer layer doubles each of those again, so the page source
  // holds four.
  EXPECT_NE(scripts[2].source.find("JSON.parse('\"it\\'s\"')"), std::string::npos);
  EXPECT_NE(scripts[2].source.find("JSON.parse('\"a\\\\\\\\b\"')"), std::string::npos);
}

TEST(RenderEmitEventScript, CallsThePagesEventSystem) {
  // The payload is serialised as compact JSON into a call that first checks for the internals'
  // events object, so on a page without that object the script does nothing.
  EXPECT_EQ(
      render_emit_event_script("tamble://drag-drop", {{"paths", {"/tmp/a b"}}, {"position", {{"x", 1}}}}),
      "(function () { const events = window.__TAMBLE_INTERNALS__ && window.__TAMBLE_INTERNALS__.events; "
      "if (events) events.emit(\"tamble://drag-drop\", {\"paths\":[\"/tmp/a b\"],\"position\":{\"x\":1}}); })();");
  // Text that is not UTF-8 still makes a script.
  std::string script = render_emit_event_script("e", nlohmann::json(std::string("\xff")));
  // The invalid byte 0xFF comes out as U+FFFD (EF BF BD in UTF-8) instead of making serialisation
  // throw.
  EXPECT_NE(script.find("\"\xef\xbf\xbd\""), std::string::npos);
}

TEST(BuiltinPageServices, AddScriptsAndServeNoCommand) {
  // Each built-in service adds exactly one top-frame-only page script and a route, and has no
  // setup, run_event or window_ready hook.
  for (Service service : {make_path_service(), make_event_service()}) {
    ASSERT_EQ(service.page_scripts.size(), 1u) << service.name;
    EXPECT_TRUE(service.page_scripts[0].top_frame_only);
    ASSERT_TRUE(service.route);
    EXPECT_FALSE(service.setup);
    EXPECT_FALSE(service.run_event);
    EXPECT_FALSE(service.window_ready);
  }
  EXPECT_EQ(make_path_service().name, "path");
  EXPECT_EQ(make_event_service().name, "event");
  EXPECT_NE(drag_region_script().find(protocol::kDragRegionAttribute), std::string_view::npos);
}

TEST(PageApiScripts, AreTheCoreApiThenTheWindowStateApi) {
  auto scripts = page_api_scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find(protocol::kGlobalApiObject), std::string_view::npos);
  // As with "__TEMPLATE_", no "__RAW_" marker may survive in the built core API script.
  EXPECT_EQ(scripts[0].find("__RAW_"), std::string_view::npos);
  EXPECT_NE(scripts[0].find("\"toggle_maximize\""), std::string_view::npos);
  EXPECT_NE(scripts[1].find("plugin:window-state|"), std::string_view::npos);
  EXPECT_NE(scripts[1].find("ALL: 63"), std::string_view::npos);
  // Made once: the views stay the same.
  EXPECT_EQ(page_api_scripts()[0].data(), scripts[0].data());
}

// The page side of the drag-and-drop events and the names the shell uses.
TEST(PageScripts, UseTheSharedNames) {
  auto api = page_api_scripts();
  for (std::string_view event :
       {protocol::kDragEnterEvent, protocol::kDragOverEvent, protocol::kDragDropEvent, protocol::kDragLeaveEvent})
    EXPECT_NE(api[0].find(event), std::string_view::npos) << event;
  // The ipc object must post through the handler named by protocol::kScriptMessageHandler, so
  // renaming the constant on the shell side alone fails here.
  EXPECT_NE(ipc_object_script().find("messageHandlers." + std::string(protocol::kScriptMessageHandler)),
            std::string_view::npos);
  // The bridge script refuses, before sending, the payloads the shell would.
  EXPECT_NE(render_invoke_script("k").find("const maxPayloadDepth = " + std::to_string(kMaxJsonDepth) + ";"),
            std::string::npos);
}

// The scripts' behaviour in a page, checked by running them under node with
// stand-ins for the web engine (tests/unit/page_scripts_harness.js).
class PageScriptsInNode : public ::testing::TestWithParam<const char*> {
 protected:
  static constexpr const char* kNode = "/usr/bin/node";
  // The key is also written to key.txt, so the harness can compare it against what the page
  // scripts expose.
  static constexpr const char* kKey = "Hello.World-01234567";

  void SetUp() override {
    // Without node the case is skipped and dir_ stays empty, which TearDown relies on.
    if (::access(kNode, X_OK) != 0) GTEST_SKIP() << "node is not installed";
    char pattern[] = "/tmp/tamble-page-scripts-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;

    std::string bridge = render_invoke_script(kKey);
    PageScriptInputs inputs;
    inputs.bridge_script = bridge;
    // An apostrophe, a backslash and double quotes test both quoting layers in a real JavaScript
    // engine rather than by text search.
    inputs.window_label = "it's \\ \"main\"";
    inputs.webview_label = "view";
    inputs.service_scripts = make_path_service().page_scripts;
    inputs.service_scripts.push_back(make_event_service().page_scripts[0]);
    inputs.service_scripts.push_back({drag_region_script(), true});
    inputs.page_api_scripts = page_api_scripts();
    std::vector<std::string> sources{std::string(ipc_object_script())};
    for (auto& script : assemble_page_scripts(inputs)) sources.push_back(script.source);
    // Ten sources: the ipc object script, then four fixed scripts, three service scripts (path,
    // event, drag region) and two API scripts from assembly.
    ASSERT_EQ(sources.size(), 10u);
    for (size_t i = 0; i < sources.size(); ++i) {
      char name[32];
      // The zero-padded names 01.js to 10.js sort in the same order as the list.
      std::snprintf(name, sizeof name, "%02zu.js", i + 1);
      write(name, sources[i]);
    }
    write("key.txt", kKey);
    // emit.js holds one drag-drop event script with a known payload, so the harness can check what
    // listeners receive.
    write("emit.js", render_emit_event_script(protocol::kDragDropEvent,
                                              {{"paths", {"/tmp/a b"}}, {"position", {{"x", 1}, {"y", 2}}}}));
  }

  void TearDown() override {
    // Each test gets its own directory from SetUp, so removing it here keeps runs from seeing each
    // other's files.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  // Runs the harness for one case; returns its exit status (-1 on time-out)
  // and leaves its output in `output`.
  int run_case(const std::string& name, std::string& output) {
    std::string harness = std::string(TAMBLE_UNIT_FIXTURES) + "/page_scripts_harness.js";
    std::string log = (dir_ / "output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout is opened truncated onto output.txt and stderr is then duplicated onto it, so both
    // streams land in one log in the order written.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string dir = dir_.string();
    char* argv[] = {const_cast<char*>(kNode), harness.data(), dir.data(), const_cast<char*>(name.c_str()), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, kNode, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // A spawn failure returns -2, apart from the -1 of a time-out; since neither is 0, the test
    // fails and prints whatever output there is.
    if (spawned != 0) return -2;
    const std::optional<int> status = testing_support::wait_for_exit(pid, std::chrono::seconds(20));
    if (!status) return -1;
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    output = text.str();
    // A harness killed by a signal also reports -1.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  std::filesystem::path dir_;
};

// The case name goes to the harness as its last argument, after the harness path and the
// directory.
TEST_P(PageScriptsInNode, Holds) {
  std::string output;
  EXPECT_EQ(run_case(GetParam(), output), 0) << output;
}

// Each name becomes its own test and gets a fresh SetUp, directory and node process.
INSTANTIATE_TEST_SUITE_P(Cases, PageScriptsInNode,
                         ::testing::Values("fixed_and_private", "labels", "scheme_request", "scheme_replies",
                                           "encoding", "fallback", "text_on_both_roads", "refused_before_sent",
                                           "fallback_hooks", "callback_exception", "registry", "file_source",
                                           "queue_before_transport", "events", "page_api", "window_state_alone",
                                           "drag_region"));

}  // namespace
}  // namespace tamble
