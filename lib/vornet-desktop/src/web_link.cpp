#include "vornet-desktop/web_link.hpp"


#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "vornet-base/thread.hpp"
#include "vornet-desktop/child_process.hpp"

namespace vornet::desktop::web_link {

namespace {

bool lower_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Unicode white space and the C0 and C1 control characters.
bool refused_character(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes UTF-8; false on an invalid sequence.
template <typename F>
bool each_scalar(std::string_view text, F visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if (visit(c)) return true;
    i += n;
  }
  return true;
}

}  // namespace

std::optional<std::string> web_address(std::string_view text) {
  if (text.size() < 8 || text.size() > kLinkLimit) return std::nullopt;
  if (!lower_prefix(text, "https://") && !lower_prefix(text, "http://")) return std::nullopt;
  const auto scheme_end = text.find("://");
  const std::string_view rest = text.substr(scheme_end + 3);
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  bool refused = false;
  const bool valid = each_scalar(text, [&](char32_t c) { return refused = refused_character(c); });
  if (!valid || refused) return std::nullopt;
  return std::string(text);
}

std::string launch_form(std::string_view address) {
  static constexpr std::string_view kEncoded = "\"'`$;<>|\\{}^";
  std::string out;
  out.reserve(address.size());
  for (const char c : address) {
    if (kEncoded.find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<void, std::string> launch(const std::vector<std::string>& argv) {
  auto child = process::Child::spawn(argv, process::Input::Null, process::Output::Null);
  if (!child) return std::unexpected(fmt::format("Cannot open the link: {}", child.error().text));
  if (!child->reap_detached("web-link")) {
    return std::unexpected("Cannot open the link: " + std::string(kThreadNotStarted));
  }
  return {};
}

std::expected<void, std::string> open(std::string_view text, const std::filesystem::path& opener) {
  const auto address = web_address(text);
  if (!address) return std::unexpected(std::string(kOnlyWebLinks));
  return launch({opener.native(), launch_form(*address)});
}

}  // namespace vornet::desktop::web_link

namespace vornet::desktop::bundled_documents {

namespace fs = std::filesystem;

std::string_view file_name(Document document) {
  return document == Document::LicenseAgreement ? "EULA.txt" : "THIRD-PARTY-NOTICES.txt";
}

std::optional<fs::path> find(Document document, const std::optional<fs::path>& executable) {
  fs::path program;
  if (executable) {
    program = *executable;
  } else {
    std::error_code error;
    program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
  }
  // bin/kestrin -> share/kestrin/<document>
  const fs::path bin = program.parent_path();
  if (bin.empty() || !bin.has_parent_path()) return std::nullopt;
  const fs::path file = bin.parent_path() / "share" / "kestrin" / file_name(document);
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

std::expected<void, std::string> open(Document document, const fs::path& opener,
                                      const std::optional<fs::path>& executable) {
  const auto file = find(document, executable);
  if (!file) return std::unexpected(std::string(kMissing));
  return web_link::launch({opener.native(), file->native()});
}

}  // namespace vornet::desktop::bundled_documents
