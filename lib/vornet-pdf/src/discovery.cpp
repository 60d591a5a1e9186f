/*
 * Works out where the PDF engine library and the helper program should lie, decides whether the
 * library can be used, and words the outcome as JSON or as a sentence. Paths come from the running
 * executable's folder, or for the library from an environment override, and go through a check of
 * the file and of the build number stated in its version file. The functions that take their
 * inputs as arguments hold the logic; those without feed them the real ones. `library()` and
 * `helper()` search on first use and keep the answer, so a file installed later goes unnoticed
 * until a restart.
 */
#include "vornet-pdf/discovery.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "vornet-base/utf8.hpp"

namespace vornet_pdf::pdfium {

namespace {

// A version file is a few short lines; anything larger is not one.
constexpr std::uintmax_t kVersionFileLimit = 64 * 1024;

// A bare file name, or the empty path left by a failed lookup of the executable, has no parent and
// counts as lying in the working directory.
path executable_folder(const path& executable) {
  path folder = executable.parent_path();
  return folder.empty() ? path(".") : folder;
}

// A relative folder of one part has no parent and stands for itself: "/usr/bin" gives "/usr", but
// "." stays ".".
path folder_parent(const path& folder) {
  path parent = folder.parent_path();
  return parent.empty() ? folder : parent;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  std::size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

// Gives none for a file that is absent, too large or not UTF-8. The size is tested again after
// reading because the file may have grown since the first look.
std::optional<std::string> read_text(const path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kVersionFileLimit) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || text.size() > kVersionFileLimit || !vornet::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Paths may hold any bytes, while the JSON library by default refuses to write strings that are
// not UTF-8.
std::string path_text(const path& p) { return vornet::lossy_utf8(p.native()); }

}  // namespace

// In order of preference: for /usr/bin/app, first /usr/bin/kestrin-pdf, then
// /usr/lib/kestrin/kestrin-pdf.
std::pair<path, path> helper_candidates(const path& executable) {
  path folder = executable_folder(executable);
  return {folder / "kestrin-pdf", folder_parent(folder) / "lib" / "kestrin" / "kestrin-pdf"};
}

// An override moves the version file too: it is looked for beside the overriding library, which
// must therefore state its build as well.
std::pair<path, path> locations(const std::optional<path>& override_library, const path& executable) {
  if (override_library) return {*override_library, override_library->parent_path() / "PDFIUM_VERSION"};
  path base = folder_parent(executable_folder(executable)) / "lib" / "kestrin";
  return {base / "libpdfium.so", base / "PDFIUM_VERSION"};
}

// The first line starting with BUILD= decides, even when its number is bad; later ones are not
// tried. " BUILD= +12\r\n" gives 12, since both the line and the number are trimmed.
std::optional<std::uint32_t> parse_build(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.starts_with("BUILD=")) continue;
    std::string_view number = trim(line.substr(6));
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Tested after each digit, so the next multiplication by ten cannot overflow 64 bits;
      // 4294967296 is refused here.
      if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  }
  return std::nullopt;
}

LibraryResult check(const path& library, const path& version_file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(library, ec)) return Unavailable(Missing{library});
  std::optional<std::uint32_t> build;
  if (auto text = read_text(version_file)) build = parse_build(*text);
  // An empty `build` equals no number, so an unreadable version file ends as a mismatch without a
  // build.
  if (build == kExpectedBuild) return Library{library};
  return Unavailable(Mismatch{library, build});
}

path running_executable() {
  std::error_code ec;
  path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? path() : exe;
}

// Both findings are kept for the whole run and never destroyed: opening
// workers read them, and one may still be opening a file while the
// program's exit destroys its statics.
const std::optional<path>& helper() {
  static const std::optional<path>* const found = new std::optional<path>([] {
    auto [first, second] = helper_candidates(running_executable());
    for (const path& candidate : {first, second}) {
      std::error_code ec;
      // The error code overload keeps a path that cannot be examined from throwing; it counts as
      // not found.
      if (std::filesystem::is_regular_file(candidate, ec)) return std::optional<path>(candidate);
    }
    return std::optional<path>();
  }());
  return *found;
}

const LibraryResult& library() {
  static const LibraryResult* const result = new LibraryResult([] {
    std::optional<path> override_library;
    // Present means an override, even when empty.
    if (const char* value = std::getenv(kOverrideVariable)) override_library = path(value);
    auto [lib, version] = locations(override_library, running_executable());
    return check(lib, version);
  }());
  return *result;
}

// `find_helper` is called only once the library has passed, so a library problem is reported
// without searching for the helper.
nlohmann::json diagnostics_of(const LibraryResult& library, const std::function<std::optional<path>()>& find_helper) {
  nlohmann::json out = nlohmann::json::object();
  out["build"] = kExpectedBuild;
  if (const auto* unavailable = std::get_if<Unavailable>(&library)) {
    out["available"] = false;
    if (const auto* missing = std::get_if<Missing>(unavailable)) {
      out["reason"] = "missing";
      out["path"] = path_text(missing->file);
    } else {
      const auto& mismatch = std::get<Mismatch>(*unavailable);
      out["reason"] = "mismatch";
      out["path"] = path_text(mismatch.file);
      // Null tells that no build could be read, as opposed to a wrong one.
      out["found"] = mismatch.found ? nlohmann::json(*mismatch.found) : nlohmann::json(nullptr);
    }
    return out;
  }
  out["path"] = path_text(std::get<Library>(library).file);
  if (auto found = find_helper()) {
    out["available"] = true;
    out["helper"] = path_text(*found);
  } else {
    out["available"] = false;
    out["reason"] = "helper_missing";
  }
  return out;
}

nlohmann::json diagnostics() {
  return diagnostics_of(library(), [] { return helper(); });
}

// Empty when both library and helper were found. A library problem hides a missing helper, and
// `executable` serves only to name the two places searched.
std::string unavailable_text(const LibraryResult& library, const std::optional<path>& helper,
                             const path& executable) {
  if (const auto* unavailable = std::get_if<Unavailable>(&library)) {
    if (const auto* missing = std::get_if<Missing>(unavailable)) return "no PDF engine library at " + path_text(missing->file);
    const auto& mismatch = std::get<Mismatch>(*unavailable);
    return "the PDF engine library at " + path_text(mismatch.file) +
           (mismatch.found ? " is build " + std::to_string(*mismatch.found) : std::string(" states no build")) +
           ", not " + std::to_string(kExpectedBuild);
  }
  if (helper) return {};
  auto [first, second] = helper_candidates(executable);
  return "no kestrin-pdf at " + path_text(first) + " or " + path_text(second);
}

std::string unavailable_text() { return unavailable_text(library(), helper(), running_executable()); }

}  // namespace vornet_pdf::pdfium
