#include "src/launcher/app_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "src/launcher/app_entry.h"

namespace tamble {

namespace {

// The program's status for every failed start.
constexpr int kFatalStatus = 101;

[[noreturn]] void fail(std::string_view module, std::string_view reason) {
  std::fprintf(stderr, "Failed to load the program module %.*s: %.*s\n", static_cast<int>(module.size()), module.data(),
               static_cast<int>(reason.size()), reason.data());
  std::fflush(stderr);
  ::_exit(kFatalStatus);
}

}  // namespace

std::optional<std::string> module_path_beside(std::string_view executable_path, std::string_view module_name) {
  size_t slash = executable_path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string path(executable_path.substr(0, slash + 1));
  path += module_name;
  return path;
}

std::optional<std::string> own_executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

void enter_app_module(std::string_view module_name, int argc, char** argv) {
  std::optional<std::string> executable = own_executable_path();
  if (!executable) fail(module_name, "the launcher's own path cannot be read from /proc/self/exe");
  std::optional<std::string> path = module_path_beside(*executable, module_name);
  if (!path) fail(module_name, "the launcher's own path has no directory");
  // An absolute path: the loader searches nothing, and no variable of the
  // environment can point it elsewhere. Global, so that what the module
  // brings in is visible to everything the toolkit loads later, as it was
  // for a linked program.
  void* module = ::dlopen(path->c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!module) {
    const char* reason = ::dlerror();
    fail(*path, reason ? reason : "unknown error");
  }
  auto entry = reinterpret_cast<AppEntry>(::dlsym(module, kAppEntrySymbol));
  if (!entry) {
    const char* reason = ::dlerror();
    fail(*path, reason ? reason : "no entry point");
  }
  std::exit(entry(argc, argv));
}

}  // namespace tamble
