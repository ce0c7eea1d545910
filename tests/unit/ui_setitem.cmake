# The item settings dialog on the offscreen platform, against the printer emulator, the driver
# service in the test's own process and a private cupsd.
talvoris_add_test(ui_set_item_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/set_item_dialog_test.cpp
  LIBS talvoris_ui Qt6::Test talvoris_driver talvoris_emulator talvoris_test_support)
add_dependencies(ui_set_item_dialog_test talvoris-usb-backend)
target_compile_definitions(ui_set_item_dialog_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")

# It uses the user's one driver-channel request block, as the driver tests do.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/ui_setitem_lock.cmake [=[
if(ui_set_item_dialog_test_TESTS)
  set_tests_properties(${ui_set_item_dialog_test_TESTS} PROPERTIES RESOURCE_LOCK talvoris_driver_block)
endif()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/ui_setitem_lock.cmake)
