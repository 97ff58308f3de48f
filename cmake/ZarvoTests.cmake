# zarvo_unit_tests(NAME SOURCES ... LIBS ... [TEST_PREFIX PREFIX]): one
# GoogleTest binary for a subsystem, its cases registered with CTest under
# the label "unit", their names led by PREFIX when given (so that
# `ctest -R PREFIX` picks out the subsystem's cases).
function(zarvo_unit_tests name)
  if(NOT ZARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TEST_PREFIX" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_PREFIX "${ARG_TEST_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit ENVIRONMENT "ZARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
