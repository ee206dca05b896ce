#include "src/single_instance/instance_rules.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tamble {

std::string single_instance_bus_name(std::string_view app_identifier) {
  std::string name(app_identifier);
  name += kGuardNameSuffix;
  return name;
}

std::string object_path_for_bus_name(std::string_view bus_name) {
  std::string path(bus_name);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  for (char& c : path) {
    if (c == '-') c = '_';
  }
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

BusEnvironment read_bus_environment() {
  BusEnvironment env;
  if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) env.session_bus_address = value;
  if (const char* value = std::getenv("XDG_RUNTIME_DIR")) env.runtime_dir = value;
  env.effective_uid = static_cast<unsigned>(::geteuid());
  return env;
}

std::string session_bus_address(const BusEnvironment& env) {
  if (env.session_bus_address && is_valid_utf8(*env.session_bus_address))
    return *env.session_bus_address;
  std::string runtime_dir;
  if (env.runtime_dir && is_valid_utf8(*env.runtime_dir))
    runtime_dir = *env.runtime_dir;
  else
    runtime_dir = "/run/user/" + std::to_string(env.effective_uid);
  return "unix:path=" + runtime_dir + "/bus";
}

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when
// it is ill-formed; then `*bad` is the length of the maximal subpart to
// replace (at least 1).
size_t utf8_sequence_length(std::string_view s, size_t* bad) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    if (i >= s.size()) {
      *bad = i;
      return 0;
    }
    unsigned char b = byte(i);
    bool fits = (i == 1) ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) {
      *bad = i;
      return 0;
    }
  }
  return need;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t bad = 0;
    size_t n = utf8_sequence_length(bytes, &bad);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t bad = 0;
    size_t n = utf8_sequence_length(bytes, &bad);
    if (n == 0) {
      out += kReplacement;
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

std::vector<std::string> lossy_arguments(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  out.reserve(raw.size());
  for (const auto& arg : raw) out.push_back(utf8_lossy(arg));
  return out;
}

std::string directory_text(const std::optional<std::string>& raw) {
  if (!raw || !is_valid_utf8(*raw)) return {};
  return *raw;
}

std::optional<std::string> current_directory_bytes() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::string guard_interface_element(int indent) {
  auto line = [&](int depth, std::string_view text) {
    return std::string(static_cast<size_t>(indent + depth), ' ') + std::string(text) + "\n";
  };
  std::string xml;
  xml += line(0, "<interface name=\"org.SingleInstance.DBus\">");
  xml += line(2, "<method name=\"ExecuteCallback\">");
  xml += line(4, "<arg name=\"argv\" type=\"as\" direction=\"in\"/>");
  xml += line(4, "<arg name=\"cwd\" type=\"s\" direction=\"in\"/>");
  xml += line(2, "</method>");
  xml += line(0, "</interface>");
  return xml;
}

std::string guard_introspection_document() {
  // The standard interfaces that the connection serves on every object,
  // written in the same form as the guard's own element.
  static constexpr std::string_view kStandard =
      "  <interface name=\"org.freedesktop.DBus.Peer\">\n"
      "    <method name=\"Ping\"/>\n"
      "    <method name=\"GetMachineId\">\n"
      "      <arg name=\"machine_uuid\" type=\"s\" direction=\"out\"/>\n"
      "    </method>\n"
      "  </interface>\n"
      "  <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
      "    <method name=\"Introspect\">\n"
      "      <arg name=\"xml_data\" type=\"s\" direction=\"out\"/>\n"
      "    </method>\n"
      "  </interface>\n"
      "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
      "    <method name=\"Get\">\n"
      "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
      "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
      "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
      "    </method>\n"
      "    <method name=\"Set\">\n"
      "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
      "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
      "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
      "    </method>\n"
      "    <method name=\"GetAll\">\n"
      "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
      "      <arg name=\"props\" type=\"a{sv}\" direction=\"out\"/>\n"
      "    </method>\n"
      "    <signal name=\"PropertiesChanged\">\n"
      "      <arg name=\"interface_name\" type=\"s\"/>\n"
      "      <arg name=\"changed_properties\" type=\"a{sv}\"/>\n"
      "      <arg name=\"invalidated_properties\" type=\"as\"/>\n"
      "    </signal>\n"
      "  </interface>\n";
  std::string xml =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
      "<node>\n";
  xml += kStandard;
  xml += guard_interface_element(2);
  xml += "</node>\n";
  return xml;
}

}  // namespace tamble
