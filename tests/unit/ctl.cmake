# talvoris-ctl run as a program against the printer emulator on the virtual USB bus, a private
# cupsd and the driver service (tests/gui/printer_stack.h), checking what reaches the printer.
talvoris_add_test(ctl_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/ctl_program_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
  LIBS talvoris_ctl talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ctl_program_test talvoris-ctl talvoris-settings talvoris-usb-backend)
target_compile_definitions(ctl_program_test PRIVATE
  TALVORIS_CTL_PROGRAM="$<TARGET_FILE:talvoris-ctl>"
  TALVORIS_SETTINGS_PROGRAM="$<TARGET_FILE:talvoris-settings>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
# talvoris-ctl run: the maintenance actions against the emulated ink-jet printer, through the
# driver service and the private cupsd, with its ink action counters and exact frames.
talvoris_add_test(ctl_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/ctl_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
  LIBS talvoris_ctl talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ctl_run_test talvoris-ctl talvoris-usb-backend)
target_compile_definitions(ctl_run_test PRIVATE
  TALVORIS_CTL_PROGRAM="$<TARGET_FILE:talvoris-ctl>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")

# Settings profiles (backup, diff, restore, apply) against the same printer stack.
talvoris_add_test(ctl_profile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/ctl_profile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
  LIBS talvoris_ctl talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ctl_profile_test talvoris-ctl talvoris-usb-backend)
target_compile_definitions(ctl_profile_test PRIVATE
  TALVORIS_CTL_PROGRAM="$<TARGET_FILE:talvoris-ctl>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")

# Profiles against a menu in memory.
talvoris_add_test(ctl_profile_model_test SOURCES ctl_profile_model_test.cpp LIBS talvoris_ctl)

# talvoris-ctl over many printers: its child-process runner, and the program against several
# emulated printers (one silent, one unknown) behind a private cupsd and the driver service.
talvoris_add_test(ctl_fleet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/ctl_fleet_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
  LIBS talvoris_ctl talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ctl_fleet_test talvoris-ctl talvoris-usb-backend)
target_compile_definitions(ctl_fleet_test PRIVATE
  TALVORIS_CTL_PROGRAM="$<TARGET_FILE:talvoris-ctl>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")

# What talvoris-ctl writes for its user (-o files, standard output, temporary files, JSON text)
# against a dozen emulated printers behind the same printer stack.
talvoris_add_test(ctl_output_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/ctl_output_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
  LIBS talvoris_ctl talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ctl_output_test talvoris-ctl talvoris-usb-backend)
target_compile_definitions(ctl_output_test PRIVATE
  TALVORIS_CTL_PROGRAM="$<TARGET_FILE:talvoris-ctl>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")

# talvoris-ctl status: read-only health of one printer or many, as text, JSON and Prometheus.
talvoris_add_test(ctl_status_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/ctl_status_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
  LIBS talvoris_ctl talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ctl_status_test talvoris-ctl talvoris-usb-backend)
target_compile_definitions(ctl_status_test PRIVATE
  TALVORIS_CTL_PROGRAM="$<TARGET_FILE:talvoris-ctl>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
