#include "manifest/access_control.h"

#include <gtest/gtest.h>

#include "manifest/manifest.h"

namespace tamble {
namespace {

Url url(std::string_view text) {
  Result<Url> parsed = Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Url{};
}

class AccessControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<AccessControlTables> built = build_access_control_tables(url(kFrontEndLocation));
    ASSERT_TRUE(built.ok()) << built.error().message;
    tables_ = new AccessControlTables(std::move(built).value());
  }
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }
  static const AccessControlTables& tables() { return *tables_; }
  static AccessControlTables* tables_;
};
AccessControlTables* AccessControlTest::tables_ = nullptr;

TEST_F(AccessControlTest, HoldsTheSixWindowCommandsWithThreeEntriesEach) {
  const std::vector<std::string> expected = {
      "plugin:window|close",    "plugin:window|hide",           "plugin:window|is_maximized",
      "plugin:window|minimize", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
  };
  std::vector<std::string> keys;
  for (const auto& [command, entries] : tables().allowed_commands) {
    keys.push_back(command);
    ASSERT_EQ(entries.size(), 3u) << command;
    const char* patterns[] = {"", "https://www.pellmarrow.com", "https://pellmarrow.com"};
    for (size_t i = 0; i < 3; ++i) {
      const AccessEntry& entry = entries[i];
      EXPECT_EQ(entry.origin.kind, i == 0 ? OriginRule::Kind::kLocal : OriginRule::Kind::kRemote);
      EXPECT_EQ(entry.origin.pattern_text, patterns[i]);
      EXPECT_EQ(entry.origin.pattern != nullptr, i != 0);
      ASSERT_EQ(entry.window_globs.size(), 1u);
      EXPECT_EQ(entry.window_globs[0].text, "main");
      EXPECT_TRUE(entry.webview_globs.empty());
      EXPECT_FALSE(entry.scope_id);
    }
    // Every command shares one compiled pattern per origin.
    EXPECT_EQ(entries[1].origin.pattern, tables().allowed_commands.begin()->second[1].origin.pattern);
  }
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(tables().denied_commands.empty());
  EXPECT_TRUE(tables().scopes.empty());
  EXPECT_FALSE(tables().app_command_check);
  EXPECT_EQ(tables().permission_manifests.size(), 11u);
}

