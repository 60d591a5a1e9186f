#include "decode/legacy/reader.hpp"

#include <algorithm>
#include <cstring>

#include "vornet-base/utf8.hpp"

namespace vornet_skp::decode::legacy::reader {

namespace {

constexpr unsigned kMaxAttributeDepth = 32;
constexpr std::uint32_t kMaxAttributeArray = 100'000;

}  // namespace

std::string decode_utf16le(Bytes units) {
  std::string out;
  out.reserve(units.size() / 2);
  const std::size_t n = units.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t u = peek16(units, 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const std::uint32_t low = peek16(units, 2 * i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        vornet::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    vornet::append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

bool class_declaration_at(Bytes b, std::uint64_t at, std::string_view name) {
  if (at > b.size() || b.size() - at < 6 + name.size()) return false;
  return b[at] == 0xFF && b[at + 1] == 0xFF && peek16(b, at + 4) == name.size() &&
         std::memcmp(b.data() + at + 6, name.data(), name.size()) == 0;
}

Result<std::uint16_t> ArchiveCursor::u16() {
  if (remaining() < 2) return out_of_range(kReadExceeds);
  const auto v = peek16(bytes_, pos_);
  pos_ += 2;
  return v;
}

Result<std::uint32_t> ArchiveCursor::u32() {
  if (remaining() < 4) return out_of_range(kReadExceeds);
  const auto v = peek32(bytes_, pos_);
  pos_ += 4;
  return v;
}

Result<double> ArchiveCursor::f64() {
  if (remaining() < 8) return out_of_range(kReadExceeds);
  double v;
  std::memcpy(&v, bytes_.data() + pos_, 8);
  pos_ += 8;
  return v;
}

Result<decoded::Vector> ArchiveCursor::vec3() {
  decoded::Vector v{};
  for (auto& c : v) {
    LEGACY_LET(x, f64());
    c = x;
  }
  return v;
}

Result<std::vector<double>> ArchiveCursor::f64s(std::size_t n) {
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    LEGACY_LET(x, f64());
    out.push_back(x);
  }
  return out;
}

Result<Bytes> ArchiveCursor::raw(std::uint64_t n) {
  if (n > remaining()) return out_of_range(kTruncated);
  const Bytes view = bytes_.subspan(pos_, n);
  pos_ += n;
  return view;
}

Result<void> ArchiveCursor::skip(std::uint64_t n) {
  if (n > remaining()) return out_of_range(kTruncated);
  pos_ += n;
  return {};
}

Result<std::uint8_t> ArchiveCursor::byte() {
  if (remaining() < 1) return out_of_range(kTruncated);
  return bytes_[pos_++];
}

bool ArchiveCursor::marker() const { return string_marker_at(bytes_, pos_); }

Result<std::string> ArchiveCursor::utf16() {
  if (!marker()) return runtime("expected legacy string record");
  pos_ += 3;
  LEGACY_LET(first, byte());
  std::uint64_t n = first;
  if (n == 255) {
    LEGACY_LET(wide, u16());
    n = wide;
    if (n == 65535) {
      LEGACY_LET(big, u32());
      n = big;
    }
  }
  if (2 * n > remaining()) return out_of_range(kTruncated);
  const Bytes units = bytes_.subspan(pos_, 2 * n);
  pos_ += 2 * n;
  return decode_utf16le(units);
}

Result<ObjectTag> ArchiveCursor::object_tag() {
  LEGACY_LET(t, u16());
  if (t == 0) return ObjectTag{ObjectTag::Kind::Null, 0};
  if (t == 0xFFFF) return ObjectTag{ObjectTag::Kind::NewClass, 0};
  if (t == 0x7FFF) {
    LEGACY_LET(v, u32());
    if (v & 0x80000000u) return ObjectTag{ObjectTag::Kind::ClassRef, v & 0x7FFFFFFFu};
    return ObjectTag{ObjectTag::Kind::ObjectRef, v};
  }
  if (t & 0x8000) return ObjectTag{ObjectTag::Kind::ClassRef, static_cast<std::uint32_t>(t & 0x7FFF)};
  return ObjectTag{ObjectTag::Kind::ObjectRef, t};
}

Result<Bytes> ArchiveCursor::dib_payload() {
  LEGACY_LET(format, u32());
  LEGACY_LET(n, u32());
  if (n > length()) return runtime("implausible dib length");
  if (n > remaining()) return out_of_range(kTruncated);
  LEGACY_LET(pixels, raw(n));
  if (format == kJpegDib) LEGACY_TRY(u32());
  return pixels;
}

Result<void> ArchiveCursor::skip_camera_payload(std::int32_t version) {
  LEGACY_TRY(skip(137));
  if (remaining() < 2) return out_of_range(kReadExceeds);
  pos_ += 2;
  LEGACY_TRY(utf16());
  return skip(version > 5 ? 33 : 10);
}

Result<ParsedAttribute> ArchiveCursor::attr_value_depth(std::uint8_t type, unsigned depth) {
  if (depth > kMaxAttributeDepth) return runtime("legacy attribute nesting exceeds maximum depth");
  ParsedAttribute out;
  switch (type) {
    case 0:
      break;
    case 4: {
      LEGACY_LET(bytes, raw(4));
      out.value = ParsedAttribute::Integer{static_cast<std::int32_t>(peek32(bytes, 0))};
      break;
    }
    case 6: {
      LEGACY_LET(v, f64());
      out.value = ParsedAttribute::Real{v};
      break;
    }
    case 7: {
      LEGACY_LET(b, byte());
      out.value = ParsedAttribute::Boolean{b != 0};
      break;
    }
    case 9: {
      LEGACY_LET(v, u32());
      out.value = ParsedAttribute::SecondInteger{static_cast<std::int64_t>(v)};
      break;
    }
    case 10: {
      LEGACY_LET(s, utf16());
      out.value = ParsedAttribute::Text{std::move(s)};
      break;
    }
    case 11: {
      LEGACY_LET(c, u32());
      if (c > kMaxAttributeArray) return runtime("attr array too large");
      if (c > remaining()) return out_of_range(kTruncated);
      ParsedAttribute::Array array;
      array.value.reserve(std::min<std::uint32_t>(c, 1024));
      for (std::uint32_t i = 0; i < c; ++i) {
        LEGACY_LET(code, byte());
        LEGACY_LET(element, attr_value_depth(code, depth + 1));
        array.value.push_back(std::move(element));
      }
      out.value = std::move(array);
      break;
    }
    case 12: {
      LEGACY_LET(v, f64());
      out.value = ParsedAttribute::SecondReal{v};
      break;
    }
    case 17: {
      LEGACY_LET(v, vec3());
      out.value = ParsedAttribute::Triple{v};
      break;
    }
    case 18: {
      LEGACY_LET(v, vec3());
      out.value = ParsedAttribute::SecondTriple{v};
      break;
    }
    default:
      return runtime("unknown legacy attribute type");
  }
  return out;
}

}  // namespace vornet_skp::decode::legacy::reader

namespace vornet_skp::decode::legacy::filler {

using reader::peek32;

std::optional<std::uint64_t> empty_marker_end(Bytes bytes, std::uint64_t position) {
  if (position > bytes.size()) return std::nullopt;
  const std::uint64_t left = bytes.size() - position;
  for (std::uint64_t d = 0; d <= 11 && d + 4 <= left; ++d) {
    const std::uint64_t at = position + d;
    if (bytes[at] == 0xFF && bytes[at + 1] == 0xFE && bytes[at + 2] == 0xFF) {
      if (bytes[at + 3] == 0) return at + 4;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> find_count(Bytes bytes, std::uint64_t position,
                                                                 std::uint32_t maximum, const Plausible& plausible,
                                                                 std::uint64_t lead) {
  const auto e = empty_marker_end(bytes, position);
  if (!e) return std::nullopt;
  for (std::uint64_t o = *e + lead; o <= *e + lead + 28; o += 4) {
    if (o > bytes.size() || bytes.size() - o < 4) continue;
    const std::uint32_t c = peek32(bytes, o);
    if (c >= 1 && c <= maximum && plausible(o + 4)) return std::pair{c, o + 4};
  }
  return std::nullopt;
}

std::optional<std::uint64_t> find_empty_root(Bytes bytes, std::uint64_t position, std::uint64_t lead) {
  // The lead bytes, the record's remaining 8 bytes and two zero counts, all zero;
  // the position returned is that of the second count.
  const std::uint64_t run = lead + 16;
  const auto e = empty_marker_end(bytes, position);
  if (!e || bytes.size() - *e < run) return std::nullopt;
  for (std::uint64_t k = 0; k < run; ++k) {
    if (bytes[*e + k] != 0) return std::nullopt;
  }
  return *e + run - 4;
}

}  // namespace vornet_skp::decode::legacy::filler
