// The state file: its location, its reader and its writer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <tuple>
#include <vector>

#include "manifest/manifest.h"
#include "src/base/text.h"
#include "src/base/user_dirs.h"
#include "src/window_state/window_state.h"

namespace tamble {

namespace {

constexpr std::size_t kReadBufferSize = 8192;

Error io_error(std::string what, int errnum) {
  return make_error(std::move(what) + ": " + std::strerror(errnum), "Io");
}

// --- Reader ---------------------------------------------------------------

// The ten keys of a record, in field order.
constexpr std::array<std::string_view, 10> kFieldNames = {"width",  "height",    "x",       "y",         "prev_x",
                                                          "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr int kFieldCount = static_cast<int>(kFieldNames.size());
constexpr uint16_t kAllFieldsSeen = (1u << kFieldCount) - 1;

int field_index(std::string_view key) {
  for (int i = 0; i < kFieldCount; ++i)
    if (kFieldNames[i] == key) return i;
  return -1;
}

// A reader of exactly the state file's format, over one JSON text (RFC 8259).
// A general JSON reader would take 800.0 for a number and keep the last of
// two equal keys; this one refuses both, and reads 1,000 entries well within
// a millisecond. Every function returns false at the first departure.
class StateFileReader {
 public:
  explicit StateFileReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(WindowSnapshotMap& out) {
    skip_space();
    if (!eat('{')) return false;
    skip_space();
    if (!eat('}')) {
      std::string label;
      for (;;) {
        label.clear();
        if (!read_string(label)) return false;
        skip_space();
        if (!eat(':')) return false;
        skip_space();
        WindowSnapshot record;
        if (!read_record(record)) return false;
        out.insert_or_assign(label, record);  // the later of two equal labels wins
        skip_space();
        if (eat(',')) {
          skip_space();
          continue;
        }
        if (eat('}')) break;
        return false;
      }
    }
    skip_space();
    return p_ == end_;
  }

 private:
  bool at_end() const { return p_ == end_; }
  bool eat(char c) {
    if (p_ != end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool eat_word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // An object holding each of the ten keys once, or an array of ten values.
  bool read_record(WindowSnapshot& record) {
    if (eat('[')) {
      for (int field = 0; field < kFieldCount; ++field) {
        skip_space();
        if (field > 0) {
          if (!eat(',')) return false;
          skip_space();
        }
        if (!read_field(field, record)) return false;
      }
      skip_space();
      return eat(']');
    }
    if (!eat('{')) return false;
    uint16_t seen = 0;
    skip_space();
    if (!eat('}')) {
      for (;;) {
        key_.clear();
        if (!read_string(key_)) return false;
        skip_space();
        if (!eat(':')) return false;
        skip_space();
        int field = field_index(key_);
        if (field < 0) {
          if (!skip_value()) return false;  // another key: its value is skipped
        } else {
          if (seen & (1u << field)) return false;
          seen |= static_cast<uint16_t>(1u << field);
          if (!read_field(field, record)) return false;
        }
        skip_space();
        if (eat(',')) {
          skip_space();
          continue;
        }
        if (eat('}')) break;
        return false;
      }
    }
    return seen == kAllFieldsSeen;
  }

  bool read_field(int field, WindowSnapshot& r) {
    if (field >= 6) {
      bool value;
      if (eat_word("true"))
        value = true;
      else if (eat_word("false"))
        value = false;
      else
        return false;
      bool* slot[] = {&r.maximized, &r.visible, &r.decorated, &r.fullscreen};
      *slot[field - 6] = value;
      return true;
    }
    bool negative = false;
    uint64_t magnitude = 0;
    if (!read_integer(negative, magnitude)) return false;
    if (field < 2) {
      if (negative && magnitude != 0) return false;
      if (magnitude > UINT32_MAX) return false;
      (field == 0 ? r.width : r.height) = static_cast<uint32_t>(magnitude);
      return true;
    }
    if (negative ? magnitude > 2147483648u : magnitude > INT32_MAX) return false;
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    int32_t* slot[] = {&r.x, &r.y, &r.prev_x, &r.prev_y};
    *slot[field - 2] = static_cast<int32_t>(value);
    return true;
  }

  // A JSON number without fraction or exponent. Magnitudes beyond any field's
  // range are clamped; they are refused by the caller.
  bool read_integer(bool& negative, uint64_t& magnitude) {
    negative = eat('-');
    if (at_end()) return false;
    if (*p_ == '0') {
      ++p_;
      magnitude = 0;
    } else if (*p_ >= '1' && *p_ <= '9') {
      magnitude = 0;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
        if (magnitude < (uint64_t{1} << 40)) magnitude = magnitude * 10 + static_cast<uint64_t>(*p_ - '0');
        ++p_;
      }
    } else {
      return false;
    }
    // A fraction or an exponent is refused, even 800.0 or 8e2.
    return at_end() || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }

  // Any JSON number, checked against the grammar and dropped.
  bool skip_number() {
    eat('-');
    if (at_end()) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (eat('.')) {
      if (!skip_digits()) return false;
    }
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!skip_digits()) return false;
    }
    return true;
  }
  bool skip_digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  // Any JSON value, checked and dropped, however deeply nested; the nesting
  // is tracked on a stack of its own rather than by recursion.
  bool skip_value() {
    nesting_.clear();
    for (;;) {
      // A value.
      skip_space();
      if (at_end()) return false;
      switch (*p_) {
        case '{':
          ++p_;
          skip_space();
          if (eat('}')) break;
          nesting_.push_back('{');
          if (!skip_key()) return false;
          continue;
        case '[':
          ++p_;
          skip_space();
          if (eat(']')) break;
          nesting_.push_back('[');
          continue;
        case '"':
          scratch_.clear();
          if (!read_string(scratch_)) return false;
          break;
        case 't':
          if (!eat_word("true")) return false;
          break;
        case 'f':
          if (!eat_word("false")) return false;
          break;
        case 'n':
          if (!eat_word("null")) return false;
          break;
        default:
          if (!skip_number()) return false;
      }
      // After a value: close containers until one continues.
      for (;;) {
        if (nesting_.empty()) return true;
        skip_space();
        if (eat(',')) {
          if (nesting_.back() == '{' && !skip_key()) return false;
          break;
        }
        if (eat(nesting_.back() == '{' ? '}' : ']')) {
          nesting_.pop_back();
          continue;
        }
        return false;
      }
    }
  }
  bool skip_key() {
    skip_space();
    scratch_.clear();
    if (!read_string(scratch_)) return false;
    skip_space();
    return eat(':');
  }

  // A JSON string, decoded into `out`: UTF-8 checked, escapes resolved,
  // surrogate pairs joined, lone surrogates and raw control characters
  // refused.
  bool read_string(std::string& out) {
    if (!eat('"')) return false;
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      out.append(run, p_);
      if (at_end()) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!copy_utf8_sequence(out)) return false;
        continue;
      }
      ++p_;  // backslash
      if (at_end()) return false;
      char e = *p_++;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t unit;
          if (!read_hex4(unit)) return false;
          uint32_t code = unit;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low;
            if (!eat('\\') || !eat('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
          }
          append_utf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
  }

