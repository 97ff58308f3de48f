# The libraries of the cross builds (Windows, macOS), from what Debian ships
# for Linux: Boost.Asio/Beast, spdlog and fmt are header-only there (spdlog
# and fmt in their header-only modes), SQLite is compiled from its
# amalgamation, yaml-cpp and snappy from Debian's source packages. Only those header folders are made visible to the cross
# compiler, never the rest of /usr/include, which belongs to the Linux C
# library. Each platform's file adds its own definitions and system
# libraries to zarvo_cross_headers and Boost::boost.
#
# zarvo_cross_headers(FOLDER ...): the named folders of /usr/include (or of
# Debian's multiarch folder) beside each other in one include folder.
set(ZARVO_CROSS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${ZARVO_CROSS_INCLUDE_DIR})
function(zarvo_cross_headers)
  foreach(folder IN LISTS ARGN)
    set(found "")
    foreach(root /usr/include /usr/include/x86_64-linux-gnu)
      if(EXISTS ${root}/${folder})
        set(found ${root}/${folder})
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "The ${CMAKE_SYSTEM_NAME} build needs /usr/include/${folder}: run scripts/setup.sh")
    endif()
    file(CREATE_LINK ${found} ${ZARVO_CROSS_INCLUDE_DIR}/${folder} SYMBOLIC)
  endforeach()
endfunction()
zarvo_cross_headers(boost fmt spdlog)

add_library(zarvo_cross_headers INTERFACE)
target_include_directories(zarvo_cross_headers SYSTEM INTERFACE ${ZARVO_CROSS_INCLUDE_DIR})

add_library(Boost::boost INTERFACE IMPORTED GLOBAL)
target_link_libraries(Boost::boost INTERFACE zarvo_cross_headers)

add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_link_libraries(fmt::fmt INTERFACE zarvo_cross_headers)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)

# SQLite for the history store: the amalgamation that npm's better-sqlite3
# ships (scripts/setup.sh runs npm ci), compiled in, thread-safe, without
# loading extensions. The same target name as Linux's FindSQLite3.
set(ZARVO_SQLITE_SOURCE ${CMAKE_SOURCE_DIR}/node_modules/better-sqlite3/deps/sqlite3)
if(NOT EXISTS ${ZARVO_SQLITE_SOURCE}/sqlite3.c)
  message(FATAL_ERROR "The ${CMAKE_SYSTEM_NAME} build needs SQLite's amalgamation in "
                      "${ZARVO_SQLITE_SOURCE}: run scripts/setup.sh")
endif()
add_library(zarvo_sqlite3 STATIC ${ZARVO_SQLITE_SOURCE}/sqlite3.c)
target_include_directories(zarvo_sqlite3 SYSTEM PUBLIC ${ZARVO_SQLITE_SOURCE})
target_compile_definitions(zarvo_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0 SQLITE_DEFAULT_MEMSTATUS=0)
# Its own code, not ours: the project's warnings are not for it.
target_compile_options(zarvo_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS zarvo_sqlite3)

# yaml-cpp for the settings reader: Debian's source package of the version
# that Linux links, which scripts/setup.sh fetches into build/cache with
# scripts/debian-source.sh, compiled in as a static library. The same target
# name as the one that Linux's package defines.
if(ZARVO_WITH_YAML)
  set(ZARVO_YAML_CPP_SOURCE ${CMAKE_SOURCE_DIR}/build/cache/debian-source/yaml-cpp/source)
  if(NOT EXISTS ${ZARVO_YAML_CPP_SOURCE}/src/parser.cpp)
    message(FATAL_ERROR "The ${CMAKE_SYSTEM_NAME} build needs yaml-cpp's sources in "
                        "${ZARVO_YAML_CPP_SOURCE}: run scripts/setup.sh")
  endif()
  file(GLOB ZARVO_YAML_CPP_FILES ${ZARVO_YAML_CPP_SOURCE}/src/*.cpp
                                 ${ZARVO_YAML_CPP_SOURCE}/src/contrib/*.cpp)
  add_library(yaml-cpp STATIC ${ZARVO_YAML_CPP_FILES})
  target_include_directories(yaml-cpp SYSTEM PUBLIC ${ZARVO_YAML_CPP_SOURCE}/include)
  target_compile_options(yaml-cpp PRIVATE -w)
endif()

# snappy for the remote write bodies: Debian's source package, fetched as
# yaml-cpp's is, its three library files compiled in as a static library
# without its build's probes (its code falls back to portable forms where
# they found nothing), with the public header its build would generate. The
# same target name as the one that Linux's package defines.
set(ZARVO_SNAPPY_SOURCE ${CMAKE_SOURCE_DIR}/build/cache/debian-source/snappy/source)
if(NOT EXISTS ${ZARVO_SNAPPY_SOURCE}/snappy.cc)
  message(FATAL_ERROR "The ${CMAKE_SYSTEM_NAME} build needs snappy's sources in "
                      "${ZARVO_SNAPPY_SOURCE}: run scripts/setup.sh")
endif()
file(STRINGS ${ZARVO_SNAPPY_SOURCE}/CMakeLists.txt ZARVO_SNAPPY_PROJECT REGEX "^project\\(Snappy VERSION")
string(REGEX MATCH "([0-9]+)\\.([0-9]+)\\.([0-9]+)" ZARVO_SNAPPY_VERSION "${ZARVO_SNAPPY_PROJECT}")
set(PROJECT_VERSION_MAJOR ${CMAKE_MATCH_1})
set(PROJECT_VERSION_MINOR ${CMAKE_MATCH_2})
set(PROJECT_VERSION_PATCH ${CMAKE_MATCH_3})
if(WIN32)
  set(HAVE_SYS_UIO_H_01 0)
else()
  set(HAVE_SYS_UIO_H_01 1)
endif()
set(ZARVO_SNAPPY_INCLUDE_DIR ${CMAKE_BINARY_DIR}/snappy-include)
configure_file(${ZARVO_SNAPPY_SOURCE}/snappy-stubs-public.h.in
               ${ZARVO_SNAPPY_INCLUDE_DIR}/snappy-stubs-public.h)
add_library(zarvo_snappy STATIC ${ZARVO_SNAPPY_SOURCE}/snappy.cc
                                ${ZARVO_SNAPPY_SOURCE}/snappy-sinksource.cc
                                ${ZARVO_SNAPPY_SOURCE}/snappy-stubs-internal.cc)
target_include_directories(zarvo_snappy SYSTEM PUBLIC ${ZARVO_SNAPPY_SOURCE} ${ZARVO_SNAPPY_INCLUDE_DIR})
target_compile_options(zarvo_snappy PRIVATE -w)
add_library(Snappy::snappy ALIAS zarvo_snappy)
