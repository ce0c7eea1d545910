# The windows on Qt's offscreen platform (tests/gui/); the support sets QT_QPA_PLATFORM.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
set(gui_support ${CMAKE_CURRENT_LIST_DIR}/../gui/gui_test_support.cpp)
talvoris_add_test(ui_dialogs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/dialogs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/windows_test.cpp
    ${gui_support}
  LIBS talvoris_ui Qt6::Test)
talvoris_add_test(ui_main_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/main_view_test.cpp ${gui_support}
  LIBS talvoris_ui talvoris_portlib Qt6::Test)
# The version label shows the build's version.
target_compile_definitions(ui_main_view_test PRIVATE TALVORIS_PROJECT_VERSION="${PROJECT_VERSION}")
# With named printers: a private cupsd, the printer emulator and the driver service.
talvoris_add_test(ui_main_view_printer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../gui/main_view_printer_test.cpp ${gui_support}
  LIBS talvoris_ui talvoris_emulator talvoris_driver talvoris_test_support Qt6::Test
  LOCK talvoris_driver_block)
add_dependencies(ui_main_view_printer_test talvoris-usb-backend)
target_compile_definitions(ui_main_view_printer_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")

# Pictures of the windows for review (scripts/screenshot), with the sample printers in the
# emulator behind a private cupsd and the driver service. Not a test.
add_executable(talvoris-screenshot ${CMAKE_CURRENT_LIST_DIR}/../gui/screenshot_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../gui/screenshot_single_dialogs.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp)
target_link_libraries(talvoris-screenshot PRIVATE talvoris_ui talvoris_emulator talvoris_driver talvoris_portlib
  talvoris_test_support)
add_dependencies(talvoris-screenshot talvoris-usb-backend)
target_compile_definitions(talvoris-screenshot PRIVATE
  TALVORIS_SOURCE_ROOT="${TALVORIS_SOURCE_ROOT}"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
