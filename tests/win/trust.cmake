# Integrity and trust on the Windows side: the holders' reference counting,
# the signature step and the encrypted output against fake module objects
# (the test exe exports a fake IEncryptOutput factory under the decorated
# name), and the key setup's release of a module that cannot find a key.
qel_add_win_test(NAME trust_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trust_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/trust_test_x86_64.def
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/trust_test.toml.in
  DEPENDS ${CMAKE_BINARY_DIR}/qelcrypto.dll)
add_dependencies(trust_test qelcrypto)
