# The text table and the local-port options.
talvoris_add_test(strings_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp LIBS talvoris_process)
talvoris_add_test(options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp LIBS talvoris_process)
