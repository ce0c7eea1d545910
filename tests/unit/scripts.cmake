# scripts/install-deps for users without root: sudo only where sudo lets it, else the command
# for root, and never a password prompt that leads nowhere.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME talvoris_install_deps
  COMMAND ${TALVORIS_TEST_LAUNCHER} ${Python3_EXECUTABLE} ${TALVORIS_SOURCE_ROOT}/tests/tools/install_deps_test.py
          ${TALVORIS_SOURCE_ROOT}/scripts/install-deps)
