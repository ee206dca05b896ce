# The hardening that Debian builds every package with (dpkg-buildflags), for
# every target of the build: the program, its tests, benchmarks and fuzzers.
# Included from the top-level CMakeLists.txt before any target is made.
#
# - stack protector on functions with arrays or addresses of locals taken;
# - FORTIFY_SOURCE=2, the checked variants of the C library's string and
#   memory functions, where the compiler optimises (without optimisation it
#   does nothing, and newer C libraries warn) and not under the sanitizers,
#   which check those calls themselves and miss the checked variants;
# - control-flow protection (indirect branch tracking and shadow stack marks)
#   where the compiler has it for the target (x86);
# - position-independent executables, libraries and modules;
# - the whole relocation table resolved at load and then made read-only.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

add_compile_options(-fstack-protector-strong)

if(NOT TAMBLE_SANITIZE AND NOT TAMBLE_FUZZ)
  # Any level the caller's flags set is replaced.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()

check_c_compiler_flag(-fcf-protection TAMBLE_C_HAS_CF_PROTECTION)
check_cxx_compiler_flag(-fcf-protection TAMBLE_CXX_HAS_CF_PROTECTION)
if(TAMBLE_C_HAS_CF_PROTECTION AND TAMBLE_CXX_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(LANGUAGES C CXX)
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker makes no position-independent executables")
endif()

add_link_options(LINKER:-z,relro,-z,now)

# No absolute path of the source or build tree in what is compiled: __FILE__
# and std::source_location (the fatal report's file name) and the debug
# information name the files relative to their tree, so that a report reads
# "src/window/main_window.cpp:232:43" and two builds of one commit in two
# directories make the same binaries. -ffile-prefix-map is the macro and the
# debug-information maps together. The source tree's files are named from
# its root, the build tree's (generated files, and the compiler's working
# directories) from its root, which itself is "."; the include roots' links
# map to the source folders they link to (cmake/layers.cmake). GCC takes the
# last map that matches and clang the longest, so each map comes after the
# shorter ones it extends.
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=" "-ffile-prefix-map=${CMAKE_BINARY_DIR}=."
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}/=")
