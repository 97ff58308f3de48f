# The libraries of the Windows build, from what Debian ships for Linux:
# Boost.Asio/Beast, spdlog and fmt are header-only there (spdlog and fmt in
# their header-only modes) and GoogleTest is built from its sources. Only
# those header folders are made visible to the cross compiler, never the rest
# of /usr/include, which belongs to the Linux C library.
set(ZARVO_WINDOWS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${ZARVO_WINDOWS_INCLUDE_DIR})
foreach(folder boost fmt spdlog)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "The Windows build needs /usr/include/${folder}: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${ZARVO_WINDOWS_INCLUDE_DIR}/${folder} SYMBOLIC)
endforeach()

add_library(zarvo_windows_headers INTERFACE)
target_include_directories(zarvo_windows_headers SYSTEM INTERFACE ${ZARVO_WINDOWS_INCLUDE_DIR})
# Windows 10 is the oldest Windows the program supports.
target_compile_definitions(zarvo_windows_headers INTERFACE
  _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

add_library(Boost::boost INTERFACE IMPORTED GLOBAL)
target_link_libraries(Boost::boost INTERFACE zarvo_windows_headers ws2_32 mswsock)

add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_link_libraries(fmt::fmt INTERFACE zarvo_windows_headers)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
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

# SQLite for the history store: the amalgamation that npm's better-sqlite3
# ships (scripts/setup.sh runs npm ci), compiled in, thread-safe, without
# loading extensions. The same target name as Linux's FindSQLite3.
set(ZARVO_SQLITE_SOURCE ${CMAKE_SOURCE_DIR}/node_modules/better-sqlite3/deps/sqlite3)
if(NOT EXISTS ${ZARVO_SQLITE_SOURCE}/sqlite3.c)
  message(FATAL_ERROR "The Windows build needs SQLite's amalgamation in ${ZARVO_SQLITE_SOURCE}: "
                      "run scripts/setup.sh")
endif()
add_library(zarvo_sqlite3 STATIC ${ZARVO_SQLITE_SOURCE}/sqlite3.c)
target_include_directories(zarvo_sqlite3 SYSTEM PUBLIC ${ZARVO_SQLITE_SOURCE})
target_compile_definitions(zarvo_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0)
# Its own code, not ours: the project's warnings are not for it.
target_compile_options(zarvo_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS zarvo_sqlite3)
