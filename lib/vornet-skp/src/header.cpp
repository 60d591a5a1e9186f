#include "vornet-skp/header.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <optional>

#include "vornet-base/utf8.hpp"
#include "vornet-skp/source.hpp"

namespace vornet_skp::header {

namespace {

// Digits only with an optional leading "+", fitting 32 bits.
std::optional<std::uint32_t> parse_major(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<std::pair<std::string, Bytes>, HeaderError> mfc_string(Bytes input) {
  if (input.size() < 3 || input[0] != 0xFF || input[1] != 0xFE || input[2] != 0xFF) {
    return std::unexpected(HeaderError{"missing Unicode string marker"});
  }
  if (input.size() == 3) return std::unexpected(HeaderError{"truncated string length"});
  const std::size_t count = input[3];
  if (count > 64) return std::unexpected(HeaderError{"string is too long"});
  if (input.size() - 4 < 2 * count) return std::unexpected(HeaderError{"truncated string"});
  std::string text;
  const std::uint8_t* units = input.data() + 4;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t unit = units[2 * i] | (static_cast<std::uint32_t>(units[2 * i + 1]) << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= count) return std::unexpected(HeaderError{"invalid UTF-16 text"});
      std::uint32_t low = units[2 * i + 2] | (static_cast<std::uint32_t>(units[2 * i + 3]) << 8);
      if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(HeaderError{"invalid UTF-16 text"});
      vornet::append_utf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::unexpected(HeaderError{"invalid UTF-16 text"});
    } else {
      vornet::append_utf8(text, unit);
    }
  }
  return std::pair{std::move(text), input.subspan(4 + 2 * count)};
}

std::expected<Header, HeaderError> Header::parse(Bytes input) {
  auto product = mfc_string(input);
  if (!product) return std::unexpected(product.error());
  if (product->first != "SketchUp Model") return std::unexpected(HeaderError{"model name differs"});
  auto version = mfc_string(product->second);
  if (!version) return std::unexpected(version.error());
  const std::string& braced = version->first;
  if (braced.size() < 2 || braced.front() != '{' || braced.back() != '}') {
    return std::unexpected(HeaderError{"version is not braced"});
  }
  Header header;
  header.version = braced.substr(1, braced.size() - 2);
  std::string_view major_text = header.version;
  if (auto dot = major_text.find('.'); dot != std::string_view::npos) major_text = major_text.substr(0, dot);
  auto major = parse_major(major_text);
  if (!major) return std::unexpected(HeaderError{"version has no leading number"});
  header.major = *major;
  Bytes rest = version->second;
  header.vff = header.major >= 21 || (rest.size() >= 3 && rest[0] == 'V' && rest[1] == 'F' && rest[2] == 'F');
  header.bytes = input;
  header.body_offset = input.size() - rest.size();
  return header;
}

SkpError not_sketchup(const HeaderError& error) {
  return SkpError{std::string("not a SketchUp model: ").append(error.text), SkpErrorKind::NotSketchUp};
}

}  // namespace vornet_skp::header

namespace vornet_skp::signature {

namespace {

// FF FE FF, 14 code units, "SketchUp Model" in UTF-16LE, and the version's marker.
constexpr std::array<std::uint8_t, 35> kBanner = [] {
  std::array<std::uint8_t, 35> b{0xFF, 0xFE, 0xFF, 14};
  constexpr std::string_view name = "SketchUp Model";
  for (std::size_t i = 0; i < name.size(); ++i) b[4 + 2 * i] = static_cast<std::uint8_t>(name[i]);
  b[32] = 0xFF, b[33] = 0xFE, b[34] = 0xFF;
  return b;
}();

}  // namespace

bool resembles(Bytes prefix) {
  const std::size_t n = std::min(prefix.size(), kBanner.size());
  if (n < 3) return false;
  int flipped = 0;
  for (std::size_t i = 0; i < n; ++i) flipped += std::popcount(static_cast<unsigned>(prefix[i] ^ kBanner[i]));
  // A short prefix must match exactly: a few bytes that differ by chance say nothing.
  return flipped <= (n >= 16 ? 2 : 0);
}

SkpError damaged(const SkpError& not_sketchup) {
  std::string_view reason = not_sketchup.message;
  if (constexpr std::string_view lead = "not a SketchUp model: "; reason.starts_with(lead)) reason.remove_prefix(lead.size());
  return SkpError{std::string("damaged or cut short SketchUp file header: ").append(reason), SkpErrorKind::Malformed};
}

SkpResult<Signature> detect(const source::ReadAt& source) {
  auto prefix = source::read_prefix(source, 256);
  if (!prefix) return std::unexpected(prefix.error());
  auto parsed = header::Header::parse(*prefix);
  if (!parsed) return std::unexpected(header::not_sketchup(parsed.error()));
  return Signature{std::move(parsed->version), parsed->major, parsed->vff};
}

}  // namespace vornet_skp::signature
