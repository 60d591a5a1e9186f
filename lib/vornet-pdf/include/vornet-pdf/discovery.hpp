#pragma once
// Where the PDF helper program and the engine library live, found once per
// process. The install tree and the build tree share one shape:
//   bin/kestrin, lib/kestrin/kestrin-pdf, lib/kestrin/libpdfium.so and, beside the
//   library, PDFIUM_VERSION with the line BUILD=<number>.
// The library is never loaded here; its path is handed to the helper.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace vornet_pdf::pdfium {

using std::filesystem::path;

// The engine build the viewer and its helper are made for.
inline constexpr std::uint32_t kExpectedBuild = 8165;
inline constexpr const char* kOverrideVariable = "VORNET_PDFIUM_LIBRARY";

struct Library {
  path file;
  bool operator==(const Library&) const = default;
};

// Nothing usable as a file at the library path.
struct Missing {
  path file;
  bool operator==(const Missing&) const = default;
};

// The library exists but its version file does not state the expected build;
// `found` is the build it did state, if one could be read.
struct Mismatch {
  path file;
  std::optional<std::uint32_t> found;
  bool operator==(const Mismatch&) const = default;
};

using Unavailable = std::variant<Missing, Mismatch>;
using LibraryResult = std::variant<Library, Unavailable>;

// The helper's two possible places for an executable at `executable`: beside it,
// then in lib/kestrin under the parent of its folder.
std::pair<path, path> helper_candidates(const path& executable);

// (library path, version file path): the override and the version file beside
// it, or lib/kestrin/libpdfium.so and lib/kestrin/PDFIUM_VERSION under the parent
// of the executable's folder.
std::pair<path, path> locations(const std::optional<path>& override_library, const path& executable);

LibraryResult check(const path& library, const path& version_file);

// The build stated by a version file's first BUILD= line, if it can be read.
std::optional<std::uint32_t> parse_build(std::string_view text);

// One-time values for the running executable: computed by the first caller,
// never recomputed.
const std::optional<path>& helper();
const LibraryResult& library();

// {"available", "build", "found", "helper", "path", "reason"} as they apply; the
// helper is looked up only when the library is available.
nlohmann::json diagnostics_of(const LibraryResult& library, const std::function<std::optional<path>()>& find_helper);
nlohmann::json diagnostics();

// Why PDF files cannot be read, naming the places looked at ("no kestrin-pdf
// at A or B", "no PDF engine library at L", ...); empty when they can.
std::string unavailable_text(const LibraryResult& library, const std::optional<path>& helper,
                             const path& executable);
std::string unavailable_text();

// The running executable, or an empty path when the system cannot tell.
path running_executable();

}  // namespace vornet_pdf::pdfium
