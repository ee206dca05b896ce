#include "src/model/window_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "manifest/manifest.h"

namespace tamble {
namespace {

TEST(WindowLocation, IndexHtmlStandsForTheFrontEndLocation) {
  auto front = Url::parse(kFrontEndLocation);
  ASSERT_TRUE(front.ok());
  auto url = resolve_window_location({WindowLocation::Kind::kAppPath, "index.html"}, *front);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->serialize(), "https://www.pellmarrow.com/?app=social");
}

TEST(WindowLocation, OtherPathsJoinOntoTheBase) {
  auto front = Url::parse(kFrontEndLocation);
  auto url = resolve_window_location({WindowLocation::Kind::kAppPath, "feed/today"}, *front);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->serialize(), "https://www.pellmarrow.com/feed/today");
  auto local = resolve_window_location({WindowLocation::Kind::kAppPath, "index.html"}, std::nullopt);
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(local->scheme, "tamble");
  EXPECT_EQ(local->host, "localhost");
}

TEST(WindowLocation, DataUrlsAreRefused) {
  auto url = resolve_window_location({WindowLocation::Kind::kCustomScheme, "data:text/html,hi"}, std::nullopt);
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().message, kDataUrlRefused);
}

TEST(WebDataDirectory, EnvironmentRules) {
  struct Case {
    std::optional<std::string> xdg, home, passwd, expected;
  } cases[] = {
      {"/d", "/h", "/p", "/d/com.pellmarrow.social.desktop"},
      {"rel", "/h", "/p", "/h/.local/share/com.pellmarrow.social.desktop"},
      {"", "/h", "/p", "/h/.local/share/com.pellmarrow.social.desktop"},
      {std::nullopt, "", "/p", "/p/.local/share/com.pellmarrow.social.desktop"},
      {std::nullopt, std::nullopt, "/p", "/p/.local/share/com.pellmarrow.social.desktop"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    DirectoryEnvironment env{c.xdg, c.home, c.passwd};
    EXPECT_EQ(web_data_directory(kAppIdentifier, env), c.expected);
  }
}

TEST(WebDataDirectory, IsCreatedWithItsParentsForTheUserAlone) {
  auto root = std::filesystem::temp_directory_path() / ("tamble-dir-" + std::to_string(getpid()));
  std::string path = (root / "a" / "b" / "com.pellmarrow.social.desktop").string();
  ASSERT_TRUE(create_data_directory(path).ok());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(create_data_directory(path).ok());
  // A plain file where a parent should be.
  std::string blocked = (root / "file").string();
  FILE* f = fopen(blocked.c_str(), "w");
  fclose(f);
  EXPECT_FALSE(create_data_directory(blocked + "/x").ok());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tamble