  bool read_hex4(uint32_t& value) {
    if (end_ - p_ < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes, copied as it is.
  bool copy_utf8_sequence(std::string& out) {
    const Utf8Step step = decode_utf8_step(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
    if (!step.well_formed) return false;
    out.append(p_, step.length);
    p_ += step.length;
    return true;
  }

  const char* p_;
  const char* end_;
  std::string key_;
  std::string scratch_;
  std::vector<char> nesting_;
};

// --- Writer ---------------------------------------------------------------

template <class Int>
void append_integer(std::string& out, Int value) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_field_name(std::string& out, bool first, std::string_view name) {
  out += first ? "\n    \"" : ",\n    \"";
  out += name;
  out += "\": ";
}

// --- File system ----------------------------------------------------------

// Every open of the state file's path: one that never waits (a FIFO or a
// device there must hold up neither the start nor the exit), and that keeps a
// terminal there from becoming the process's controlling terminal. What is
// opened is then checked to be a regular file before a byte is read or
// written.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The temporary file of a save: the target's name, ".tmp-" and ten random
// characters of this alphabet.
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::string_view kTemporaryChars = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryRandomLength = 10;

// Links followed in search of the file a save writes, as many as the kernel
// follows in one lookup.
constexpr int kMaxLinks = 40;

Error not_regular_error(const std::string& path) { return make_error(path + " is not a regular file", "Io"); }

// Writes all of `text` at `offset`, continuing after partial writes.
Result<void> write_all(int fd, std::string_view text, off_t offset) {
  while (!text.empty()) {
    ssize_t n = ::pwrite(fd, text.data(), text.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("failed to write the state file", errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return ok();
}

std::string temporary_name(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = path + std::string(kTemporaryInfix);
  for (std::size_t i = 0; i < kTemporaryRandomLength; ++i) name += kTemporaryChars[random() % kTemporaryChars.size()];
  return name;
}

bool is_temporary_of(std::string_view name, std::string_view file_name) {
  if (name.size() != file_name.size() + kTemporaryInfix.size() + kTemporaryRandomLength) return false;
  if (!name.starts_with(file_name)) return false;
  name.remove_prefix(file_name.size());
  if (!name.starts_with(kTemporaryInfix)) return false;
  name.remove_prefix(kTemporaryInfix.size());
  return name.find_first_not_of(kTemporaryChars) == std::string_view::npos;
}

// Removes the temporary files of `path` that an interrupted save left
// beside it. Only one instance runs and its saves hold the cache's lock, so
// none of them belongs to a save in progress; should a second process save
// at the same time after all, its rename fails and the state file stays
// whole. Failures are ignored: a leftover costs only its room.
void remove_temporaries(const std::string& path) {
  std::filesystem::path file(path);
  const std::string file_name = file.filename().string();
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (is_temporary_of(it->path().filename().native(), file_name)) ::unlink(it->path().c_str());
  }
}

// The file that a save writes: the state file itself or, when it is a
// symbolic link, the file the link leads to, followed to its end as an open
// would follow it. So a link that the user keeps (to a file kept with other
// settings, say) stays a link and its target is replaced, as when the file
// was written in place; a link that leads to nothing is followed too, and
// the save creates its target. A link that leads to anything but a regular
// file, or that cannot be followed, counts as a broken state file: the link
// itself is replaced.
std::string save_target(const std::string& path) {
  std::filesystem::path current(path);
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) return links > 0 && errno == ENOENT ? current.string() : path;
    if (!S_ISLNK(st.st_mode)) return links == 0 || S_ISREG(st.st_mode) ? current.string() : path;
    std::error_code error;
    std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) return path;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return path;
}

// The save of a state file in a directory that this user may not write, so
// that no temporary file can stand beside it, while the file itself is
// writable. The file keeps its inode, owner and mode. It is never cut before
// the new text is in it: the part of the new text beyond the old file's end
// is written first, and taken off again if that fails, so that a full disk
// or a file-size limit leaves the old text whole; then the old text is
// overwritten, which on most file systems takes no more room, and only then
// is a longer old file cut to the new length. Only an interruption during the overwrite can
// leave a mixture of the two texts, which the next load refuses.
Result<void> write_in_place(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | kOpenFlags);
  if (fd < 0) return io_error("failed to open " + path, errno);
  auto fail = [&](Error error) -> Result<void> {
    ::close(fd);
    return error;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(io_error("failed to examine " + path, errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error(path));

  const off_t old_size = st.st_size;
  const std::size_t kept = std::min(text.size(), static_cast<std::size_t>(old_size));
  if (text.size() > kept) {
    if (auto grown = write_all(fd, text.substr(kept), old_size); !grown) {
      // Best effort: the failed write's error is the one reported.
      std::ignore = ::ftruncate(fd, old_size);
      return fail(grown.error());
    }
  }
  if (auto written = write_all(fd, text.substr(0, kept), 0); !written) return fail(written.error());
  if (text.size() < static_cast<std::size_t>(old_size) && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    return fail(io_error("failed to shorten " + path, errno));
  if (::fsync(fd) != 0) return fail(io_error("failed to flush the state file", errno));
  if (::close(fd) != 0) return io_error("failed to close the state file", errno);
  return ok();
}

}  // namespace

std::optional<std::string> window_state_path(std::string_view file_name) {
  auto config = config_home(DirectoryEnvironment::from_process());
  if (!config) return std::nullopt;
  return (std::filesystem::path(*config) / kAppIdentifier / file_name).string();
}

Result<WindowSnapshotMap> parse_window_states(std::string_view text) {
  WindowSnapshotMap entries;
  if (!StateFileReader(text).read(entries))
    return make_error("the state file is not a valid window-state map", "Parse");
  return entries;
}

std::string format_window_states(const WindowSnapshotMap& entries) {
  if (entries.empty()) return "{}";
  std::string out;
  out.reserve(entries.size() * 256 + 4);
  out += '{';
  bool first_entry = true;
  for (const auto& [label, s] : entries) {
    out += first_entry ? "\n  " : ",\n  ";
    first_entry = false;
    out += to_json_string(label);
    out += ": {";
    append_field_name(out, true, "width");
    append_integer(out, s.width);
    append_field_name(out, false, "height");
    append_integer(out, s.height);
    append_field_name(out, false, "x");
    append_integer(out, s.x);
    append_field_name(out, false, "y");
    append_integer(out, s.y);
    append_field_name(out, false, "prev_x");
    append_integer(out, s.prev_x);
    append_field_name(out, false, "prev_y");
    append_integer(out, s.prev_y);
    append_field_name(out, false, "maximized");
    out += s.maximized ? "true" : "false";
    append_field_name(out, false, "visible");
    out += s.visible ? "true" : "false";
    append_field_name(out, false, "decorated");
    out += s.decorated ? "true" : "false";
    append_field_name(out, false, "fullscreen");
    out += s.fullscreen ? "true" : "false";
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

Result<WindowSnapshotMap> load_window_states(std::string_view file_name) {
  auto path = window_state_path(file_name);
  if (!path) return make_error("no configuration directory", "UnknownPath");

  int fd = ::open(path->c_str(), O_RDONLY | kOpenFlags);
  if (fd < 0) return io_error("failed to open " + *path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int errnum = errno;
    ::close(fd);
    return io_error("failed to examine " + *path, errnum);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular_error(*path);
  }
  std::string text;
  char buffer[kReadBufferSize];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int errnum = errno;
      ::close(fd);
      return io_error("failed to read " + *path, errnum);
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_window_states(text);
}

Result<void> write_state_file(const std::string& path, std::string_view text) {
  std::filesystem::path state(path);
  std::string dir = state.parent_path().string();
  if (g_mkdir_with_parents(dir.c_str(), 0777) != 0) return io_error("failed to create " + dir, errno);

  remove_temporaries(path);
  const std::string target = save_target(path);
  if (target != path) remove_temporaries(target);
  std::string target_dir = std::filesystem::path(target).parent_path().string();
  if (target_dir.empty()) target_dir = ".";

  // The permissions of the file that is replaced, when it is a regular one;
  // otherwise the new file gets those of a new file (0666 as the umask
  // reduces it).
  struct stat st;
  std::optional<mode_t> kept_mode;
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) kept_mode = st.st_mode & 0777;

  // The temporary file stands beside its target, so that the rename keeps
  // both on one file system.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporary_name(target);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int errnum = errno;
    // A directory this user may not write, around a file that may be written.
    if ((errnum == EACCES || errnum == EPERM) && kept_mode) return write_in_place(target, text);
    return io_error("failed to create a temporary file in " + target_dir, errnum);
  }

  auto fail = [&](Error error) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  // Before any text is in it, so that it is never readable more widely.
  if (kept_mode && ::fchmod(fd, *kept_mode) != 0) return fail(io_error("failed to set the mode of " + temp, errno));
  if (auto written = write_all(fd, text, 0); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(io_error("failed to flush the state file", errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(io_error("failed to close the state file", errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(io_error("failed to replace " + target, errno));

  // Make the rename itself durable; the new file is in place either way.
  int dir_fd = ::open(target_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return ok();
}

}  // namespace tamble
