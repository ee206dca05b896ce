// The state file: its reader, its writer, its location and the replacing
// write.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "src/base/user_dirs.h"
#include "src/window_state/window_state.h"

namespace tamble {
namespace {

namespace fs = std::filesystem;

// The configuration directory the state file's location starts from.
std::optional<std::string> user_config_dir() { return config_home(DirectoryEnvironment::from_process()); }

// Sets or unsets an environment variable for one test and puts the old value
// back afterwards.
class ScopedEnv {
 public:
  // A null value unsets the variable for the scope; any other value, even an empty string, sets
  // it. The location tests rely on this to tell an empty HOME from one that is not set at all.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string at once, because a later setenv or unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back exactly the earlier state: the saved text if there was one, otherwise no variable.
  // When two instances share a name, they must be destroyed in the reverse order of their
  // creation, and scoped locals and class members always are.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the trailing six X characters in place, so the pattern has to live in a
    // mutable string whose buffer is passed.
    std::string pattern = (fs::temp_directory_path() / "window-state-test-XXXXXX").string();
    // On success mkdtemp returns that same buffer, now holding the unique name of a directory that
    // it created.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error_code overload of remove_all reports a failure instead of throwing, and a
    // destructor must not throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads in binary mode so that the bytes come back unchanged, which lets the tests compare the
// written text exactly, line feeds included.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Missing parent directories are created first. The unnamed stream is flushed and closed at the
// end of the statement, so the file is complete when the function returns.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the permission bits together with the setuid, setgid and sticky bits, and gives 0 when
// stat fails. stat follows symbolic links, so for a link this reports its target's mode.
mode_t mode_of(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Tells a file that was rewritten in place (same inode) from one that was replaced by a new file
// (new inode); 0 means stat failed.
ino_t inode_of(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Runs `work` on a thread of its own and waits a few seconds for it, so that
// an open that blocks on a FIFO fails the test instead of hanging it. A FIFO
// at `fifo` that still holds the work up is then opened from the other end
// and closed, which lets the work finish. Returns the work's outcome, or none
// when it missed the deadline.
std::optional<bool> finishes_in_time(const std::function<bool()>& work, const fs::path& fifo) {
  // The promise is set on the worker thread and read here, so the outcome crosses threads without
  // a shared flag.
  std::promise<bool> outcome;
  std::future<bool> done = outcome.get_future();
  // The lambda captures by reference. That stays valid because the thread is always joined before
  // this function returns.
  std::thread worker([&] { outcome.set_value(work()); });
  // Only an outcome that is ready within five seconds counts as finishing in time.
  bool in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  int writer = -1;
  int reader = -1;
  // Both opens below use O_NONBLOCK, so this thread never waits itself. On a FIFO, opening for
  // writing succeeds only if some read end is open, and opening for reading always succeeds.
  if (!in_time) {
    // A waiting reader sees the end of the file once this writer closes; a
    // waiting writer gets a reader that stays open until it has finished.
    writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Closing the writer at once gives a reader that was blocked an end of file.
    if (writer >= 0) ::close(writer);
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  }
  // Joining can only return once the work has finished, so the released work is waited for here.
  worker.join();
  // The read end stays open until after the join, so a writer that it released still has a reader
  // while it finishes.
  if (reader >= 0) ::close(reader);
  bool result = done.get();
  // A late outcome is still collected above, but it is reported as none so that the caller fails
  // on the wait itself.
  if (!in_time) return std::nullopt;
  return result;
}

// The ten fields of one record, in file form, with `extra` spliced in.
std::string record(std::string_view fields =
                       R"("width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2,)"
                       R"( "maximized": false, "visible": true, "decorated": false, "fullscreen": false)") {
  // Only the braces are added here. A caller that passes its own list has to include all ten
  // fields itself, as the skipped-values test does.
  return "{" + std::string(fields) + "}";
}

// --- Reader ---------------------------------------------------------------

TEST(StateFileReader, ReadsEveryFieldOfARecord) {
  // Uses the outer ends of each type's range: a width of 2^32-1 (4294967295), x at INT32_MIN and y
  // at INT32_MAX. The reader must store every one of them without narrowing or overflow.
  auto parsed = parse_window_states(
      R"({"main": {"width": 4294967295, "height": 1, "x": -2147483648, "y": 2147483647,)"
      R"( "prev_x": -5, "prev_y": 0, "maximized": true, "visible": false, "decorated": false, "fullscreen": true}})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->size(), 1u);
  // The aggregate follows the order of the record: width, height, x, y, prev_x, prev_y, maximized,
  // visible, decorated, fullscreen.
  WindowSnapshot expected{4294967295u, 1, INT32_MIN, INT32_MAX, -5, 0, true, false, false, true};
  EXPECT_EQ(parsed->at("main"), expected);
}

TEST(StateFileReader, ArrayFormTakesTheFieldOrder) {
  // An array of exactly ten values is read by position in that same order. For example, index 2
  // (the 3) becomes x and index 6 (true) becomes maximized.
  auto parsed = parse_window_states(R"({"main": [900, 600, 3, 4, 5, 6, true, true, false, false]})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->at("main"), (WindowSnapshot{900, 600, 3, 4, 5, 6, true, true, false, false}));
}

TEST(StateFileReader, OtherKeysAreSkippedHoweverDeep) {
  // The unknown keys include a nested object with its own "width" and a differently cased "Width".
  // Both are skipped whole, so only exact names at the record's own level count.
  auto parsed = parse_window_states(
      R"({"main": {"note": {"a": [1, {"b": null, "width": "x"}], "c": 1.5}, "width": 800, "height": 600,)"
      R"( "x": 10, "y": 20, "prev_x": 1, "prev_y": 2, "maximized": false, "visible": true,)"
      R"( "decorated": false, "fullscreen": false, "Width": "not ours", "list": [[[]]]}})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->at("main"), (WindowSnapshot{800, 600, 10, 20, 1, 2, false, true, false, false}));
}

TEST(StateFileReader, SkippedValuesMayBeAnyJsonAndNestedWithoutLimit) {
  // Every kind of JSON value appears once as the skipped value, including escaped and raw UTF-8
  // strings. The last one nests arrays 100000 deep, so skipping may impose no depth limit.
  const std::string skipped[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "12.5e-3",
      "1E+9",
      "-1.0",
      "\"\"",
      "\"a\\u00e9\\n\\/\\ud83d\\ude00\"",
      "\"\xf0\x9f\x98\x80\"",
      "[]",
      "{}",
      "[1, [2, {\"k\": [null]}], \"s\"]",
      "{\"a\": {\"b\": {}}, \"c\": []}",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& value : skipped) {
    // The extra key comes first, so the reader has to skip it before it has seen any of the ten
    // known fields.
    std::string text = "{\"main\": " +
                       record(R"("extra": )" + value +
                              R"(, "width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,)"
                              R"( "maximized": false, "visible": true, "decorated": false, "fullscreen": false)") +
                       "}";
    // Only the first 40 characters go into the failure message, which keeps the 200000-character
    // case readable.
    EXPECT_TRUE(parse_window_states(text).ok()) << value.substr(0, 40);
  }
}

TEST(StateFileReader, LaterOfTwoEqualLabelsWins) {
  // A label may repeat in the top-level map, while a repeated key inside a record is refused. Here
  // "main" appears twice and its second record replaces the first, which leaves two entries.
  auto parsed = parse_window_states(R"({"main": [1, 1, 1, 1, 1, 1, true, true, true, true],)"
                                    R"( "other": [2, 2, 2, 2, 2, 2, false, false, false, false],)"
                                    R"( "main": [3, 3, 3, 3, 3, 3, false, true, false, true]})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ(parsed->at("main"), (WindowSnapshot{3, 3, 3, 3, 3, 3, false, true, false, true}));
}

TEST(StateFileReader, AcceptsEmptyMapsWhiteSpaceAndAnyLabel) {
  // Covers an empty map with and without surrounding white space, an empty label, a label full of
  // escapes, and CR LF and tabs around a record.
  for (const std::string& text :
       {std::string("{}"), std::string(" \t\r\n{ }\n"), "{\"\": " + record() + "}\n",
        "{\"a\\\"b\\u00e9\\n\": " + record() + "}", "\r\n{\"main\":" + record() + "}\t \r\n"}) {
    EXPECT_TRUE(parse_window_states(text).ok()) << text;
  }
  EXPECT_EQ(parse_window_states("{\"a\\\"b\\u00e9\\n\": " + record() + "}")->count("a\"b\xc3\xa9\n"), 1u);
  EXPECT_EQ(parse_window_states("{\"\\ud83d\\ude00\\u0001\": " + record() + "}")->count("\xf0\x9f\x98\x80\x01"), 1u);
}

TEST(StateFileReader, RefusesEveryDepartureFromTheFormat) {
  // Holds nine of the ten fields and has no trailing comma, so each case adds the tenth field or
  // something else. Its first 14 characters are `"width": 800, ` (width, colon, space, value,
  // comma, space), so ten.substr(14) lets a case put in a different width.
  const std::string ten = R"("width": 800, "height": 600, "x": 10, "y": 20, "prev_x": 1, "prev_y": 2, )"
                          R"("maximized": false, "visible": true, "decorated": false)";
  // Wraps a field list as the only record, under the label main.
  auto with = [&](std::string_view fields) { return "{\"main\": {" + std::string(fields) + "}}"; };
  // Each text below must make the whole parse fail; keeping part of the map is not enough.
  const std::string refused[] = {
      // Not a map of records.
      "",
      "   \n",
      "[]",
      "null",
      "5",
      "\"main\"",
      "true",
      R"({"main": 5})",
      R"({"main": "x"})",
      R"({"main": true})",
      R"({"main": null})",
      // Keys.
      with(ten),                                                  // fullscreen missing
      with(ten + R"(, "fullscreen": false, "maximized": true)"),  // a key twice
      with(ten + R"(, "Fullscreen": false)"),                     // case matters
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
      "{} x",
      "{}{}",
      "{},",
      "{\"main\": " + record() + ",}",
      "// note\n{}",
      "{} // note",
      "\xEF\xBB\xBF{}",
      "{\"\xff\": " + record() + "}",
      "{\"main\": " + record(),
      "{'main': " + record() + "}",
      // Strings: raw control characters, bad escapes, lone surrogates, bad UTF-8.
      "{\"a\tb\": " + record() + "}",
      "{\"\\x41\": " + record() + "}",
      "{\"\\u00g1\": " + record() + "}",
      "{\"\\ud83d\": " + record() + "}",
      "{\"\\ude00\": " + record() + "}",
      "{\"\\ud83d\\u0041\": " + record() + "}",
      "{\"\xc0\xaf\": " + record() + "}",
      "{\"\xed\xa0\x80\": " + record() + "}",
      "{\"\xf4\x90\x80\x80\": " + record() + "}",
      "{\"\xe2\x82\": " + record() + "}",
      "{\"unterminated: " + record() + "}",
      // A skipped value that is not JSON.
      with(ten + R"(, "fullscreen": false, "extra": tru)"),
      with(ten + R"(, "fullscreen": false, "extra": 01)"),
      with(ten + R"(, "fullscreen": false, "extra": 1.)"),
      with(ten + R"(, "fullscreen": false, "extra": .5)"),
      with(ten + R"(, "fullscreen": false, "extra": -)"),
      with(ten + R"(, "fullscreen": false, "extra": [1,])"),
      with(ten + R"(, "fullscreen": false, "extra": {"a" 1})"),
      with(ten + R"(, "fullscreen": false, "extra": [)"),
      with(ten + R"(, "fullscreen": false, "extra": NaN)"),
      with(ten + R"(, "fullscreen": false, "extra": +1)"),
      with(R"("width": 0800, )" + ten.substr(14) + R"(, "fullscreen": false)"),
      with(R"("width": +800, )" + ten.substr(14) + R"(, "fullscreen": false)"),
  };
  // The cases above differ from this accepted file in one place each.
  ASSERT_TRUE(parse_window_states(with(ten + R"(, "fullscreen": false)")).ok());
  // The same baseline check for the array form that the array cases below start from.
  ASSERT_TRUE(parse_window_states(R"({"main": [800, 600, 3, 4, 5, 6, true, true, false, false]})").ok());
  // The text is printed with each failure, so the failing case can be found among the dozens here.
  for (const std::string& text : refused) EXPECT_FALSE(parse_window_states(text).ok()) << text;
}

// --- Writer ---------------------------------------------------------------

TEST(StateFileWriter, OneEntryIsFourteenLinesWithoutAFinalLineFeed) {
  WindowSnapshotMap entries{{"main", {1280, 820, -12, 40, 0, 7, false, true, false, false}}};
  // Two spaces of indent per level, one field per line in the fixed order, and no line feed after
  // the closing brace: 1 + 1 + 10 + 1 + 1 = 14 lines.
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

// An empty map is written compactly, without the line feeds of the non-empty form.
TEST(StateFileWriter, EmptyCacheIsTwoBraces) { EXPECT_EQ(format_window_states({}), "{}"); }

TEST(StateFileWriter, EntriesAreSeparatedByACommaAndLineFeed) {
  // Builds one entry's text for the value n, with x written as -n to match the records below. The
  // closing brace is left without a line feed, because the separator depends on whether the entry
  // is last.
  auto entry = [](std::string_view label, int n) {
    std::string v = std::to_string(n);
    return "  \"" + std::string(label) + "\": {\n    \"width\": " + v + ",\n    \"height\": " + v + ",\n    \"x\": -" +
           v + ",\n    \"y\": " + v + ",\n    \"prev_x\": " + v + ",\n    \"prev_y\": " + v +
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
  // Each entry has 12 line feeds: its label line, ten field lines, and then either ",\n" or the
  // "\n" before the final brace. With the opening line this gives 1 + 12 + 12 = 25.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
}

TEST(StateFileWriter, LabelEscapes) {
  // The label holds a quote, a backslash, a slash, the five control characters that have short
  // escapes, two other control characters, DEL and a two-byte UTF-8 character.
  WindowSnapshotMap entries{{"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", {}}};
  std::string text = format_window_states(entries);
  EXPECT_NE(text.find("  \"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\": {\n"), std::string::npos) << text;
}

TEST(StateFileWriter, WhatIsWrittenReadsBackTheSame) {
  // Ordinary values, the extremes of each type, and a default record under a label that needs
  // escapes, so every path of the writer is checked against the reader.
  WindowSnapshotMap entries{
      {"main", {1280, 820, -12, 40, 0, 7, false, true, false, false}},
      {"extremes", {4294967295u, 0, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, true, false, true, true}},
      {"odd \"label\"\n\x02", {}},
  };
  auto parsed = parse_window_states(format_window_states(entries));
  ASSERT_TRUE(parsed.ok());
  // Comparing the whole maps checks that both the labels and the values survive the round trip.
  EXPECT_EQ(*parsed, entries);
}

// --- Location -------------------------------------------------------------

TEST(StateFileLocation, ConfigHomeOnlyWhenSetNonEmptyAndAbsolute) {
  // HOME is fixed, so the fallback path below is the same on every machine.
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/etc/cfg");
    EXPECT_EQ(user_config_dir(), "/etc/cfg");
    // An absolute XDG_CONFIG_HOME is used as given, and the state file sits one application
    // directory below it.
    EXPECT_EQ(window_state_path(".window-state.json"), "/etc/cfg/com.pellmarrow.social.desktop/.window-state.json");
  }
  // A relative value, an empty one, and one that starts with a tilde (which is not expanded) are
  // all ignored in favour of HOME/.config.
  for (const char* ignored : {"relative/cfg", "", "~/cfg"}) {
    ScopedEnv config("XDG_CONFIG_HOME", ignored);
    EXPECT_EQ(user_config_dir(), "/home/someone/.config") << ignored;
  }
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  // With the variable unset, the same HOME fallback gives the full state file path.
  EXPECT_EQ(window_state_path(".window-state.json"),
            "/home/someone/.config/com.pellmarrow.social.desktop/.window-state.json");
}

TEST(StateFileLocation, HomeIsUsedAsItStands) {
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  // HOME is not checked for being absolute, unlike XDG_CONFIG_HOME, so a relative HOME gives a
  // relative result.
  ScopedEnv home("HOME", "relative-home");
  EXPECT_EQ(user_config_dir(), "relative-home/.config");
}

TEST(StateFileLocation, WithoutHomeThePasswordEntryOfTheRealUser) {
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  // getuid gives the real user id, whose password entry provides the home directory the result is
  // expected to use.
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  std::string expected = (fs::path(entry->pw_dir) / ".config").string();
  // An unset HOME and an empty HOME both fall back to the password entry.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset_home("HOME", home);
    EXPECT_EQ(user_config_dir(), expected);
  }
}

// --- Load -----------------------------------------------------------------

class StateFileOnDisk : public ::testing::Test {
 protected:
  // Members are set up in declaration order, so the directory exists before XDG_CONFIG_HOME points
  // at it. In reverse order, the variable is restored before the directory is removed.
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir.path().c_str()};
  // The application directory that window_state_path puts under the configuration home. Tests
  // create it themselves when they need it.
  fs::path state_dir = dir.path() / "com.pellmarrow.social.desktop";
  fs::path state_file = state_dir / ".window-state.json";
};

// A missing file and a directory at the file's path both make the load fail, rather than giving an
// empty map.
TEST_F(StateFileOnDisk, MissingFileOrDirectoryInItsPlaceIsAnError) {
  EXPECT_FALSE(load_window_states(".window-state.json").ok());
  fs::create_directories(state_file);
  EXPECT_FALSE(load_window_states(".window-state.json").ok());
}

// The assert below makes sure the text spans more than three 8192-byte pieces, so a load cannot
// read it in one piece of that size.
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

// The smallest valid file loads as an empty map, not as an error.
TEST_F(StateFileOnDisk, EmptyMapLoads) {
  write_file(state_file, "{}");
  auto loaded = load_window_states(".window-state.json");
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->empty());
}

// --- Replacing write ------------------------------------------------------

class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back. The mask applies to the whole
  // process, so it affects every file the code under test creates in the meantime.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Directory iteration order is unspecified, so the names are sorted to allow comparison with a
// sorted list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(StateFileOnDisk, CreatesTheDirectoryWithParentsAndTheFileAsTheUmaskAllows) {
  // Mask 027 turns a file created with 0666 into 0640 and a directory created with 0777 into 0750,
  // which are exactly the modes checked below.
  ScopedUmask mask(027);
  // Two missing levels above the application directory, all of which the save has to create.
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
  // The old text is longer than the new one, so a write that did not truncate would leave its tail
  // behind.
  write_file(state_file, "old text that is longer than the new one");
  ASSERT_TRUE(write_state_file(state_file.string(), "{}").ok());
  EXPECT_EQ(read_file(state_file), "{}");
  // Only the state file remains, so no temporary file from the replacing write is left in the
  // directory.
  EXPECT_EQ(names_in(state_dir), std::vector<std::string>{".window-state.json"});
}

TEST_F(StateFileOnDisk, PlainFileWhereTheDirectoryShouldBeFails) {
  // A regular file sits where the directory should be. The save must fail and leave that file's
  // text untouched.
  write_file(state_dir, "in the way");
  EXPECT_FALSE(write_state_file(state_file.string(), "{}").ok());
  EXPECT_EQ(read_file(state_dir), "in the way");
}

TEST_F(StateFileOnDisk, FailedWriteLeavesTheOldFileWhole) {
  // A file-size limit makes the write of the new text fail part-way.
  const std::string old_text = format_window_states({{"main", {800, 600, 1, 2, 3, 4, false, true, false, false}}});
  write_file(state_file, old_text);
  // 4096 bytes that form a valid empty map, far above the 1024-byte limit set below.
  std::string new_text(4096, ' ');
  new_text.front() = '{';
  new_text.back() = '}';

  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ is ignored, so going over the limit makes the write return an error instead of killing
  // the test process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, which lets the process raise it back afterwards.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_state_file(state_file.string(), new_text);
  // The limit and the handler are restored right after the call, so only the save runs under them.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(written.ok());
  // The old file is whole, and no partly written temporary file remains beside it.
  EXPECT_EQ(read_file(state_file), old_text);
  EXPECT_EQ(names_in(state_dir), std::vector<std::string>{".window-state.json"});
}

// --- Special files, modes, leftovers, links and the in-place write --------

// Makes a FIFO, a socket or a directory at `path`.
enum class Special { kFifo, kSocket, kDirectory };

// Creates the parents first. An ASSERT inside a void helper ends only this helper, not the calling
// test, so a failed creation also shows up in the caller's later checks.
void make_special(const fs::path& path, Special kind) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Special::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
      return;
    case Special::kSocket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // sun_path is a fixed-size array, and the strict less-than leaves room for the terminating
      // null that strcpy writes.
      ASSERT_LT(path.string().size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, path.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      // bind creates the socket file on disk. The file stays after the descriptor is closed, and
      // the file is all these tests need.
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
      ::close(fd);
      return;
    }
    case Special::kDirectory:
      fs::create_directories(path);
      return;
  }
}

TEST_F(StateFileOnDisk, SpecialFileAtThePathIsAnErrorAtOnceAndTheSaveReplacesIt) {
  // Link targets are placed outside the state directory, so it can be checked that the save leaves
  // them alone.
  const fs::path elsewhere = dir.path() / "special";
  struct Case {
    const char* name;
    Special kind;
    bool through_link;  // the state file is a link to the special file
  };
  // Each special kind placed directly at the path, plus a link to a FIFO and a link to a
  // directory.
  for (const Case& c : {Case{"fifo", Special::kFifo, false}, Case{"socket", Special::kSocket, false},
                        Case{"directory", Special::kDirectory, false}, Case{"link to a fifo", Special::kFifo, true},
                        Case{"link to a directory", Special::kDirectory, true}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh state directory and from nothing at the link target's place.
    fs::remove_all(state_dir);
    fs::remove_all(elsewhere);
    fs::create_directories(state_dir);
    const fs::path special = c.through_link ? elsewhere : state_file;
    make_special(special, c.kind);
    if (c.through_link) fs::create_symlink(special, state_file);

    // The load must fail and do so in time. Opening a FIFO for reading without O_NONBLOCK blocks
    // until a writer appears.
    auto loaded = finishes_in_time([] { return load_window_states(".window-state.json").ok(); }, special);
    ASSERT_TRUE(loaded.has_value()) << "the load waited on the special file";
    EXPECT_FALSE(*loaded);

    // The save must not wait on the special file either, whether it ends up writing to it or
    // replacing it.
    auto saved = finishes_in_time([&] { return write_state_file(state_file.string(), "{}").ok(); }, special);
    ASSERT_TRUE(saved.has_value()) << "the save waited on the special file";
    if (c.kind == Special::kDirectory && !c.through_link) {
      // A directory is not removed to make room: the save fails.
      EXPECT_FALSE(*saved);
      // symlink_status does not follow links, so this sees what sits at the path itself.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(state_file)));
    } else {
      // The state file is now a regular file (a link to a special file is
      // itself replaced); the special file elsewhere is left as it was.
      EXPECT_TRUE(*saved);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(state_file)));
      EXPECT_EQ(read_file(state_file), "{}");
      if (c.through_link) {
        // The target keeps its type, which shows that the link was replaced rather than written
        // through.
        EXPECT_EQ(fs::symlink_status(special).type(),
                  c.kind == Special::kFifo ? fs::file_type::fifo : fs::file_type::directory);
      }
    }
    // In every case the state directory holds only the state file, with no temporary file left
    // over.
    EXPECT_EQ(names_in(state_dir), std::vector<std::string>{".window-state.json"});
  }
}

TEST_F(StateFileOnDisk, ReplacingKeepsThePermissionsOfTheOldFile) {
  ScopedUmask mask(022);
  // With umask 022 a fresh file would come out 0644, so each of these modes can only have been
  // taken from the old file.
  for (mode_t mode : {0600, 0640, 0660}) {
    SCOPED_TRACE(mode);
    write_file(state_file, "old");
    ASSERT_EQ(::chmod(state_file.c_str(), mode), 0);
    ASSERT_TRUE(write_state_file(state_file.string(), "{}").ok());
    EXPECT_EQ(read_file(state_file), "{}");
    EXPECT_EQ(mode_of(state_file), mode);
    // Removed so that write_file creates a new file for the next mode.
    fs::remove(state_file);
  }
}

TEST_F(StateFileOnDisk, RemovesTemporaryFilesThatAnInterruptedSaveLeft) {
  // The names to be removed have ten digits or lower-case letters after ".tmp-". A shorter suffix,
  // upper-case letters, another suffix or another base name keeps the file.
  const std::vector<std::string> leftovers = {".window-state.json.tmp-0123456789", ".window-state.json.tmp-abcdefghij"};
  const std::vector<std::string> others = {".window-state.json.tmp-short", ".window-state.json.tmp-ABCDEFGHIJ",
                                           ".window-state.json.bak", "notes.json.tmp-abcdefghij"};
  // The contents look like a save that was cut off part-way.
  for (const auto& name : leftovers) write_file(state_dir / name, "{\n  \"main\": {");
  for (const auto& name : others) write_file(state_dir / name, "keep");
  ASSERT_TRUE(write_state_file(state_file.string(), "{}").ok());

  std::vector<std::string> expected = others;
  expected.emplace_back(".window-state.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(state_dir), expected);
}

TEST_F(StateFileOnDisk, ALinkIsWrittenThroughToTheFileItLeadsTo) {
  // With umask 022 a target that is created fresh comes out 0644, the mode expected in the
  // dangling case.
  ScopedUmask mask(022);
  const fs::path kept = dir.path() / "dotfiles" / "window-state.json";
  struct Case {
    const char* name;
    fs::path link;         // what the state file links to
    fs::path second_link;  // a link between the two, if not empty
    bool target_exists;
  };
  // A relative link, an absolute link, a chain of two links, and a link whose target does not
  // exist yet.
  for (const Case& c : {Case{"relative", "../dotfiles/window-state.json", {}, true}, Case{"absolute", kept, {}, true},
                        Case{"through a second link", dir.path() / "hop", "dotfiles/window-state.json", true},
                        Case{"dangling", kept, {}, false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state_dir);
    fs::remove_all(kept.parent_path());
    fs::remove(dir.path() / "hop");
    fs::create_directories(state_dir);
    fs::create_directories(kept.parent_path());
    if (c.target_exists) {
      write_file(kept, "old");
      ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
    }
    // The intermediate link is created at c.link and points on to the kept file, relative to the
    // test directory.
    if (!c.second_link.empty()) fs::create_symlink(c.second_link, c.link);
    fs::create_symlink(c.link, state_file);
    // This leftover sits next to the link's final target, not in the state directory, and is still
    // expected to be removed.
    write_file(kept.parent_path() / "window-state.json.tmp-abcdefghij", "left over");

    ASSERT_TRUE(write_state_file(state_file.string(), "{}").ok());
    std::error_code not_a_link;
    // The state file is still a link with its original target text. On failure, the message says
    // why it could not be read as a link.
    EXPECT_EQ(fs::read_symlink(state_file, not_a_link), c.link) << not_a_link.message();
    EXPECT_EQ(read_file(kept), "{}");
    // The mode is kept from the old target when there was one (0600), otherwise it follows the
    // umask (0644).
    EXPECT_EQ(mode_of(kept), c.target_exists ? 0600u : 0644u);
    EXPECT_EQ(names_in(kept.parent_path()), std::vector<std::string>{"window-state.json"});
    EXPECT_EQ(names_in(state_dir), std::vector<std::string>{".window-state.json"});
  }
}

// Runs the saves of one test as an ordinary user. Root passes every
// permission check, so when the tests run as root the effective user id
// becomes that of "nobody" (owner of the test's tree) until the end of the
// scope. The id is the whole process's (the C library sets it for every
// thread), so a thread that such a test starts runs as "nobody" too.
class AsOrdinaryUser {
 public:
  // Does nothing unless the process is root and the "nobody" account exists. Then it hands the
  // whole tree to that account, using lchown so that links are changed themselves rather than
  // their targets.
  explicit AsOrdinaryUser(const fs::path& tree) {
    if (::geteuid() != 0) return;
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return;
    std::error_code ignored;
    // The root of the tree is handled on its own, because the recursive iterator yields only the
    // entries below it.
    std::ignore = ::chown(tree.c_str(), nobody->pw_uid, nobody->pw_gid);
    // Errors are ignored, so one entry that cannot be reached does not stop the handover.
    for (auto it = fs::recursive_directory_iterator(tree, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
      std::ignore = ::lchown(it->path().c_str(), nobody->pw_uid, nobody->pw_gid);
    // Only the effective id changes; the real and saved ids stay root, which lets the destructor
    // switch back with seteuid(0).
    switched_ = ::seteuid(nobody->pw_uid) == 0;
  }
  ~AsOrdinaryUser() {
    if (switched_) std::ignore = ::seteuid(0);
  }
  // Whether permission checks now apply to this process: it runs as
  // "nobody" now, or was never root.
  bool checked() const { return switched_ || ::geteuid() != 0; }

 private:
  bool switched_ = false;
};

TEST_F(StateFileOnDisk, UnwritableDirectoryWritesAWritableFileInPlace) {
  struct Case {
    const char* name;
    std::string old_text;
    std::string new_text;
  };
  // Three cases: a new text longer than the old one, a shorter one, and one of equal length. The
  // in-place write must therefore both extend and truncate.
  const std::string longer = format_window_states({{"main", {800, 600, 1, 2, 3, 4, false, true, false, false}}});
  for (const Case& c : {Case{"longer", "{}", longer}, Case{"shorter", longer, "{}"}, Case{"as long", "{ }", "{}\n"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(state_dir);
    write_file(state_file, c.old_text);
    ASSERT_EQ(::chmod(state_file.c_str(), 0640), 0);
    // The inode is read before the save, so that the check below shows the file was rewritten
    // rather than replaced.
    const ino_t inode = inode_of(state_file);
    {
      AsOrdinaryUser user(dir.path());
      // As root without a "nobody" account, directory permissions would block nothing, so the test
      // cannot check anything.
      if (!user.checked()) GTEST_SKIP() << "permission checks cannot be made to apply";
      // Mode 0555 lets the directory be read and entered but not written, so no new file can be
      // created beside the state file.
      ASSERT_EQ(::chmod(state_dir.c_str(), 0555), 0);
      auto written = write_state_file(state_file.string(), c.new_text);
      ::chmod(state_dir.c_str(), 0755);
      ASSERT_TRUE(written.ok()) << written.error().message;
    }
    EXPECT_EQ(read_file(state_file), c.new_text);
    EXPECT_EQ(inode_of(state_file), inode);
    // The mode is unchanged, since writing in place creates no new file.
    EXPECT_EQ(mode_of(state_file), 0640u);
  }
}

TEST_F(StateFileOnDisk, InPlaceOnlyIntoARegularFileAndNeverWaiting) {
  // No file, or a FIFO, in a directory that cannot be written: the save fails
  // at once and leaves the directory as it was.
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "no file");
    fs::remove_all(state_dir);
    fs::create_directories(state_dir);
    if (fifo) make_special(state_file, Special::kFifo);
    // The FIFO is made before the tree is handed over, so it belongs to "nobody" like everything
    // else.
    AsOrdinaryUser user(dir.path());
    if (!user.checked()) GTEST_SKIP() << "permission checks cannot be made to apply";
    ASSERT_EQ(::chmod(state_dir.c_str(), 0555), 0);
    // The state file itself is passed as the FIFO to unblock, in case the save opens it and waits.
    auto saved = finishes_in_time([&] { return write_state_file(state_file.string(), "{}").ok(); }, state_file);
    ::chmod(state_dir.c_str(), 0755);
    ASSERT_TRUE(saved.has_value()) << "the save waited on the FIFO";
    EXPECT_FALSE(*saved);
    // Nothing is created in the case without a file, and the FIFO is left in place.
    EXPECT_EQ(fs::symlink_status(state_file).type(), fifo ? fs::file_type::fifo : fs::file_type::not_found);
  }
}

TEST_F(StateFileOnDisk, FailedInPlaceWriteLeavesTheOldFileWhole) {
  // A file-size limit stops the in-place write of a longer text part-way.
  const std::string old_text = format_window_states({{"main", {800, 600, 1, 2, 3, 4, false, true, false, false}}});
  // The old text must fit under the 2048-byte limit set below while the 4096-byte new text cannot,
  // so the failure comes from growing the file in place.
  ASSERT_LT(old_text.size(), 1024u);
  write_file(state_file, old_text);
  std::string new_text(4096, ' ');
  new_text.front() = '{';
  new_text.back() = '}';

  AsOrdinaryUser user(dir.path());
  if (!user.checked()) GTEST_SKIP() << "permission checks cannot be made to apply";
  // The directory is made unwritable, so the save has to write into the file itself.
  ASSERT_EQ(::chmod(state_dir.c_str(), 0555), 0);
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 2048;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_state_file(state_file.string(), new_text);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ::chmod(state_dir.c_str(), 0755);

  EXPECT_FALSE(written.ok());
  // Even though the write went into the very file, the old content is expected to survive the
  // failure whole.
  EXPECT_EQ(read_file(state_file), old_text);
}

}  // namespace
}  // namespace tamble
