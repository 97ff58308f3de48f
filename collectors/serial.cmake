# The serial line collector and its libserialport port; included by CMakeLists.txt.
target_sources(zarvo_collectors PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/serial_collector.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_line_reader.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_port.cc
  ${CMAKE_CURRENT_LIST_DIR}/serial_port_libserialport.cc
)
target_link_libraries(zarvo_collectors PUBLIC zarvo_settings PkgConfig::SERIALPORT)

zarvo_unit_tests(serial_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/serial_collector_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/serial_line_reader_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/serial_port_libserialport_test.cc
  LIBS zarvo_collectors)
