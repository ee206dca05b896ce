#pragma once
// The per-run invoke key: 16 bytes from the operating system's random
// source, Z85-encoded into 20 characters. Every page request must carry it.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "src/base/result.h"

namespace tamble {

// Exactly 20 characters of the Z85 alphabet (no quote, no backslash).
using InvokeKey = std::string;

inline constexpr size_t kInvokeKeyBytes = 16;
inline constexpr size_t kInvokeKeyLength = 20;

// One way of reading random bytes, as the system call or the device gives
// them: read() answers the byte count, or -1 with `*error` set to the errno.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual ssize_t read(uint8_t* buffer, size_t length, int* error) = 0;
  // Names the source in error messages.
  virtual const char* name() const = 0;
};

// getrandom with flags 0, which waits until the kernel's pool is ready.
class GetrandomSource final : public RandomSource {
 public:
  using Function = ssize_t (*)(void*, size_t, unsigned int);
  explicit GetrandomSource(Function function) : function_(function) {}
  ssize_t read(uint8_t* buffer, size_t length, int* error) override;
  const char* name() const override { return "getrandom"; }

  // The C library's getrandom, looked up at run time in the process's
  // global symbol scope; null when it is missing or a probe call (length 0,
  // flags 0) fails with EPERM or ENOSYS. Decided once per process.
  static Function lookup();

 private:
  Function function_;
};

// The random device: before the first read, `ready_path` (/dev/random) is
// opened and polled until readable, then closed, and `read_path`
// (/dev/urandom) is opened and kept open for the life of the source.
// Concurrent first readers wait for the one opening.
class DeviceRandomSource final : public RandomSource {
 public:
  DeviceRandomSource(std::string ready_path, std::string read_path);
  ~DeviceRandomSource() override;
  DeviceRandomSource(const DeviceRandomSource&) = delete;
  DeviceRandomSource& operator=(const DeviceRandomSource&) = delete;

  ssize_t read(uint8_t* buffer, size_t length, int* error) override;
  const char* name() const override { return "random device"; }

 private:
  // The kept descriptor, or -1 with `*error` set.
  int descriptor(int* error);

  std::string ready_path_;
  std::string read_path_;
  std::mutex open_mutex_;
  int fd_ = -1;
};

// The process's random source: getrandom when the C library offers it,
// otherwise the random device. Chosen once; lives until the process ends.
RandomSource& system_random_source();

// Fills 16 bytes from `source`, calling it with the unfilled rest until all
// are filled: a positive count advances, -1 with EINTR is retried; end of
// file, a count larger than asked, or any other error fails.
Result<std::array<uint8_t, kInvokeKeyBytes>> fill_random(RandomSource& source);

// Z85 (ZeroMQ RFC 32): every 4 bytes, read as a big-endian word, become five
// base-85 digits. `size` must be a multiple of 4.
std::string z85_encode(const uint8_t* data, size_t size);

// Makes this run's key from the system random source. A failed source ends
// the process with the fatal report and status 101. Called once, on the main
// thread, before the shell is built.
InvokeKey make_invoke_key();
// The same from a given source (for tests of the failure report).
InvokeKey make_invoke_key(RandomSource& source);

}  // namespace tamble
