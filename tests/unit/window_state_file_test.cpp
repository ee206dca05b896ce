// The state file: its reader, its writer, its location and the replacing
// write.

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "src/window_state/window_state.h"

namespace tamble {
namespace {

namespace fs = std::filesystem;

// Sets or unsets an environment variable for one test and puts the old value
// back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "window-state-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The ten fields of one record, in file form, with `extra` spliced in.
std::string record(std::string_view fields =
                       R"("width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2,)"
                       R"( "maximized": false, "visible": true, "decorated": false, "fullscreen": false)") {
  return "{" + std::string(fields) + "}";
}

// --- Reader ---------------------------------------------------------------

TEST(StateFileReader, ReadsEveryFieldOfARecord) {
  auto parsed = parse_window_states(
      R"({"main": {"width": 4294967295, "height": 1, "x": -2147483648, "y": 2147483647,)"
      R"( "prev_x": -5, "prev_y": 0, "maximized": true, "visible": false, "decorated": false, "fullscreen": true}})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->size(), 1u);
  WindowSnapshot expected{4294967295u, 1, INT32_MIN, INT32_MAX, -5, 0, true, false, false, true};
  EXPECT_EQ(parsed->at("main"), expected);
}

TEST(StateFileReader, ArrayFormTakesTheFieldOrder) {
  auto parsed = parse_window_states(R"({"main": [900, 600, 3, 4, 5, 6, true, true, false, false]})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->at("main"), (WindowSnapshot{900, 600, 3, 4, 5, 6, true, true, false, false}));
}

TEST(StateFileReader, OtherKeysAreSkippedHoweverDeep) {
  auto parsed = parse_window_states(
      R"({"main": {"note": {"a": [1, {"b": null, "width": "x"}], "c": 1.5}, "width": 800, "height": 600,)"
      R"( "x": 10, "y": 20, "prev_x": 1, "prev_y": 2, "maximized": false, "visible": true,)"
      R"( "decorated": false, "fullscreen": false, "Width": "not ours", "list": [[[]]]}})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->at("main"), (WindowSnapshot{800, 600, 10, 20, 1, 2, false, true, false, false}));
}

TEST(StateFileReader, SkippedValuesMayBeAnyJsonAndNestedWithoutLimit) {
  const std::string skipped[] = {
      "null", "true", "false", "0", "-0", "12.5e-3", "1E+9", "-1.0", "\"\"", "\"a\\u00e9\\n\\/\\ud83d\\ude00\"",
      "\"\xf0\x9f\x98\x80\"", "[]", "{}", "[1, [2, {\"k\": [null]}], \"s\"]", "{\"a\": {\"b\": {}}, \"c\": []}",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& value : skipped) {
    std::string text = "{\"main\": " + record(R"("extra": )" + value +
                                            R"(, "width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,)"
                                            R"( "maximized": false, "visible": true, "decorated": false, "fullscreen": false)") +
                       "}";
    EXPECT_TRUE(parse_window_states(text).ok()) << value.substr(0, 40);
  }
}

TEST(StateFileReader, LaterOfTwoEqualLabelsWins) {
  auto parsed = parse_window_states(R"({"main": [1, 1, 1, 1, 1, 1, true, true, true, true],)"
                                    R"( "other": [2, 2, 2, 2, 2, 2, false, false, false, false],)"
                                    R"( "main": [3, 3, 3, 3, 3, 3, false, true, false, true]})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ(parsed->at("main"), (WindowSnapshot{3, 3, 3, 3, 3, 3, false, true, false, true}));
}

TEST(StateFileReader, AcceptsEmptyMapsWhiteSpaceAndAnyLabel) {
  for (std::string text : {std::string("{}"), std::string(" \t\r\n{ }\n"), "{\"\": " + record() + "}\n",
                           "{\"a\\\"b\\u00e9\\n\": " + record() + "}", "\r\n{\"main\":" + record() + "}\t \r\n"}) {
    EXPECT_TRUE(parse_window_states(text).ok()) << text;
  }
  EXPECT_EQ(parse_window_states("{\"a\\\"b\\u00e9\\n\": " + record() + "}")->count("a\"b\xc3\xa9\n"), 1u);
  EXPECT_EQ(parse_window_states("{\"\\ud83d\\ude00\\u0001\": " + record() + "}")->count("\xf0\x9f\x98\x80\x01"), 1u);
}

TEST(StateFileReader, RefusesEveryDepartureFromTheFormat) {
  const std::string ten = R"("width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2, )"
                          R"("maximized": false, "visible": true, "decorated": false)";
  auto with = [&](std::string_view fields) { return "{\"main\": {" + std::string(fields) + "}}"; };
  const std::string refused[] = {
      // Not a map of records.
      "", "   \n", "[]", "null", "5", "\"main\"", "true",
      R"({"main": 5})", R"({"main": "x"})", R"({"main": true})", R"({"main": null})",
      // Keys.
      with(ten),                                                   // fullscreen missing
      with(ten + R"(, "fullscreen": false, "maximized": true)"),   // a key twice
      with(ten + R"(, "Fullscreen": false)"),                      // case matters
      // Ranges and number forms.
      with(R"("width": -1, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      with(R"("width": 4294967296, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      with(R"("width": 800.0, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      with(R"("width": 8e2, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      with(R"("width": 8E2, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      with(R"("width": 99999999999999999999999, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      R"({"main": [800, 600, 1.5, 4, 5, 6, true, true, false, false]})",
      R"({"main": [800, 600, 2147483648, 4, 5, 6, true, true, false, false]})",
      R"({"main": [800, 600, -2147483649, 4, 5, 6, true, true, false, false]})",
      R"({"main": [800, 600, 1, 4, 5, -0.0, true, true, false, false]})",
      // Flags are booleans only.
      with(ten + R"(, "fullscreen": "false")"),
      with(ten + R"(, "fullscreen": 0)"),
      with(ten + R"(, "fullscreen": null)"),
      with(ten + R"(, "fullscreen": [false])"),
      with(ten + R"(, "fullscreen": {})"),
      // Array form.
      R"({"main": [800, 600, 3, 4, 5, 6, true, true, false]})",
      R"({"main": [800, 600, 3, 4, 5, 6, true, true, false, false, false]})",
      R"({"main": [800, 600, 3, 4, 5, 6, true, true, false, [false]]})",
      R"({"main": []})",
      // JSON itself.
      "{} x", "{}{}", "{},", "{\"main\": " + record() + ",}", "// note\n{}", "{} // note",
      "\xEF\xBB\xBF{}", "{\"\xff\": " + record() + "}", "{\"main\": " + record(),
      "{'main': " + record() + "}",
      // Strings: raw control characters, bad escapes, lone surrogates, bad UTF-8.
      "{\"a\tb\": " + record() + "}", "{\"\\x41\": " + record() + "}", "{\"\\u00g1\": " + record() + "}",
      "{\"\\ud83d\": " + record() + "}", "{\"\\ude00\": " + record() + "}", "{\"\\ud83d\\u0041\": " + record() + "}",
      "{\"\xc0\xaf\": " + record() + "}", "{\"\xed\xa0\x80\": " + record() + "}", "{\"\xf4\x90\x80\x80\": " + record() + "}",
      "{\"\xe2\x82\": " + record() + "}", "{\"unterminated: " + record() + "}",
      // A skipped value that is not JSON.
      with(ten + R"(, "fullscreen": false, "extra": tru)"), with(ten + R"(, "fullscreen": false, "extra": 01)"),
      with(ten + R"(, "fullscreen": false, "extra": 1.)"), with(ten + R"(, "fullscreen": false, "extra": .5)"),
      with(ten + R"(, "fullscreen": false, "extra": -)"), with(ten + R"(, "fullscreen": false, "extra": [1,])"),
      with(ten + R"(, "fullscreen": false, "extra": {"a" 1})"), with(ten + R"(, "fullscreen": false, "extra": [)"),
      with(ten + R"(, "fullscreen": false, "extra": NaN)"), with(ten + R"(, "fullscreen": false, "extra": +1)"),
      with(R"("width": 0800, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      with(R"("width": +800, )" + ten.substr(14) + R"(, "fullscreen": false)"),
  };
  // The cases above differ from this accepted file in one place each.
  ASSERT_TRUE(parse_window_states(with(ten + R"(, "fullscreen": false)")).ok());
  ASSERT_TRUE(parse_window_states(R"({"main": [800, 600, 3, 4, 5, 6, true, true, false, false]})").ok());
  for (const std::string& text : refused) EXPECT_FALSE(parse_window_states(text).ok()) << text;
}

// --- Writer ---------------------------------------------------------------

TEST(StateFileWriter, OneEntryIsFourteenLinesWithoutAFinalLineFeed) {
  WindowSnapshotMap entries{{"main", {1280, 820, -12, 40, 0, 7, false, true, false, false}}};
  EXPECT_EQ(format_window_states(entries),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1280,\n"
            "    \"height\": 820,\n"
            "    \"x\": -12,\n"
            "    \"y\": 40,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 7,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

TEST(StateFileWriter, EmptyCacheIsTwoBraces) { EXPECT_EQ(format_window_states({}), "{}"); }

TEST(StateFileWriter, EntriesAreSeparatedByACommaAndLineFeed) {
  auto entry = [](std::string_view label, int n) {
    std::string v = std::to_string(n);
    return "  \"" + std::string(label) + "\": {\n    \"width\": " + v + ",\n    \"height\": " + v +
           ",\n    \"x\": -" + v + ",\n    \"y\": " + v + ",\n    \"prev_x\": " + v + ",\n    \"prev_y\": " + v +
           ",\n    \"maximized\": true,\n    \"visible\": false,\n    \"decorated\": true,\n"
           "    \"fullscreen\": true\n  }";
  };
  WindowSnapshotMap entries{{"a", {1, 1, -1, 1, 1, 1, true, false, true, true}},
                            {"b", {2, 2, -2, 2, 2, 2, true, false, true, true}}};
  // The map's own order decides which comes first.
  std::string text = format_window_states(entries);
  std::string ab = "{\n" + entry("a", 1) + ",\n" + entry("b", 2) + "\n}";
  std::string ba = "{\n" + entry("b", 2) + ",\n" + entry("a", 1) + "\n}";
  EXPECT_TRUE(text == ab || text == ba) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
}

TEST(StateFileWriter, LabelEscapes) {
  WindowSnapshotMap entries{{"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", {}}};
  std::string text = format_window_states(entries);
  EXPECT_NE(text.find("  \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\": {\n"), std::string::npos) << text;
}

TEST(StateFileWriter, WhatIsWrittenReadsBackTheSame) {
  WindowSnapshotMap entries{
      {"main", {1280, 820, -12, 40, 0, 7, false, true, false, false}},
      {"extremes", {4294967295u, 0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, true, false, true, true}},
      {"odd \"label\"\n\x02", {}},
  };
  auto parsed = parse_window_states(format_window_states(entries));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, entries);
}

// --- Location -------------------------------------------------------------

TEST(StateFileLocation, ConfigHomeOnlyWhenSetNonEmptyAndAbsolute) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/etc/cfg");
    EXPECT_EQ(user_config_dir(), "/etc/cfg");
    EXPECT_EQ(window_state_path(".window-state.json"),
              "/etc/cfg/com.pellmarrow.social.desktop/.window-state.json");
  }
  for (const char* ignored : {"relative/cfg", "", "~/cfg"}) {
    ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(user_config_dir(), "/home/someone/.config") << ignored;
  }
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(window_state_path(".window-state.json"),
            "/home/someone/.config/com.pellmarrow.social.desktop/.window-state.json");
}

TEST(StateFileLocation, HomeIsUsedAsItStands) {
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", "relative-home");
  EXPECT_EQ(user_config_dir(), "relative-home/.config");
}

TEST(StateFileLocation, WithoutHomeThePasswordEntryOfTheRealUser) {
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  std::string expected = (fs::path(entry->pw_dir) / ".config").string();
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset_home("HOME", home);
    EXPECT_EQ(user_config_dir(), expected);
  }
}

// --- Load -----------------------------------------------------------------

class StateFileOnDisk : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.path().c_str()};
  fs::path state_dir = dir.path() / "com.pellmarrow.social.desktop";
  fs::path state_file = state_dir / ".window-state.json";
};

TEST_F(StateFileOnDisk, MissingFileOrDirectoryInItsPlaceIsAnError) {
  EXPECT_FALSE(load_window_states(".window-state.json").ok());
  fs::create_directories(state_file);
  EXPECT_FALSE(load_window_states(".window-state.json").ok());
}

TEST_F(StateFileOnDisk, LoadsAFileLongerThanTheReadBuffer) {
  WindowSnapshotMap entries;
  for (int i = 0; i < 200; ++i)
    entries["window-" + std::to_string(i)] = {static_cast<uint32_t>(i), 2, -i, i, 0, 0, i % 2 == 0, true, false, false};
  std::string text = format_window_states(entries);
  ASSERT_GT(text.size(), 3 * 8192u);
  write_file(state_file, text);
  auto loaded = load_window_states(".window-state.json");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, entries);
}

TEST_F(StateFileOnDisk, EmptyMapLoads) {
  write_file(state_file, "{}");
  auto loaded = load_window_states(".window-state.json");
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->empty());
}

// --- Replacing write ------------------------------------------------------

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StateFileOnDisk, CreatesTheDirectoryWithParentsAndTheFileAsTheUmaskAllows) {
  ScopedUmask mask(027);
  fs::path nested = dir.path() / "a" / "b" / "com.pellmarrow.social.desktop" / ".window-state.json";
  ASSERT_TRUE(write_state_file(nested.string(), "{}").ok());
  EXPECT_EQ(read_file(nested), "{}");
  struct stat st;
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat((dir.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat(nested.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(StateFileOnDisk, ReplacesTheOldFileAndLeavesNoTemporaryFile) {
  write_file(state_file, "old text that is longer than the new one");
  ASSERT_TRUE(write_state_file(state_file.string(), "{}").ok());
  EXPECT_EQ(read_file(state_file), "{}");
  EXPECT_EQ(names_in(state_dir), std::vector<std::string>{".window-state.json"});
}

TEST_F(StateFileOnDisk, PlainFileWhereTheDirectoryShouldBeFails) {
  write_file(state_dir, "in the way");
  EXPECT_FALSE(write_state_file(state_file.string(), "{}").ok());
  EXPECT_EQ(read_file(state_dir), "in the way");
}

TEST_F(StateFileOnDisk, FailedWriteLeavesTheOldFileWhole) {
  // A file-size limit makes the write of the new text fail part-way.
  const std::string old_text = format_window_states({{"main", {800, 600, 1, 2, 3, 4, false, true, false, false}}});
  write_file(state_file, old_text);
  std::string new_text(4096, ' ');
  new_text.front() = '{';
  new_text.back() = '}';

  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_state_file(state_file.string(), new_text);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written.ok());
  EXPECT_EQ(read_file(state_file), old_text);
  EXPECT_EQ(names_in(state_dir), std::vector<std::string>{".window-state.json"});
}

}  // namespace
}  // namespace tamble
