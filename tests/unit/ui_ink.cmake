# The ink maintenance of the item dialog and the ink alignment dialog on the offscreen platform,
# against the printer emulator, a private cupsd (the nozzle-check pages travel through it) and
# the driver service in the test's own process.
talvoris_add_test(ui_set_item_ink_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/set_item_ink_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../gui/gui_test_support.cpp
  LIBS talvoris_ui Qt6::Test talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ui_set_item_ink_test talvoris-usb-backend)
target_compile_definitions(ui_set_item_ink_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
