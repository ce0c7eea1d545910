/*
 * Looks a name up first among the resources registered at run time and then in the embedded table,
 * so a registered resource hides an embedded one of the same name. Names are compared in upper
 * case on both sides.
 */
#include "platform/resources.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/strings.h"

namespace talvoris {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<std::string>> extra;  // key: upper-case name
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

std::optional<std::string_view> FindResource(std::string_view name) {
  std::string key = AsciiUpper(name);
  {
    // The lock covers only the map, which RegisterResource may change from another thread; the
    // embedded table is constant and is read without it.
    Registry& reg = GetRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.extra.find(key);
    if (it != reg.extra.end()) return std::string_view(*it->second);
  }
  for (unsigned i = 0; i < kEmbeddedResourceCount; ++i) {
    if (AsciiUpper(kEmbeddedResources[i].name) == key)
      return std::string_view(kEmbeddedResources[i].data, kEmbeddedResources[i].size);
  }
  return std::nullopt;
}

void RegisterResource(std::string_view name, std::string bytes) {
  Registry& reg = GetRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.extra[AsciiUpper(name)] = std::make_unique<std::string>(std::move(bytes));
}

}  // namespace talvoris
