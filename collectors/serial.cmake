# The serial line collector and its port on Boost.Asio; included by CMakeLists.txt.
target_sources(zarvo_collectors PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial_collector.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_line_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_port_asio.cc
)
target_link_libraries(zarvo_collectors
  PUBLIC zarvo_settings
  PRIVATE Boost::boost Threads::Threads)

zarvo_unit_tests(serial_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/serial_collector_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/serial_line_reader_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/serial_port_asio_test.cc
  LIBS zarvo_collectors)
