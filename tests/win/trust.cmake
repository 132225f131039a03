# Integrity and trust on the Windows side: the holders' reference counting,
# the signature step and the encrypted output against fake module objects
# (the test exe exports a fake IEncryptOutput factory under the decorated
# name), and the key setup's release of a module that cannot find a key.
qel_add_win_test(NAME trust_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trust_test.cpp
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/trust_test.toml.in
  DEPENDS ${CMAKE_BINARY_DIR}/qelcrypto.dll)
add_dependencies(trust_test qelcrypto)
# CMake passes a .def file to the linker for DLLs only; an exe needs it named.
target_link_options(trust_test_bare PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/trust_test_x86_64.def)
set_property(TARGET trust_test_bare APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/trust_test_x86_64.def)
# The reference module's output against links at its name: the host plants
# them before each run (plant_links.py), and the test loads the module itself.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QEL_PLANTED_LINKS ${CMAKE_CURRENT_BINARY_DIR}/run_trust_test/planted_links)
add_test(NAME win.trust_test.plant_links
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/plant_links.py ${QEL_PLANTED_LINKS})
set_tests_properties(win.trust_test.plant_links PROPERTIES LABELS win64 FIXTURES_SETUP trust_links)
set_tests_properties(win.trust_test PROPERTIES FIXTURES_REQUIRED trust_links)
target_compile_definitions(trust_test_bare PRIVATE QEL_PLANTED_LINKS="Z:${QEL_PLANTED_LINKS}"
  QEL_REFERENCE_MODULE="Z:${CMAKE_BINARY_DIR}/qelcrypto.dll")
