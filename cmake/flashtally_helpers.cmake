# flashtally_label_discovered_tests(TARGET LABEL...)
# Gives every test that gtest_discover_tests finds in TARGET all the labels. Its PROPERTIES reach
# set_tests_properties as one flat list, where a second label would become a property name of its own; this script
# runs after the discovered tests are added and sets the labels as one list.
function(flashtally_label_discovered_tests target)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${script}
       "foreach(test IN LISTS ${target}_TESTS)\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARGN}\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# flashtally_add_gtest(NAME SOURCES ... LIBS ... [LABELS label...])
# One GoogleTest executable; its cases are discovered when ctest runs, so a build
# never executes test binaries.
function(flashtally_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE flashtally_settings ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if("concurrency" IN_LIST ARG_LABELS AND TARGET flashtally_concurrency_tests)
    add_dependencies(flashtally_concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 300)
  if(ARG_LABELS)
    flashtally_label_discovered_tests(${name} ${ARG_LABELS})
  endif()
endfunction()
