# The USB road: port helpers, the read/write worker and the model's value exchange, then the
# same against the printer emulator.
talvoris_add_test(comm_usb_port_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_port_test.cpp LIBS talvoris_comm)
talvoris_add_test(comm_rw_printer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rw_printer_test.cpp LIBS talvoris_comm)
talvoris_add_test(menu_value_exchange_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/value_exchange_test.cpp LIBS talvoris_menu)
# Against the printer emulator on a private virtual USB bus, run in the test's own process.
talvoris_add_test(exchange_integration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/usb_exchange_test.cpp
  LIBS talvoris_menu talvoris_emulator)
