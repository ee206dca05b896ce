/*
 * Derives the single-instance guard's names and the text of a handover from plain inputs, with no
 * bus involved. The bus name is the application identifier plus a fixed suffix, and
 * object_path_for_bus_name turns such a name into the path of the guard's object. The arguments
 * and the working directory are turned into text that a D-Bus string can carry, since such strings
 * must be valid UTF-8. guard_introspection_document builds the XML of the guard's object from the
 * standard interfaces followed by guard_interface_element.
 */
#include "src/single_instance/instance_rules.h"

#include <unistd.h>

#include <cerrno>

namespace tamble {

// Plain concatenation with nothing checked: "a.b" gives "a.b.SingleInstance", and an empty
// identifier gives the suffix alone.
std::string single_instance_bus_name(std::string_view app_identifier) {
  std::string name(app_identifier);
  name += kGuardNameSuffix;
  return name;
}

// The two passes run in turn, so "a.b-c" becomes "a/b-c", then "a/b_c", then "/a/b_c"; an empty
// name becomes "/".
std::string object_path_for_bus_name(std::string_view bus_name) {
  std::string path(bus_name);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  for (char& c : path) {
    if (c == '-') c = '_';
  }
  // The empty check comes first so that front() is never called on an empty string.
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

// One output per input, in the same order, so the receiver sees as many arguments as were passed.
std::vector<std::string> lossy_arguments(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  out.reserve(raw.size());
  for (const auto& arg : raw) out.push_back(utf8_lossy(arg));
  return out;
}

std::string directory_text(const std::optional<std::string>& raw) {
  // An absent or invalid directory becomes empty rather than lossy text, so the directory is
  // passed whole or not at all.
  if (!raw || !is_valid_utf8(*raw)) return {};
  return *raw;
}

std::optional<std::string> current_directory_bytes() {
  // The buffer starts at 256 bytes and doubles on each ERANGE (512, 1024, …) until the path fits.
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) {
      // getcwd writes a NUL-terminated path into the zero-filled buffer; cutting at the first NUL
      // drops the unused tail.
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // Any error other than a too-small buffer, such as a removed directory, ends the loop with no
    // value.
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// Each line gets indent + depth spaces: with indent 2, the arg lines get 6 spaces, matching the
// args in the standard interfaces.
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
  // The standard interfaces come first, then the guard's element at indent 2, so that it lines up
  // with them inside <node>.
  xml += kStandard;
  xml += guard_interface_element(2);
  xml += "</node>\n";
  return xml;
}

}  // namespace tamble
