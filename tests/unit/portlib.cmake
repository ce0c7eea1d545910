talvoris_add_test(portlib_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portlib_test.cpp
  LIBS talvoris_portlib)
