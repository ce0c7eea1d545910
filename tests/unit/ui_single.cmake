# The single-purpose dialogs: their values without windows, and the dialogs end to end on the
# offscreen platform against the printer emulator (virtual USB bus and TCP), a private cupsd and
# the driver service in the test's own process.
talvoris_add_test(ui_single_dialog_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_dialog_values_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/gui_test_support.cpp
  LIBS talvoris_ui Qt6::Test)
talvoris_add_test(ui_single_dialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/single_dialogs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../gui/gui_test_support.cpp
  LIBS talvoris_ui Qt6::Test talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ui_single_dialogs_test talvoris-usb-backend)
target_compile_definitions(ui_single_dialogs_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
