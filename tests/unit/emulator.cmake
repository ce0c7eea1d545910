# The printer emulator: protocol engine, faults, menu items, and serving over the virtual USB bus.
talvoris_add_test(emulator_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/emulator_test.cpp LIBS talvoris_emulator)
