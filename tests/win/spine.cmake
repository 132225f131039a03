# The record store, INI text records and extraction against packages made by qelpack.
set(QEL_SPINE_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/spine_fixtures)
file(MAKE_DIRECTORY ${QEL_SPINE_FIXTURES})
foreach(size 0 65536 65537 131073)
  string(REPEAT "q" ${size} content)
  file(WRITE ${QEL_SPINE_FIXTURES}/size${size}.dat "${content}")
endforeach()
file(WRITE ${QEL_SPINE_FIXTURES}/x.dat "indexed entry data")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/make_stream_fixtures.py ${QEL_SPINE_FIXTURES}
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_stream_fixtures.py)

qel_add_win_test(NAME spine_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/record_store_test.cpp
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/record_store_test.toml.in)
# The 250 "n" of the long entry name, as hex for extract_test.toml.in.
string(REPEAT "6e" 250 QEL_LONG_NAME_HEX)
qel_add_win_test(NAME spine_extract SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/extract_test.cpp
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/extract_test.toml.in)
qel_add_win_test(NAME spine_created_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/created_files_test.cpp)
