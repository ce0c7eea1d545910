# The item settings dialog on the offscreen platform, against the printer emulator, the driver
# service in the test's own process and a private cupsd.
talvoris_add_test(ui_set_item_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/set_item_dialog_test.cpp
  LIBS talvoris_ui Qt6::Test talvoris_driver talvoris_emulator talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ui_set_item_dialog_test talvoris-usb-backend)
target_compile_definitions(ui_set_item_dialog_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
