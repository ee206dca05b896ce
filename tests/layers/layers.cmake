# Each case is a source file with one include that runs up a layer (or
# reaches for a toolkit below the platform layer), compiled with the include
# path of the layer it would belong to: an object library linked to that
# layer's target, outside the default build. The test builds it and passes
# only when the compiler reports the header as not found.
#
#   name | layer's target | the included header
set(tamble_upward_includes
  "model_includes_bridge|tamble_model|\"src/bridge/dispatcher.h\""
  "model_includes_shell|tamble_model|\"src/shell/shell.h\""
  "model_includes_gtk|tamble_model|<gtk/gtk.h>"
  "manifest_includes_bridge|tamble_manifest|\"src/bridge/page_api.h\""
  "manifest_includes_model|tamble_manifest|\"src/model/service.h\""
  "base_includes_manifest|tamble_base|\"manifest/manifest.h\""
  "bridge_includes_window|tamble_bridge|\"src/window/webview_glue.h\""
  "bridge_includes_bus|tamble_bridge|\"src/bus/single_instance.h\""
  "bridge_includes_webkit|tamble_bridge|<webkit2/webkit2.h>"
  "window_state_includes_shell|tamble_window_state|\"src/shell/shell.h\""
  "shell_includes_window|tamble_shell|\"src/window/gtk_window_system.h\""
  "shell_includes_gtk|tamble_shell|<gtk/gtk.h>"
  "shell_includes_webkit|tamble_shell|<webkit2/webkit2.h>"
  "instance_rules_includes_gio|tamble_instance_rules|<gio/gio.h>"
  "second_instance_includes_bus|tamble_second_instance|\"src/bus/single_instance.h\""
)
foreach(case ${tamble_upward_includes})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 layer)
  list(GET fields 2 header)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/layers/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include ${header}\n")
  add_library(layer_check_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(layer_check_${name} PRIVATE ${layer})
  add_test(NAME layers.${name}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target layer_check_${name})
  # GCC: "src/bridge/dispatcher.h: No such file or directory";
  # clang: "'src/bridge/dispatcher.h' file not found".
  string(REGEX REPLACE "^[\"<](.*)[\">]$" "\\1" path "${header}")
  string(REPLACE "." "\\." path "${path}")
  set_tests_properties(layers.${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "${path}'?: No such file or directory;'${path}' file not found"
    # Builds in the one build tree run one at a time.
    RESOURCE_LOCK tamble_build_tree
    TIMEOUT 120 LABELS unit)
endforeach()
