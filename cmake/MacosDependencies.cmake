# The macOS build's libraries: the cross builds' header-only libraries and
# SQLite (CrossBuildLibraries.cmake), and libcurl's header, whose library
# the program loads at run time. Nothing else: Zig carries no Apple
# framework, so the program links the C library and libc++ only.
include(${CMAKE_CURRENT_LIST_DIR}/CrossBuildLibraries.cmake)
if(ZARVO_BUILD_TESTS)
  message(FATAL_ERROR "The macOS build cannot run tests here: configure it with ZARVO_BUILD_TESTS=OFF")
endif()

# Boost 1.74 still uses std::result_of, which libc++ 16 leaves out of C++20
# unless asked to keep it.
target_compile_definitions(zarvo_cross_headers INTERFACE _LIBCPP_ENABLE_CXX20_REMOVED_TYPE_TRAITS)

zarvo_cross_headers(curl)
add_library(CURL::libcurl INTERFACE IMPORTED GLOBAL)
target_include_directories(CURL::libcurl INTERFACE ${ZARVO_CROSS_INCLUDE_DIR})
