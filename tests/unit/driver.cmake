# The driver channel: the client against a stand-in service, then the driver service in the
# test's own process against the printer emulator (TCP and the virtual USB bus).
talvoris_add_test(driver_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_channel_test.cpp
  LIBS talvoris_menu talvoris_comm)
talvoris_add_test(driver_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/driver_service_test.cpp
  LIBS talvoris_driver talvoris_menu talvoris_emulator)
# talvoris-driverd as a program, started by the client, finding its printers through a private
# cupsd; and the model's by-name exchanges over the same queues (emulator in its own process).
talvoris_add_test(driverd_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/driverd_process_test.cpp
  LIBS talvoris_menu talvoris_comm talvoris_test_support)
add_dependencies(driverd_process_test talvoris-driverd talvoris-usb-backend talvoris-emulator)
target_compile_definitions(driverd_process_test PRIVATE
  TALVORIS_DRIVERD="$<TARGET_FILE:talvoris-driverd>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>"
  TALVORIS_EMULATOR="$<TARGET_FILE:talvoris-emulator>")

# All three share the one request block of the user's session (and craft foreign blocks under
# its name), so none of their cases may run beside another under ctest -j. Any other test that
# uses the driver channel should take the same lock.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/driver_block_lock.cmake [=[
foreach(list driver_channel_test_TESTS driver_service_test_TESTS driverd_process_test_TESTS)
  if(${list})
    set_tests_properties(${${list}} PROPERTIES RESOURCE_LOCK talvoris_driver_block)
  endif()
endforeach()
]=])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/driver_block_lock.cmake)
