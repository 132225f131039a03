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
