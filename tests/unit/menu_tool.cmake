# The menu authors' tool, run as a program on the sample menus and on broken fixtures.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME talvoris_menu_tool
  COMMAND ${TALVORIS_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${TALVORIS_SOURCE_ROOT}/tests/tools/menu_tool_test.py
          $<TARGET_FILE:talvoris-menu> ${TALVORIS_SOURCE_ROOT})
