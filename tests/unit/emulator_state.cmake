# The emulator's "state" control command (emulator/state_control.h).
talvoris_add_test(emulator_state_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/emulator_state_test.cpp LIBS talvoris_emulator)
