# The spooler road against a private cupsd: queue information, the job count, raw jobs, and
# our usb backend delivering them to the printer emulator (both run as child processes).
talvoris_add_test(spooler_integration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/spooler_test.cpp
  LIBS talvoris_comm talvoris_test_support)
add_dependencies(spooler_integration_test talvoris-usb-backend talvoris-emulator)
target_compile_definitions(spooler_integration_test PRIVATE
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>"
  TALVORIS_EMULATOR="$<TARGET_FILE:talvoris-emulator>")
