talvoris_add_test(platform_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ini_file_test.cpp ${CMAKE_CURRENT_LIST_DIR}/platform_misc_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_write_kill_test.cpp ${CMAKE_CURRENT_LIST_DIR}/output_file_test.cpp
  LIBS talvoris_platform)
# The per-printer lock: where its file lies, waiting for and naming its holder, planted files.
talvoris_add_test(printer_lock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_lock_test.cpp
  LIBS talvoris_platform talvoris_test_support)
