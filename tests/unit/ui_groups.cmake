# The sub-group and card group dialogs on the offscreen platform, opened from the real item
# dialog: the printer emulator, a private cupsd and the driver service in the test's own process
# (tests/gui/printer_stack.h).
talvoris_add_test(ui_group_dialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/group_dialogs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../gui/gui_test_support.cpp
  LIBS talvoris_ui Qt6::Test talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ui_group_dialogs_test talvoris-usb-backend)
target_compile_definitions(ui_group_dialogs_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
