# tamble_embed_text(TARGET SYMBOL FILE)
# Embeds FILE as `extern const std::string_view SYMBOL;` (namespace
# tamble::embedded) in TARGET, which is defined in the calling directory. The
# header "embedded/SYMBOL.h" declares it, on TARGET's include path alone.
# The target tamble_generated makes every embedded file, without compiling.
add_custom_target(tamble_generated)
function(tamble_embed_text target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(root "${CMAKE_BINARY_DIR}/embedded_roots/${target}")
  set(out_cpp "${root}/embedded/${symbol}.cpp")
  set(out_h "${root}/embedded/${symbol}.h")
  add_custom_command(
    OUTPUT "${out_cpp}" "${out_h}"
    COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT_CPP=${out_cpp} -DOUT_H=${out_h} -DSYMBOL=${symbol}
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    DEPENDS "${abs}" "${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake"
    COMMENT "Embedding ${file}"
    VERBATIM)
  # The generated files are made by a target of their own too, which
  # tamble_generated builds: clang-tidy needs them before the build.
  add_custom_target(tamble_embed_${symbol} DEPENDS "${out_cpp}" "${out_h}")
  add_dependencies(${target} tamble_embed_${symbol})
  add_dependencies(tamble_generated tamble_embed_${symbol})
  target_sources(${target} PRIVATE "${out_cpp}" "${out_h}")
  target_include_directories(${target} PRIVATE "${root}")
endfunction()
