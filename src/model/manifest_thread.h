#pragma once
// The hand-over of the manifest from a large-stack worker thread.

#include <cstddef>
#include <functional>
#include <optional>

#include "manifest/manifest.h"

namespace tamble {

inline constexpr std::size_t kManifestThreadStack = std::size_t{8} * 1024 * 1024;
inline constexpr const char* kManifestThreadName = "manifest-create";
inline constexpr std::string_view kManifestThreadFailed = "the generated manifest context failed during creation";

// Runs `build` on a native thread with an 8 MiB stack and waits for it. A
// fatal failure on that thread writes the thread's own report and ends the
// thread, not the process; then the calling thread writes one line and ends
// the process with status 101. Failing to start or join the thread is fatal.
Manifest hand_over_manifest(const std::function<Manifest()>& build);

// The stack size the thread asks for after the system's rules: at least the
// system's minimum, and `page_size`-aligned when `round_to_pages`.
std::size_t manifest_stack_size(std::size_t requested, std::size_t system_minimum, std::size_t page_size,
                                bool round_to_pages);

}  // namespace tamble
