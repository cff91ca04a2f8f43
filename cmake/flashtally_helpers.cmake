# flashtally_add_gtest(NAME SOURCES ... LIBS ... [LABELS label])
# One GoogleTest executable; its cases are discovered when ctest runs, so a build
# never executes test binaries.
function(flashtally_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE flashtally_settings ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if("concurrency" IN_LIST ARG_LABELS AND TARGET flashtally_concurrency_tests)
    add_dependencies(flashtally_concurrency_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ${properties})
endfunction()
