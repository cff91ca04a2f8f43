# cmake -DPROGRAM=<built program> -DSTRIPPED=<output> -DDEBUG_DIR=<folder> [-DOBJCOPY=<tool> -DREADELF=<tool>]
#       -P split_debug_symbols.cmake
#
# Writes the program stripped to STRIPPED and its debug symbols to DEBUG_DIR/.build-id/xx/yyyy.debug, where gdb
# looks for them under /usr/lib/debug. The symbols of the program's previous build are removed, so DEBUG_DIR
# holds those of the current programs only. The build passes the binutils of its toolchain, which a cross build
# needs: the host's objcopy does not know the target's machine.
find_program(OBJCOPY objcopy REQUIRED)
find_program(READELF readelf REQUIRED)

execute_process(COMMAND ${READELF} -n ${PROGRAM} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${PROGRAM} has no build id")
endif()
set(debug_file "${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")

get_filename_component(name ${PROGRAM} NAME)
set(record "${DEBUG_DIR}/${name}.path")
if(EXISTS ${record})
  file(READ ${record} previous)
  if(NOT previous STREQUAL debug_file)
    file(REMOVE ${previous})
    get_filename_component(previous_folder ${previous} DIRECTORY)
    file(GLOB left ${previous_folder}/*)
    if(NOT left)
      file(REMOVE_RECURSE ${previous_folder})
    endif()
  endif()
endif()

get_filename_component(debug_folder ${debug_file} DIRECTORY)
file(MAKE_DIRECTORY ${debug_folder})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections ${PROGRAM} ${debug_file}
                COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${OBJCOPY} --strip-unneeded --remove-section=.comment --remove-section=.note
                        --add-gnu-debuglink=${debug_file} ${PROGRAM} ${STRIPPED}
                COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${record} ${debug_file})
