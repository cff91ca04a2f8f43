# flashtally_install_program(TARGET DESTINATION COMPONENT)
# Installs the program stripped into DESTINATION as part of COMPONENT; its debug symbols go to the component
# "debug" (the package flashtally-dbg) under lib/debug/.build-id.
set(FLASHTALLY_DEBUG_SYMBOLS_DIR ${PROJECT_BINARY_DIR}/debug-symbols)

function(flashtally_install_program target destination component)
  set(stripped ${PROJECT_BINARY_DIR}/stripped/${target})
  add_custom_command(OUTPUT ${stripped}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/stripped
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DSTRIPPED=${stripped}
              -DDEBUG_DIR=${FLASHTALLY_DEBUG_SYMBOLS_DIR} -DOBJCOPY=${CMAKE_OBJCOPY} -DREADELF=${CMAKE_READELF}
              -P ${PROJECT_SOURCE_DIR}/cmake/split_debug_symbols.cmake
      DEPENDS ${target} ${PROJECT_SOURCE_DIR}/cmake/split_debug_symbols.cmake
      VERBATIM)
  add_custom_target(${target}_stripped ALL DEPENDS ${stripped})
  install(PROGRAMS ${stripped} DESTINATION ${destination} COMPONENT ${component})
endfunction()
