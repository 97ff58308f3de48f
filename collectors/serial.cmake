# The serial line collector and its port on Boost.Asio; included by CMakeLists.txt.
target_sources(zarvo_collectors PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial_collector.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_line_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_port_asio.cc
)
# What the port needs of the system beyond Asio, one file per kind of system.
if(WIN32)
  target_sources(zarvo_collectors PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serial_port_windows.cc)
  set(ZARVO_SERIAL_PORT_TESTS ${CMAKE_CURRENT_LIST_DIR}/serial_port_windows_test.cc)
else()
  target_sources(zarvo_collectors PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serial_port_posix.cc)
  set(ZARVO_SERIAL_PORT_TESTS ${CMAKE_CURRENT_LIST_DIR}/serial_port_posix_test.cc)
endif()
target_link_libraries(zarvo_collectors
  PUBLIC zarvo_settings
  PRIVATE Boost::boost Threads::Threads)

zarvo_unit_tests(serial_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/serial_collector_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/serial_line_reader_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/serial_port_asio_test.cc
    ${ZARVO_SERIAL_PORT_TESTS}
  LIBS zarvo_collectors)
