/*
 * Tests the single-instance guard's helpers: the bus name and object path derived from the app
 * identifier, lossy UTF-8 for arguments, the working directory as text, and the introspection XML.
 * The XML declares an ExecuteCallback method taking argv as a string array and cwd as a string.
 */
#include "src/single_instance/instance_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "manifest/manifest.h"

namespace tamble {
namespace {

TEST(SingleInstanceNames, DerivedFromTheIdentifier) {
  struct Case {
    std::string_view identifier, name, path;
  };
  for (const Case& c : {
           // The name appends ".SingleInstance". The path starts with '/', turns '.' into '/' and
           // '-' into '_', so "a.b-c" becomes "/a/b_c/SingleInstance".
           Case{"a.b-c", "a.b-c.SingleInstance", "/a/b_c/SingleInstance"},
           Case{kAppIdentifier, "com.pellmarrow.social.desktop.SingleInstance",
                "/com/pellmarrow/social/desktop/SingleInstance"},
           Case{"x-y-z", "x-y-z.SingleInstance", "/x_y_z/SingleInstance"},
       }) {
    std::string name = single_instance_bus_name(c.identifier);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(object_path_for_bus_name(name), c.path) << c.identifier;
  }
}

TEST(SingleInstanceNames, PathRuleChangesOnlyStopsAndDashes) {
  // A leading '.' already gives the leading '/'; other characters stay.
  EXPECT_EQ(object_path_for_bus_name(".a.b"), "/a/b");
  // Underscores, capitals and digits pass unchanged, and a trailing '-' becomes '_'.
  EXPECT_EQ(object_path_for_bus_name("a_b.C9-"), "/a_b/C9_");
  // An empty name still gives the root path "/".
  EXPECT_EQ(object_path_for_bus_name(""), "/");
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view in, out;
  };
  // Each maximal invalid run becomes one U+FFFD. A truncated three- or four-byte sequence is one
  // run. A lead byte that can never begin a valid sequence, such as C0, E0 80, ED A0 or F4 90,
  // leaves each following byte to be replaced on its own.
  for (const Case& c : {
           Case{"plain", "plain"},
           Case{"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
           Case{"a\xff"
                "b",
                "a\uFFFD"
                "b"},
           Case{"\xff\xfe", "\uFFFD\uFFFD"},
           // A truncated sequence is one subpart.
           Case{"\xe2\x82", "\uFFFD"},
           Case{"\xe2\x82"
                "x",
                "\uFFFD"
                "x"},
           Case{"\xf0\x9f\x98", "\uFFFD"},
           // Overlong forms, surrogates and code points past U+10FFFF.
           Case{"\xc0\xaf", "\uFFFD\uFFFD"},
           Case{"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},
           Case{"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
           Case{"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
           Case{"\x80", "\uFFFD"},
           Case{std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(std::string(c.in));
    // is_valid_utf8 must hold exactly when the lossy form leaves the text unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(LossyUtf8, ArgumentsKeepTheirOrderAndCount) {
  // Each argument is converted separately, so an invalid one becomes U+FFFD without being dropped
  // or shifting the others.
  std::vector<std::string> args = lossy_arguments({"/usr/bin/tamble-desktop", "--x", "\xff"});
  EXPECT_EQ(args, (std::vector<std::string>{"/usr/bin/tamble-desktop", "--x", "\uFFFD"}));
  EXPECT_EQ(lossy_arguments({"tamble-desktop"}).size(), 1u);
}

TEST(WorkingDirectory, EmptyWhenMissingOrNotText) {
  EXPECT_EQ(directory_text(std::string("/home/u")), "/home/u");
  EXPECT_EQ(directory_text(std::nullopt), "");
  // Invalid UTF-8 gives an empty directory rather than a lossy one, the same as a missing
  // directory.
  EXPECT_EQ(directory_text(std::string("/tmp/\xff")), "");
}

TEST(WorkingDirectory, GetcwdFailsForARemovedDirectory) {
  auto here = std::filesystem::current_path();
  EXPECT_EQ(current_directory_bytes(), here.string());
  // mkdtemp fills in the X's in place, so the pattern then names the created directory.
  char pattern[] = "/tmp/tamble-cwd-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  ASSERT_EQ(::chdir(pattern), 0);
  ASSERT_EQ(::rmdir(pattern), 0);
  // Once its directory is removed, getcwd fails and the helper returns nullopt instead of a path.
  EXPECT_EQ(current_directory_bytes(), std::nullopt);
  // Moving back to the first directory keeps later tests from running in a directory that no
  // longer exists.
  ASSERT_EQ(::chdir(here.c_str()), 0);
}

TEST(Introspection, InterfaceElementHasTheExactLines) {
  // The argument is the number of spaces before <interface>, and each nested line adds two more.
  EXPECT_EQ(guard_interface_element(2),
            "  <interface name=\"org.SingleInstance.DBus\">\n"
            "    <method name=\"ExecuteCallback\">\n"
            "      <arg name=\"argv\" type=\"as\" direction=\"in\"/>\n"
            "      <arg name=\"cwd\" type=\"s\" direction=\"in\"/>\n"
            "    </method>\n"
            "  </interface>\n");
  EXPECT_EQ(guard_interface_element(0).substr(0, 10), "<interface");
}

TEST(Introspection, DocumentListsTheStandardInterfacesAndTheGuard) {
  std::string doc = guard_introspection_document();
  for (const char* name :
       {"org.freedesktop.DBus.Peer", "org.freedesktop.DBus.Introspectable", "org.freedesktop.DBus.Properties"})
    EXPECT_NE(doc.find(std::string("<interface name=\"") + name + "\">"), std::string::npos) << name;
  // The guard's element, indented by two, must come last, just before </node>.
  EXPECT_NE(doc.find("\n" + guard_interface_element(2) + "</node>\n"), std::string::npos);
}

}  // namespace
}  // namespace tamble
