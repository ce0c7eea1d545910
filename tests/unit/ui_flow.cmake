# The main window of a named printer end to end with the real item settings dialog, on the
# offscreen platform: the printer emulator, a private cupsd and the driver service in the test's
# own process (tests/gui/printer_stack.h).
talvoris_add_test(ui_main_window_flow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/main_window_flow_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../gui/gui_test_support.cpp
  LIBS talvoris_ui Qt6::Test talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ui_main_window_flow_test talvoris-usb-backend)
target_compile_definitions(ui_main_window_flow_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
