/*
 * Creates a uniquely named folder, builds paths and files inside it, and deletes the whole tree in
 * the destructor.
 */
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/temp_dir.h"

namespace talvoris::test {

TempFolder::TempFolder() : TempFolder(UserTempDir()) {}

TempFolder::TempFolder(const std::string& base) {
  // mkdtemp replaces the six X's in place, so templ holds the real path afterwards.
  std::string templ = base + "/talvoris-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = templ;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::File(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempFolder::Write(std::string_view name, std::string_view bytes) const {
  std::string path = File(name);
  // A name may hold subfolders, as in "a/b.txt".
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace talvoris::test