TEST_F(AccessControlTest, LooksCommandsUpByOriginAndLabels) {
  const CommandOrigin local = CommandOrigin::local();
  struct Case {
    const char* what;
    std::string command;
    std::optional<std::string> remote_url;  // nullopt: local
    const char* window;
    const char* webview;
    std::optional<size_t> admitting_entry;  // nullopt: refused
  };
  const Case cases[] = {
      {"local page of main", "plugin:window|close", std::nullopt, "main", "main", 0},
      {"bare domain, path query fragment", "plugin:window|close", "https://pellmarrow.com/a/b?c=d#e", "main", "main",
       2},
      {"bare domain with explicit 443", "plugin:window|hide", "https://pellmarrow.com:443/", "main", "main", 2},
      {"bare domain, other port", "plugin:window|close", "https://pellmarrow.com:8443/", "main", "main", std::nullopt},
      {"bare domain over http", "plugin:window|close", "http://pellmarrow.com/", "main", "main", std::nullopt},
      {"other sub-domain", "plugin:window|close", "https://app.pellmarrow.com/", "main", "main", std::nullopt},
      {"credentials", "plugin:window|minimize", "https://user:pass@pellmarrow.com/", "main", "main", 2},
      {"upper-case host", "plugin:window|minimize", "https://PELLMARROW.COM/", "main", "main", 2},
      {"www host as a remote origin", "plugin:window|close", "https://www.pellmarrow.com/x", "main", "main", 1},
      {"www host, other port", "plugin:window|close", "https://www.pellmarrow.com:8443/", "main", "main", std::nullopt},
      {"foreign site", "plugin:window|close", "https://evil.example/", "main", "main", std::nullopt},
      {"web view main in another window", "plugin:window|close", std::nullopt, "other", "main", std::nullopt},
      {"other web view in window main", "plugin:window|close", std::nullopt, "main", "side", 0},
      {"window label in other case", "plugin:window|close", std::nullopt, "Main", "main", std::nullopt},
      {"window label with a further character", "plugin:window|close", std::nullopt, "main2", "main", std::nullopt},
      {"window label prefix", "plugin:window|close", std::nullopt, "mai", "main", std::nullopt},
      {"another window command", "plugin:window|internal_toggle_maximize", std::nullopt, "main", "main", std::nullopt},
      {"command in other case", "plugin:window|Close", std::nullopt, "main", "main", std::nullopt},
      {"command with trailing blank", "plugin:window|close ", std::nullopt, "main", "main", std::nullopt},
      {"command with extra piece", "plugin:window|close|extra", std::nullopt, "main", "main", std::nullopt},
      {"namespace only", "plugin:window", std::nullopt, "main", "main", std::nullopt},
      {"empty command", "", std::nullopt, "main", "main", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandOrigin origin = c.remote_url ? CommandOrigin::remote(url(*c.remote_url)) : local;
    std::optional<std::vector<const AccessEntry*>> found =
        find_allowed_entries(tables(), c.command, c.window, c.webview, origin);
    EXPECT_EQ(has_allowed_entry(tables(), c.command, c.window, c.webview, origin), found.has_value());
    if (!c.admitting_entry) {
      EXPECT_FALSE(found);
      continue;
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    const AccessEntry& expected = tables().allowed_commands.at(c.command)[*c.admitting_entry];
    EXPECT_EQ(found->front(), &expected);
  }
}

TEST_F(AccessControlTest, OriginRuleAlone) {
  const auto& entries = tables().allowed_commands.at("plugin:window|close");
  const CommandOrigin local = CommandOrigin::local();
  const CommandOrigin bare = CommandOrigin::remote(url("https://pellmarrow.com/"));
  // A local rule never admits a remote origin, and a local origin never
  // reaches a URL pattern, even one that would match its (empty) URL.
  EXPECT_TRUE(origin_rule_admits(entries[0].origin, local));
  EXPECT_FALSE(origin_rule_admits(entries[0].origin, bare));
  EXPECT_FALSE(origin_rule_admits(entries[2].origin, local));
  EXPECT_TRUE(origin_rule_admits(entries[2].origin, bare));
  CommandOrigin local_with_url = CommandOrigin::local();
  local_with_url.url = url("https://pellmarrow.com/");
  EXPECT_FALSE(origin_rule_admits(entries[2].origin, local_with_url));
  // A remote rule without a compiled pattern admits nothing.
  OriginRule broken{.kind = OriginRule::Kind::kRemote, .pattern_text = "https://pellmarrow.com"};
  EXPECT_FALSE(origin_rule_admits(broken, bare));
}

TEST_F(AccessControlTest, EmptyGlobListsAdmitNothing) {
  AccessEntry entry;
  entry.origin = OriginRule::local();
  EXPECT_FALSE(entry_matches(entry, CommandOrigin::local(), "main", "main"));
  Result<LabelGlob> main = compile_glob("main");
  ASSERT_TRUE(main.ok());
  entry.webview_globs = {main.value()};
  EXPECT_TRUE(entry_matches(entry, CommandOrigin::local(), "other", "main"));
  EXPECT_FALSE(entry_matches(entry, CommandOrigin::local(), "main", "other"));
}

TEST_F(AccessControlTest, InsertAllowedCommandReturnsThePreviousList) {
  CommandTable commands;
  AccessEntry one;
  one.scope_id = 1;
  AccessEntry two;
  two.scope_id = 2;
  EXPECT_FALSE(insert_allowed_command(commands, "c", {one}));
  std::optional<std::vector<AccessEntry>> previous = insert_allowed_command(commands, "c", {two, two});
  ASSERT_TRUE(previous);
  ASSERT_EQ(previous->size(), 1u);
  EXPECT_EQ(previous->front().scope_id, 1u);
  EXPECT_EQ(commands.at("c").size(), 2u);
}

TEST(AccessControlOrder, KeysCompareByteWise) {
  CommandTable commands;
  for (const char* key : {"b", "a-b", "a", "ab", "a_b", "\xC3\xA9", "B"})
    (void)insert_allowed_command(commands, key, {});
  std::vector<std::string> keys;
  keys.reserve(commands.size());
  for (const auto& [key, _] : commands) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "a-b", "a_b", "ab", "b", "\xC3\xA9"}));
}

TEST(AccessControlTables, AreMovableAndCopyable) {
  static_assert(std::is_nothrow_move_constructible_v<AccessControlTables>);
  static_assert(std::is_copy_constructible_v<AccessControlTables>);
  Result<AccessControlTables> built = build_access_control_tables(url(kFrontEndLocation));
  ASSERT_TRUE(built.ok());
  AccessControlTables copy = built.value();
  AccessControlTables moved = std::move(built).value();
  EXPECT_EQ(copy.allowed_commands.size(), moved.allowed_commands.size());
  EXPECT_TRUE(find_allowed_entries(copy, "plugin:window|close", "main", "main",
                                   CommandOrigin::remote(url("https://pellmarrow.com/"))));
}

}  // namespace
}  // namespace tamble
