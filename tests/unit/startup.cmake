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

# The whole stack as a user starts it: emulator, private cupsd, driver service, and an export run.
add_test(NAME talvoris_demo_export COMMAND ${TALVORIS_TEST_LAUNCHER} $<TARGET_FILE:talvoris-demo> RK-210 101)
set_tests_properties(talvoris_demo_export PROPERTIES
  ENVIRONMENT "TALVORIS_MESSAGE_BOX=stderr" RESOURCE_LOCK talvoris_driver_block TIMEOUT 120)

# Every program answers --help and --version.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME talvoris_help_version
  COMMAND ${Python3_EXECUTABLE} ${TALVORIS_SOURCE_ROOT}/tests/tools/help_version_test.py ${PROJECT_VERSION}
          $<TARGET_FILE:talvoris-settings> $<TARGET_FILE:talvoris-menu> $<TARGET_FILE:talvoris-driverd>
          $<TARGET_FILE:talvoris-emulator> $<TARGET_FILE:talvoris-usb-backend> $<TARGET_FILE:talvoris-demo>
          $<TARGET_FILE:talvoris-ctl>)

# The window on a Wayland desktop (weston's headless compositor); skipped without weston.
add_test(NAME talvoris_wayland_window
  COMMAND ${TALVORIS_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${TALVORIS_SOURCE_ROOT}/tests/tools/wayland_test.py
          $<TARGET_FILE:talvoris-settings>)
set_tests_properties(talvoris_wayland_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)

# The demo stopped from outside (SIGTERM, SIGINT, SIGHUP) and an export run: the program's exit
# code, the export's path, and no process or folder left.
add_test(NAME talvoris_demo_ways_out
  COMMAND ${TALVORIS_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${TALVORIS_SOURCE_ROOT}/tests/tools/demo_test.py
          $<TARGET_FILE:talvoris-demo>)
set_tests_properties(talvoris_demo_ways_out PROPERTIES RESOURCE_LOCK talvoris_driver_block TIMEOUT 300)
