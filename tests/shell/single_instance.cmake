# The single-instance guard's tests start later launches as child processes
# of this helper.
add_executable(single_instance_helper ${CMAKE_CURRENT_LIST_DIR}/single_instance_helper.cpp)
target_link_libraries(single_instance_helper PRIVATE tamble_shell tamble_bus)
tamble_include_root(single_instance_helper PRIVATE tests)
add_dependencies(tamble_shell_tests single_instance_helper)
target_compile_definitions(tamble_shell_tests PRIVATE
  TAMBLE_SINGLE_INSTANCE_HELPER="$<TARGET_FILE:single_instance_helper>")
