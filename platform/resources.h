#pragma once
// Files the program carries inside its binary (text table, embedded data), found by name.
#include <optional>
#include <string>
#include <string_view>

namespace talvoris {

struct EmbeddedResource {
  const char* name;
  const char* data;
  unsigned size;
};

// Filled by the generated source of talvoris_embed_resources().
extern const EmbeddedResource kEmbeddedResources[];
extern const unsigned kEmbeddedResourceCount;

// Returns the bytes of the resource whose name matches without regard to case.
std::optional<std::string_view> FindResource(std::string_view name);

// Adds or replaces a resource at run time (tests use it for small fixture tables).
// The bytes are copied and live until the process ends.
void RegisterResource(std::string_view name, std::string bytes);

}  // namespace talvoris
