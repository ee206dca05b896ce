# Read by cpack before each generator (CPACK_PROJECT_CONFIG_FILE).
#
# The packages' time stamps are SOURCE_DATE_EPOCH, so that two builds of one
# commit make the same .deb: the caller's value when set, otherwise the time
# of the commit that the source tree has checked out, and in a tree outside
# git the time the top-level CMakeLists.txt was last changed.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(tamble_epoch "")
  file(REAL_PATH ${CPACK_TAMBLE_SOURCE_DIR} tamble_source)
  execute_process(COMMAND git rev-parse --show-toplevel WORKING_DIRECTORY ${CPACK_TAMBLE_SOURCE_DIR}
                  OUTPUT_VARIABLE tamble_top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE tamble_failed)
  # Only the tree's own repository: not one that a copy of it lies in.
  if(NOT tamble_failed AND tamble_top STREQUAL tamble_source)
    execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${CPACK_TAMBLE_SOURCE_DIR}
                    OUTPUT_VARIABLE tamble_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT tamble_epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP ${CPACK_TAMBLE_SOURCE_DIR}/CMakeLists.txt tamble_epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${tamble_epoch})
endif()
