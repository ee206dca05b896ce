/*
 * Exercises invoke-key generation: the Z85 encoder on fixed words, make_invoke_key's length and
 * alphabet, and fill_random driven by three kinds of RandomSource. A scripted source replays a
 * queue of read results, so fill_random's handling of short reads, EINTR retries, end of file,
 * overshoot and errno can be traced byte by byte. A temporary-directory fixture gives
 * DeviceRandomSource plain files as its ready and kept devices. The getrandom source is tested
 * only where lookup finds it, and the last test checks that make_invoke_key ends the process with
 * status 101 when its source fails.
 */
#include "src/bridge/invoke_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tamble {
namespace {

constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, EncodesTheStandardsTestVector) {
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello, sizeof hello), "HelloWorld");
}

// Four zero bytes encode to the alphabet's first character five times, and four 0xff bytes to the
// largest 32-bit value in base 85, so both ends of the 4-byte-to-5-character step are covered.
TEST(Z85, EncodesTheExtremesOfAWord) {
  const uint8_t zeros[4] = {0, 0, 0, 0};
  const uint8_t ones[4] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(z85_encode(zeros, 4), "00000");
  EXPECT_EQ(z85_encode(ones, 4), "%nSc0");
}

// Sixteen random bytes make four Z85 words of five characters each, which is where the length of
// twenty comes from; every character must be in kAlphabet, and two calls must differ.
TEST(InvokeKey, IsTwentyZ85CharactersAndNewEachTime) {
  InvokeKey first = make_invoke_key();
  InvokeKey second = make_invoke_key();
  for (const InvokeKey& key : {first, second}) {
    ASSERT_EQ(key.size(), kInvokeKeyLength);
    for (char c : key) EXPECT_NE(kAlphabet.find(c), std::string_view::npos) << c;
  }
  EXPECT_NE(first, second);
}

// A source that answers a scripted list of reads: a positive count copies
// that many bytes of `fill`, -1 sets the errno.
class ScriptedSource final : public RandomSource {
 public:
  // One scripted read: result is returned as the count, and error is stored through the
  // out-pointer only when result is negative.
  struct Step {
    ssize_t result;
    int error = 0;
  };
  // The steps are copied into a deque so they can be popped from the front in script order.
  explicit ScriptedSource(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}

  ssize_t read(uint8_t* buffer, size_t length, int* error) override {
    // Every requested length is recorded, including reads that fail, so tests can check how much
    // fill_random asks for after each step.
    lengths.push_back(length);
    // Once the script runs out, reads report 0, which fill_random treats as end of file.
    if (steps_.empty()) return 0;
    Step step = steps_.front();
    steps_.pop_front();
    if (step.result < 0) *error = step.error;
    // At most length bytes are written even when the scripted count is larger, so an oversize
    // result reaches fill_random without overrunning the buffer; byte values keep counting across
    // reads, so misplaced bytes show up.
    for (ssize_t i = 0; i < step.result && static_cast<size_t>(i) < length; ++i) buffer[i] = next_++;
    return step.result;
  }
  const char* name() const override { return "scripted"; }

  std::vector<size_t> lengths;

 private:
  std::deque<Step> steps_;
  // Starts at 1, so after a complete fill each byte equals its index plus one.
  uint8_t next_ = 1;
};

TEST(FillRandom, AdvancesOverShortReadsAndRetriesInterrupts) {
  // Trace: 16 asked and 5 given; 11 asked and interrupted; 11 asked again and 3 given; 8 asked and
  // interrupted; 8 asked again and 8 given, 16 in all. Interrupts do not shrink the request, and
  // the bytes land in one run from 1 to 16.
  ScriptedSource source({{5}, {-1, EINTR}, {3}, {-1, EINTR}, {8}});
  auto bytes = fill_random(source);
  ASSERT_TRUE(bytes.ok()) << bytes.error().debug();
  EXPECT_EQ(source.lengths, (std::vector<size_t>{16, 11, 11, 8, 8}));
  for (size_t i = 0; i < kInvokeKeyBytes; ++i) EXPECT_EQ((*bytes)[i], i + 1);
}

