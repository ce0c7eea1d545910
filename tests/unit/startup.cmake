# Start-up and run modes, the menu download and the current-values export: the building blocks
# without a printer, then the whole program against the printer emulator and a private cupsd.
talvoris_add_test(startup_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp LIBS talvoris_startup)
talvoris_add_test(startup_integration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/startup_test.cpp
  LIBS talvoris_startup talvoris_emulator talvoris_test_support)
add_dependencies(startup_integration_test talvoris-settings talvoris-usb-backend)
target_compile_definitions(startup_integration_test PRIVATE
  TALVORIS_SETTINGS_PROGRAM="$<TARGET_FILE:talvoris-settings>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
