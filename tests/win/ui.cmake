# User interface: progress window, splash decoding and export, error texts.
# The JPEG files are made at build time (no images in the repository).
set(QEL_UI_IMAGES ${CMAKE_CURRENT_BINARY_DIR}/ui_images)
set(QEL_UI_IMAGE_FILES ${QEL_UI_IMAGES}/quadrants.jpg ${QEL_UI_IMAGES}/cut_in_scan.jpg
    ${QEL_UI_IMAGES}/cut_before_scan.jpg)
add_custom_command(OUTPUT ${QEL_UI_IMAGE_FILES}
  COMMAND python3 ${QEL_ROOT}/tests/tools/jpeg_fixtures.py ${QEL_UI_IMAGES}
  DEPENDS ${QEL_ROOT}/tests/tools/jpeg_fixtures.py
  COMMENT "Making the UI test images")

# A full package: every state text, error texts, a splash image and damaged copies.
# Shuffled: every test sets up the UI state it needs.
qel_add_win_test(NAME ui_window_test SOURCES ui_window_test.cpp ui_test_support.cpp
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/ui_window.toml.in DEPENDS ${QEL_UI_IMAGE_FILES} ARGS --gtest_shuffle)
# One state text empty, no error text of its own for 3, a splash cut before its image data.
qel_add_win_test(NAME ui_partial_test SOURCES ui_partial_test.cpp ui_test_support.cpp
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/ui_partial.toml.in DEPENDS ${QEL_UI_IMAGE_FILES})
# No UI records at all.
qel_add_win_test(NAME ui_empty_test SOURCES ui_empty_test.cpp ui_test_support.cpp
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/ui_empty.toml.in)
# The owner window's command filter and finish path, over the same full package.
qel_add_win_test(NAME owner_window_test SOURCES owner_window_test.cpp
  MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/ui_window.toml.in DEPENDS ${QEL_UI_IMAGE_FILES})
