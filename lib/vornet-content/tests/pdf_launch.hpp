#pragma once
// The PDF helper and engine library as the build tree places them, for tests
// that open PDFs through the real helper process.
#include <filesystem>
#include <optional>

#include "vornet-content/session.hpp"
#include "kestrin_build_paths.hpp"

namespace content_test {

inline std::optional<vornet::content::pdf::Launch> build_tree_launch() {
  const std::filesystem::path dir = std::filesystem::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  if (!std::filesystem::exists(dir / "kestrin-pdf") || !std::filesystem::exists(dir / "libpdfium.so")) {
    return std::nullopt;
  }
  // The helper runs with the engine library it was built with, build 8165.
  return vornet::content::pdf::Launch{
      vornet_pdf::helper::HelperCommand{dir / "kestrin-pdf", {(dir / "libpdfium.so").string()}}, 8165};
}

}  // namespace content_test
