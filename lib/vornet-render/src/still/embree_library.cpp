#include "embree_library.hpp"

#include <dlfcn.h>

namespace vornet::render::still {

const EmbreeLibrary* embree_library() {
  static const EmbreeLibrary* const loaded = []() -> const EmbreeLibrary* {
    // Kept for the life of the process: scenes and devices may outlive any
    // one still.
    void* handle = dlopen("libembree3.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static EmbreeLibrary library;
    bool found = true;
#define VORNET_EMBREE_FIND(name)                                                  \
  library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  found = found && library.name != nullptr;
    VORNET_EMBREE_ENTRY_POINTS(VORNET_EMBREE_FIND)
#undef VORNET_EMBREE_FIND
    return found ? &library : nullptr;
  }();
  return loaded;
}

}  // namespace vornet::render::still
