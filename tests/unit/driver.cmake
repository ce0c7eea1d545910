# The driver channel: the client against a stand-in service, then the driver service in the
# test's own process against the printer emulator (TCP and the virtual USB bus).
# Every program here takes the lock talvoris_driver_block, as other tests of the driver channel
# do: the channel test plants the block's old name in the shared /dev/shm (each request has its
# own anonymous block now, so nothing else is shared).
talvoris_add_test(driver_channel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_channel_test.cpp
  LIBS talvoris_menu talvoris_comm
  LOCK talvoris_driver_block)
talvoris_add_test(driver_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/driver_service_test.cpp
  LIBS talvoris_driver talvoris_menu talvoris_emulator
  LOCK talvoris_driver_block)
# talvoris-driverd as a program, started by the client, finding its printers through a private
# cupsd; and the model's by-name exchanges over the same queues (emulator in its own process).
talvoris_add_test(driverd_process_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/driverd_process_test.cpp
  LIBS talvoris_menu talvoris_comm talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(driverd_process_test talvoris-driverd talvoris-usb-backend talvoris-emulator)
target_compile_definitions(driverd_process_test PRIVATE
  TALVORIS_DRIVERD="$<TARGET_FILE:talvoris-driverd>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>"
  TALVORIS_EMULATOR="$<TARGET_FILE:talvoris-emulator>")
# Which passed files the service takes for a caller's anonymous shared memory.
talvoris_add_test(shared_memory_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_memory_check_test.cpp
  LIBS talvoris_driver)
