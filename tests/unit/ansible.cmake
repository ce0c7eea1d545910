# The Ansible module in contrib/ansible: on its own against talvoris-ctl's JSON report, and in a
# real ansible-playbook run against emulated printers (tests/integration/ansible_playbook_test.cpp).
# Both are skipped, with the reason, only when ansible-playbook is not installed.
set(talvoris_ansible_module ${CMAKE_SOURCE_DIR}/contrib/ansible/ansible_collections/talvoris/printers/plugins/modules/profile.py)
add_test(NAME ansible_profile_module
  COMMAND ${TALVORIS_TEST_LAUNCHER} ${CMAKE_SOURCE_DIR}/tests/ansible/run-with-ansible-python
          ${CMAKE_SOURCE_DIR}/tests/ansible/profile_module_test.py ${talvoris_ansible_module})
set_tests_properties(ansible_profile_module PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

talvoris_add_test(ansible_playbook_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../integration/ansible_playbook_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../gui/printer_stack.cpp
  LIBS talvoris_driver talvoris_emulator talvoris_portlib talvoris_test_support
  LOCK talvoris_driver_block)
add_dependencies(ansible_playbook_test talvoris-ctl talvoris-usb-backend)
target_compile_definitions(ansible_playbook_test PRIVATE
  TALVORIS_CTL_PROGRAM="$<TARGET_FILE:talvoris-ctl>"
  TALVORIS_USB_BACKEND="$<TARGET_FILE:talvoris-usb-backend>")
