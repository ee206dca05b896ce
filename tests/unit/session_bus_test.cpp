// The session bus's address rules: the guard's reading of the environment
// and the entries that may be dialled without a bus being launched.

#include "src/base/session_bus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tamble {
namespace {

TEST(SessionBusAddress, FollowsTheEnvironmentRule) {
  struct Case {
    std::optional<std::string> bus, runtime;
    unsigned uid;
    std::string expected;
  };
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, 1000, "unix:path=/run/user/1000/bus"},
           Case{std::nullopt, "/tmp/rt", 1000, "unix:path=/tmp/rt/bus"},
           Case{"unix:path=/x/y", "/tmp/rt", 0, "unix:path=/x/y"},
           // A value that is no address is still the address; reading it
           // fails later.
           Case{"no address", std::nullopt, 5, "no address"},
           Case{"", std::nullopt, 5, ""},
           // Values that are not valid UTF-8 count as unset.
           Case{"unix:path=/\xff", "/tmp/rt", 7, "unix:path=/tmp/rt/bus"},
           Case{"unix:path=/\xff", "/tmp/\xc3", 7, "unix:path=/run/user/7/bus"},
       }) {
    BusEnvironment env{c.bus, c.runtime, c.uid};
    EXPECT_EQ(session_bus_address(env), c.expected);
  }
}

// Sets or unsets one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SessionBusAddress, ReadsTheProcessEnvironment) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/a");
    BusEnvironment env = read_bus_environment();
    EXPECT_EQ(env.session_bus_address, "unix:path=/a");
    EXPECT_FALSE(env.runtime_dir);
    EXPECT_EQ(env.effective_uid, ::geteuid());
  }
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EXPECT_FALSE(read_bus_environment().session_bus_address);
}

TEST(WithoutAutolaunchEntries, KeepsTheOtherEntriesInOrder) {
  struct Case {
    std::string_view address, expected;
  };
  for (const Case& c : {
           Case{"unix:path=/a", "unix:path=/a"},
           Case{"unix:path=/a;tcp:host=h,port=1", "unix:path=/a;tcp:host=h,port=1"},
           Case{"autolaunch:;unix:path=/a;autolaunch:scope=x;unix:path=/b", "unix:path=/a;unix:path=/b"},
           Case{";;unix:path=/a;", "unix:path=/a"},
           Case{"autolaunch:", ""},
           Case{"", ""},
           // Only an entry that starts with the method counts.
           Case{"unix:path=/autolaunch:", "unix:path=/autolaunch:"},
       })
    EXPECT_EQ(without_autolaunch_entries(c.address), c.expected) << c.address;
}

}  // namespace
}  // namespace tamble
