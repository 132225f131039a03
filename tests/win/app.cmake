# The launcher's start-up on the Windows side: run-time DLL loading. The
# planted DLL is a copy of the reference crypto module.
qel_add_win_test(NAME system_library_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_library_test.cpp
  DEPENDS ${CMAKE_BINARY_DIR}/qelcrypto.dll)
add_dependencies(system_library_test qelcrypto)
target_compile_definitions(system_library_test_bare PRIVATE QEL_PLANTED_DLL_SOURCE="Z:${CMAKE_BINARY_DIR}/qelcrypto.dll")
