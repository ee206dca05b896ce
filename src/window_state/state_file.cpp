// The state file: its location, its reader and its writer.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib/gstdio.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "src/window_state/window_state.h"

namespace tamble {

namespace {

constexpr std::size_t kReadBufferSize = 8192;

Error io_error(std::string what, int errnum) {
  return make_error(std::move(what) + ": " + std::strerror(errnum), "Io");
}

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);

  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size < 0) size = 512;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::string(found->pw_dir);
}

// --- Reader ---------------------------------------------------------------

// The ten keys of a record, in field order.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr uint16_t kAllFieldsSeen = (1u << kFieldNames.size()) - 1;

int field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (kFieldNames[i] == key) return static_cast<int>(i);
  return -1;
}

// Follows nlohmann-json's event stream and builds the map, refusing on the
// first event that breaks the format. Its DOM parser would keep the last of
// two equal keys and take 800.0 for a number; events let us refuse both.
class StateFileReader {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit StateFileReader(WindowSnapshotMap& out) : out_(out) {}

  bool null() {
    if (skipping()) return true;
    return false;
  }
  bool boolean(bool value) {
    if (skipping()) return true;
    int field = next_field();
    if (field < 6) return false;  // also -1: not inside a record
    bool* slot[] = {&record_.maximized, &record_.visible, &record_.decorated, &record_.fullscreen};
    *slot[field - 6] = value;
    return true;
  }
  bool number_integer(number_integer_t value) {
    if (skipping()) return true;
    return set_integer(next_field(), value < 0, value < 0 ? 0 : static_cast<uint64_t>(value), value);
  }
  bool number_unsigned(number_unsigned_t value) {
    if (skipping()) return true;
    return set_integer(next_field(), false, value, 0);
  }
  // A fraction or an exponent, and any integer too large for 64 bits.
  bool number_float(number_float_t, const string_t&) { return skipping(); }
  bool string(string_t&) { return skipping(); }
  bool binary(binary_t&) { return skipping(); }

  bool start_object(std::size_t) {
    if (skip_open()) return true;
    switch (where_) {
      case Where::kTop:
        where_ = Where::kLabels;
        return true;
      case Where::kLabels:
        where_ = Where::kRecordObject;
        begin_record();
        return true;
      default:
        return false;
    }
  }
  bool key(string_t& name) {
    if (skip_depth_ > 0) return true;
    if (where_ == Where::kLabels) {
      label_ = std::move(name);
      return true;
    }
    // Only a record object remains: the top level and arrays have no keys.
    int field = field_index(name);
    if (field < 0) {
      skip_next_ = true;  // another key: its value, however nested, is skipped
      return true;
    }
    if (seen_ & (1u << field)) return false;
    field_ = field;
    return true;
  }
  bool end_object() {
    if (skip_close()) return true;
    if (where_ == Where::kLabels) {
      where_ = Where::kDone;
      return true;
    }
    if (seen_ != kAllFieldsSeen) return false;
    end_record();
    return true;
  }
  bool start_array(std::size_t) {
    if (skip_open()) return true;
    if (where_ != Where::kLabels) return false;
    where_ = Where::kRecordArray;
    begin_record();
    return true;
  }
  bool end_array() {
    if (skip_close()) return true;
    if (array_index_ != static_cast<int>(kFieldNames.size())) return false;
    end_record();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool done() const { return where_ == Where::kDone; }

 private:
  enum class Where { kTop, kLabels, kRecordObject, kRecordArray, kDone };

  // For a scalar value: whether it belongs to a skipped member.
  bool skipping() {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    return false;
  }
  bool skip_open() {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (skip_next_) {
      skip_next_ = false;
      skip_depth_ = 1;
      return true;
    }
    return false;
  }
  bool skip_close() {
    if (skip_depth_ == 0) return false;
    --skip_depth_;
    return true;
  }

  void begin_record() {
    record_ = WindowSnapshot{};
    seen_ = 0;
    field_ = -1;
    array_index_ = 0;
  }
  void end_record() {
    out_.insert_or_assign(std::move(label_), record_);  // the later of two equal labels wins
    where_ = Where::kLabels;
  }

  // The field that the next scalar value fills, or -1 when a scalar stands
  // where a record or the top-level object should.
  int next_field() {
    if (where_ == Where::kRecordObject) {
      int field = field_;
      seen_ |= static_cast<uint16_t>(1u << field);
      field_ = -1;
      return field;
    }
    if (where_ == Where::kRecordArray) {
      if (array_index_ >= static_cast<int>(kFieldNames.size())) return -1;
      int field = array_index_++;
      seen_ |= static_cast<uint16_t>(1u << field);
      return field;
    }
    return -1;
  }

  bool set_integer(int field, bool negative, uint64_t magnitude, int64_t signed_value) {
    if (field < 0 || field >= 6) return false;
    if (field < 2) {
      if (negative || magnitude > UINT32_MAX) return false;
      (field == 0 ? record_.width : record_.height) = static_cast<uint32_t>(magnitude);
      return true;
    }
    int64_t value = negative ? signed_value : static_cast<int64_t>(std::min<uint64_t>(magnitude, INT64_MAX));
    if (value < INT32_MIN || value > INT32_MAX) return false;
    int32_t* slot[] = {&record_.x, &record_.y, &record_.prev_x, &record_.prev_y};
    *slot[field - 2] = static_cast<int32_t>(value);
    return true;
  }

  WindowSnapshotMap& out_;
  Where where_ = Where::kTop;
  int skip_depth_ = 0;
  bool skip_next_ = false;
  std::string label_;
  WindowSnapshot record_;
  uint16_t seen_ = 0;
  int field_ = -1;
  int array_index_ = 0;
};

// --- Writer ---------------------------------------------------------------

void append_label(std::string& out, std::string_view label) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : label) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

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

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("failed to write the state file", errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

std::string temporary_name(const std::string& path) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = path + ".tmp-";
  for (int i = 0; i < 10; ++i) name += kChars[random() % (sizeof kChars - 1)];
  return name;
}

}  // namespace

std::optional<std::string> user_config_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return (std::filesystem::path(*home) / ".config").string();
}

std::optional<std::string> window_state_path(std::string_view file_name) {
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  return (std::filesystem::path(*config) / kAppIdentifier / file_name).string();
}

Result<WindowSnapshotMap> parse_window_states(std::string_view text) {
  // The reader would skip a byte-order mark; the file holds none.
  if (text.starts_with("\xEF\xBB\xBF")) return make_error("unexpected byte-order mark", "Parse");
  WindowSnapshotMap entries;
  StateFileReader reader(entries);
  bool parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                          /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !reader.done()) return make_error("the state file is not a valid window-state map", "Parse");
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
    append_label(out, label);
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

  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_error("failed to open " + *path, errno);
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
  std::filesystem::path target(path);
  std::string dir = target.parent_path().string();
  if (g_mkdir_with_parents(dir.c_str(), 0777) != 0) return io_error("failed to create " + dir, errno);

  // A temporary file beside the state file, created as the state file itself
  // would be (0666 as the umask reduces it), so that the rename keeps both
  // on one file system and the replaced file has the usual permissions.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = temporary_name(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return io_error("failed to create a temporary file in " + dir, errno);

  auto fail = [&](Error error) -> Result<void> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  if (auto written = write_all(fd, text); !written) return fail(written.error());
  if (::fsync(fd) != 0) return fail(io_error("failed to flush the state file", errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(io_error("failed to close the state file", errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(io_error("failed to replace " + path, errno));

  // Make the rename itself durable; the new file is in place either way.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return ok();
}

}  // namespace tamble
