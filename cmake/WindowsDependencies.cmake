# The Windows build's libraries: the cross builds' header-only libraries and
# SQLite (CrossBuildLibraries.cmake) with the Windows API's definitions and
# libraries, and GoogleTest built from its sources.
include(${CMAKE_CURRENT_LIST_DIR}/CrossBuildLibraries.cmake)

# Windows 10 is the oldest Windows the program supports.
target_compile_definitions(zarvo_cross_headers INTERFACE
  _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)
# File names as UTF-16, so that the log folder may hold any character of a
# user's name, not only those of the ANSI code page.
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_WCHAR_FILENAMES)

if(ZARVO_BUILD_TESTS)
  set(ZARVO_GOOGLETEST_SOURCE /usr/src/googletest)
  if(NOT EXISTS ${ZARVO_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "The Windows build needs GoogleTest's sources in ${ZARVO_GOOGLETEST_SOURCE}: "
                        "run scripts/setup.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # Its CMake project defines GTest::gtest, GTest::gmock and GTest::gtest_main.
  add_subdirectory(${ZARVO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
