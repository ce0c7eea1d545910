# The settings-menu model and the command text it builds on.
talvoris_add_test(comm_hex_text_test SOURCES hex_text_test.cpp LIBS talvoris_comm)
talvoris_add_test(menu_model_test
  SOURCES menu_loader_test.cpp item_rules_test.cpp item_access_test.cpp
  LIBS talvoris_menu)
talvoris_add_test(menu_set_command_test SOURCES set_command_test.cpp LIBS talvoris_menu)
