# tamble_include_root(TARGET SCOPE FOLDER...)
# Gives TARGET an include root of its own: a directory of the build tree
# that holds, under each FOLDER's path in the source tree, a link to that
# folder. The target's files, and those of whatever links it (SCOPE PUBLIC or
# INTERFACE), include the folder's headers as "FOLDER/header.h", as they would
# from the source root. The source root itself is on no include path: a
# target sees the roots of its own layer and of the layers it links, and
# nothing else, so that an include of a header of a layer above it is not
# found and fails to compile.
function(tamble_include_root target scope)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  # A link a target no longer has (from an earlier configure of this build
  # tree) goes, or its folder would stay reachable.
  file(GLOB_RECURSE present LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
  foreach(entry ${present})
    if(IS_SYMLINK ${root}/${entry} AND NOT entry IN_LIST ARGN)
      file(REMOVE ${root}/${entry})
    endif()
  endforeach()
  foreach(folder ${ARGN})
    set(link ${root}/${folder})
    set(points_to "")
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} points_to)
    endif()
    # Made anew when the source tree has moved.
    if(NOT points_to STREQUAL ${CMAKE_SOURCE_DIR}/${folder})
      get_filename_component(parent ${link} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(REMOVE ${link})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${root})
  # A header found through the root is named by its path in the source tree
  # (cmake/hardening.cmake): after the build tree's own map, which GCC would
  # take otherwise.
  target_compile_options(${target} ${scope} "-ffile-prefix-map=${root}/=")
endfunction()
