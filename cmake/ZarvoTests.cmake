# zarvo_unit_tests(NAME SOURCES ... LIBS ... [TEST_PREFIX PREFIX]
#                  [RESOURCE_LOCK LOCK]): one GoogleTest binary for a subsystem,
# its cases registered with CTest under the label "unit", their names led by
# PREFIX when given (so that `ctest -R PREFIX` picks out the subsystem's
# cases). With LOCK, ctest runs none of its cases beside another test that
# holds the same lock (a thing outside the test's own folders that they share).
function(zarvo_unit_tests name)
  if(NOT ZARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TEST_PREFIX;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_PREFIX "${ARG_TEST_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit ENVIRONMENT "ZARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${lock})
endfunction()
