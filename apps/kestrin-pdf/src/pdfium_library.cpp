/*
 * Opens the shared library and fills one function pointer per listed name, handing the table out
 * only once every name has resolved.
 */
#include "pdfium_library.hpp"

#include <dlfcn.h>

namespace kestrin_pdf {

PdfiumLibrary::~PdfiumLibrary() {
  // Null when dlopen failed, as that early return destroys the table too.
  if (handle != nullptr) dlclose(handle);
}

std::expected<std::shared_ptr<const PdfiumLibrary>, std::string> load_pdfium(const std::string& path) {
  auto library = std::make_shared<PdfiumLibrary>();
  // Clears any older loader error, so a message read below belongs to this load.
  dlerror();
  library->handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (library->handle == nullptr) {
    const char* error = dlerror();
    return std::unexpected(std::string(error != nullptr ? error : "unknown error"));
  }
// A missing symbol returns from load_pdfium: the message is copied first, then the only owner goes
// and the library is closed.
#define KESTRIN_PDFIUM_RESOLVE(name)                                             \
  library->name = reinterpret_cast<decltype(&::name)>(dlsym(library->handle, #name)); \
  if (library->name == nullptr) {                                               \
    const char* error = dlerror();                                              \
    return std::unexpected(std::string(error != nullptr ? error : "missing " #name)); \
  }
  KESTRIN_PDFIUM_FUNCTIONS(KESTRIN_PDFIUM_RESOLVE)
#undef KESTRIN_PDFIUM_RESOLVE
  return library;
}

}  // namespace kestrin_pdf
