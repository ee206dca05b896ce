/*
 * Makes the per-run invoke key. fill_random reads kInvokeKeyBytes bytes from a RandomSource, and
 * z85_encode turns them into text. The process's source is chosen once. It is getrandom when the C
 * library exports it and a probe does not refuse it. Otherwise a device source waits for
 * /dev/random to become readable, then reads /dev/urandom.
 */
#include "src/bridge/invoke_key.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "src/base/fatal.h"

namespace tamble {

namespace {

constexpr char kZ85Alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

Error os_error(const char* what, int code) {
  return make_error(std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")", "Io");
}

// EINTR retries the open; any other failure stores errno in *error and returns -1.
int open_retrying(const char* path, int* error) {
  for (;;) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
}

}  // namespace

ssize_t GetrandomSource::read(uint8_t* buffer, size_t length, int* error) {
  ssize_t n = function_(buffer, length, 0);
  if (n < 0) *error = errno;
  return n;
}

GetrandomSource::Function GetrandomSource::lookup() {
  static const Function found = []() -> Function {
    // Found through dlsym, so a C library without the symbol gives null here rather than a link
    // failure.
    auto function = reinterpret_cast<Function>(::dlsym(RTLD_DEFAULT, "getrandom"));
    if (!function) return nullptr;
    // A zero-length probe: EPERM or ENOSYS means the device files are used instead, while other
    // errors keep getrandom.
    if (function(nullptr, 0, 0) < 0 && (errno == EPERM || errno == ENOSYS)) return nullptr;
    return function;
  }();
  return found;
}

DeviceRandomSource::DeviceRandomSource(std::string ready_path, std::string read_path)
    : ready_path_(std::move(ready_path)), read_path_(std::move(read_path)) {}

DeviceRandomSource::~DeviceRandomSource() {
  if (fd_ >= 0) ::close(fd_);
}

int DeviceRandomSource::descriptor(int* error) {
  std::lock_guard lock(open_mutex_);
  // The descriptor is opened once and reused. A failed open leaves fd_ at -1, so the next read
  // starts again from the readiness wait.
  if (fd_ >= 0) return fd_;
  // /dev/random becomes readable once the kernel's pool has been seeded;
  // from then on /dev/urandom gives good bytes without blocking.
  int ready = open_retrying(ready_path_.c_str(), error);
  if (ready < 0) return -1;
  pollfd entry{ready, POLLIN, 0};
  for (;;) {
    // Waits with no timeout. EINTR restarts the wait; any other error closes the ready descriptor
    // and fails.
    int r = ::poll(&entry, 1, -1);
    if (r >= 0) break;
    if (errno != EINTR) {
      *error = errno;
      ::close(ready);
      return -1;
    }
  }
  ::close(ready);
  fd_ = open_retrying(read_path_.c_str(), error);
  return fd_;
}

ssize_t DeviceRandomSource::read(uint8_t* buffer, size_t length, int* error) {
  int fd = descriptor(error);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buffer, length);
  if (n < 0) *error = errno;
  return n;
}

RandomSource& system_random_source() {
  static RandomSource* const source = []() -> RandomSource* {
    if (auto function = GetrandomSource::lookup()) return new GetrandomSource(function);
    return new DeviceRandomSource("/dev/random", "/dev/urandom");
  }();
  return *source;
}

Result<std::array<uint8_t, kInvokeKeyBytes>> fill_random(RandomSource& source) {
  std::array<uint8_t, kInvokeKeyBytes> bytes{};
  size_t filled = 0;
  // Partial reads add up until the array is full: a source that gives 10 bytes, then the rest,
  // takes two rounds. Each of these fails with its own message: more bytes than asked for, a 0
  // (end of file), or a negative value other than -1.
  while (filled < bytes.size()) {
    size_t wanted = bytes.size() - filled;
    int error = 0;
    ssize_t n = source.read(bytes.data() + filled, wanted, &error);
    if (n > 0) {
      if (static_cast<size_t>(n) > wanted)
        return make_error(std::string(source.name()) + " returned more bytes than requested", "Io");
      filled += static_cast<size_t>(n);
    } else if (n == -1) {
      if (error == EINTR) continue;
      return os_error(source.name(), error);
    } else if (n == 0) {
      return make_error(std::string(source.name()) + ": unexpected end of file", "UnexpectedEof");
    } else {
      return make_error(std::string(source.name()) + " returned " + std::to_string(n), "Io");
    }
  }
  return bytes;
}

std::string z85_encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve(size / 4 * 5);
  // Each four bytes, big-endian, form one word, which is written as five base-85 digits, most
  // significant first: bytes 0,0,0,1 give "00001". A trailing group of fewer than four bytes gives
  // no digits.
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t word = (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) |
                    uint32_t{data[i + 3]};
    char digits[5];
    for (int d = 4; d >= 0; --d) {
      digits[d] = kZ85Alphabet[word % 85];
      word /= 85;
    }
    out.append(digits, 5);
  }
  return out;
}

InvokeKey make_invoke_key() { return make_invoke_key(system_random_source()); }

InvokeKey make_invoke_key(RandomSource& source) {
  auto bytes = fill_random(source);
  if (!bytes) fatal("failed to make the invoke key from the system random source: " + bytes.error().debug());
  return z85_encode(bytes->data(), bytes->size());
}

}  // namespace tamble