TEST(FillRandom, FailsOnEndOfFileOversizeAndErrors) {
  struct Case {
    const char* what;
    std::vector<ScriptedSource::Step> steps;
    const char* message_part;
  };
  // Overshoot is judged against what remains: after 10 bytes only 6 are left, so a read of 7 fails
  // just as 17 does at the start. Only -1 is read as an errno (EIO appears as os error 5), while
  // -2 is reported as a bare count.
  const Case cases[] = {
      {"end of file at once", {{0}}, "end of file"},
      {"end of file after a short read", {{10}, {0}}, "end of file"},
      {"more than asked", {{17}}, "more bytes than requested"},
      {"more than the rest", {{10}, {7}}, "more bytes than requested"},
      {"an errno", {{4}, {-1, EIO}}, "os error 5"},
      {"a negative count other than -1", {{-2}}, "returned -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSource source(c.steps);
    auto bytes = fill_random(source);
    ASSERT_FALSE(bytes.ok());
    EXPECT_NE(bytes.error().message.find(c.message_part), std::string::npos) << bytes.error().message;
    // Each failure message also names the source, taken from name().
    EXPECT_NE(bytes.error().message.find("scripted"), std::string::npos);
  }
}

TEST(FillRandom, TheSystemCallSourceFillsTheBuffer) {
  // lookup returns a null function where the system call is not available, and the test then skips
  // rather than fails.
  auto function = GetrandomSource::lookup();
  if (!function) GTEST_SKIP() << "getrandom is not offered here";
  GetrandomSource source(function);
  auto first = fill_random(source);
  auto second = fill_random(source);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
}

class DeviceSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the buffer must be writable, and its new contents
    // are the directory's name.
    char pattern[] = "/tmp/tamble-random-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write_file(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(DeviceSourceTest, ReadsTheKeptDeviceAfterTheReadyDevice) {
  std::string ready = write_file("random", "x");
  std::string content;
  // Forty distinct bytes from 0x40 upward: with sixteen per fill, two fills leave eight.
  for (int i = 0; i < 40; ++i) content += static_cast<char>(0x40 + i);
  std::string device = write_file("urandom", content);
  DeviceRandomSource source(ready, device);
  auto first = fill_random(source);
  ASSERT_TRUE(first.ok()) << first.error().debug();
  for (size_t i = 0; i < kInvokeKeyBytes; ++i) EXPECT_EQ((*first)[i], 0x40 + i);
  // The descriptor stays open: the next fill continues where the first ended,
  // even after the files are gone.
  std::filesystem::remove(ready);
  std::filesystem::remove(device);
  auto second = fill_random(source);
  ASSERT_TRUE(second.ok()) << second.error().debug();
  EXPECT_EQ((*second)[0], 0x40 + 16);
  // 8 bytes remain: end of file.
  auto third = fill_random(source);
  ASSERT_FALSE(third.ok());
  EXPECT_NE(third.error().message.find("end of file"), std::string::npos);
}

TEST_F(DeviceSourceTest, AMissingDeviceIsAnError) {
  std::string device = write_file("urandom", std::string(16, 'a'));
  // With the ready device missing, opening it fails with ENOENT, reported as os error 2; a missing
  // kept device fails too.
  DeviceRandomSource no_ready((dir_ / "absent").string(), device);
  auto bytes = fill_random(no_ready);
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.error().message.find("os error 2"), std::string::npos) << bytes.error().message;

  DeviceRandomSource no_device(device, (dir_ / "absent").string());
  EXPECT_FALSE(fill_random(no_device).ok());
}

TEST_F(DeviceSourceTest, ConcurrentFirstReadersShareOneDescriptor) {
  std::string ready = write_file("random", "x");
  std::string device = write_file("urandom", std::string(std::size_t{16} * 8, 'z'));
  DeviceRandomSource source(ready, device);
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> filled{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (fill_random(source).ok()) ++filled;
    });
  for (auto& t : threads) t.join();
  // Eight fills of 16 bytes consume the 128 bytes of one descriptor exactly;
  // a second descriptor would have started over and left bytes unread.
  EXPECT_EQ(filled.load(), 8);
  // A ninth fill finds the shared descriptor at end of file.
  EXPECT_FALSE(fill_random(source).ok());
}

TEST(InvokeKeyDeathTest, AFailedSourceEndsTheStartWithStatus101) {
  // The threadsafe style runs the death statement in a fresh run of the test binary rather than a
  // plain fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is matched against standard error: the text must mention making the invoke key and
  // then the source's end-of-file reason.
  EXPECT_EXIT(
      {
        ScriptedSource source(std::vector<ScriptedSource::Step>{{0}});
        make_invoke_key(source);
      },
      ::testing::ExitedWithCode(101), "failed to make the invoke key.*end of file");
}

}  // namespace
}  // namespace tamble
