/*
 * Builds the catalog of materials and texture images of a legacy model by following the row tables
 * in the offsets bytes to records in the geometry source. read_appearance_source checks sizes and
 * version, then rows validates one table per tag, and its result drives material decoding and the
 * texture walk. Both steps depend on rows being in ascending file offset, because a record is
 * bounded by the one after it; sorting by key therefore comes last. Errors end the load, and no
 * partial catalog is returned.
 */
#include "vornet-zres/appearance.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "vornet-base/utf8.hpp"
#include "vornet-zres/archive.hpp"

namespace vornet::zres {

using binary::f32;
using binary::le32;

namespace {
constexpr const char* kNonfinite = "nonfinite legacy material attribute";
}  // namespace

// The stored value stands unless flags600 is set and fourth[0] equals it to within float epsilon;
// then it may be replaced by 0.5. With transparency 0.7 and fourth[0] 0.7 the result is 0.5. With
// both at 0, the rest of fourth at 0 and third at {0.3, 0.3, 0.3}, it is 0.5 without a texture and
// 0 with one.
float appearance::Material::effective_transparency() const {
  const float t = transparency;
  if (flags600 == 0) return t;
  // Written as a negated less-than so that a NaN difference also returns the stored value.
  if (!(std::fabs(fourth[0] - t) < 1.1920929e-07F)) return t;
  if (fourth[0] > 0.0001F || fourth[1] > 0.0001F || fourth[2] > 0.0001F) return 0.5F;
  // One strong channel is enough, or all three at a moderate level: {0.9, 0, 0} counts as bright,
  // {0.3, 0.3, 0.1} does not.
  const bool bright = third[0] > 0.8F || third[1] > 0.8F || third[2] > 0.8F ||
                      (third[0] >= 0.2F && third[1] >= 0.2F && third[2] >= 0.2F);
  if (!texture && bright) return 0.5F;
  return t;
}

// The key is compared before the full length is required, so a short record with the wrong key
// reports an identity mismatch rather than truncation. The first size check exists because le32
// assumes its four bytes are present.
Result<appearance::Material> appearance::material(std::uint32_t key, std::span<const std::uint8_t> r) {
  if (r.size() <= 3) return error::malformed(kTruncated);
  if (le32(r.data()) != key) return error::malformed("legacy material identity mismatch");
  if (r.size() < kMaterialRecord) return error::malformed(kTruncated);
  // Covers bytes 516 to 591: four vectors of four floats plus three single floats, which is every
  // float copied below.
  for (std::size_t i = 0; i < 19; ++i)
    if (!std::isfinite(f32(r.data() + 516 + 4 * i))) return error::malformed(kNonfinite);
  Material m;
  m.key = key;
  auto four = [&](std::size_t at) {
    return std::array<float, 4>{f32(r.data() + at), f32(r.data() + at + 4), f32(r.data() + at + 8),
                                f32(r.data() + at + 12)};
  };
  m.surface = four(516);
  m.specular = four(532);
  m.third = four(548);
  m.fourth = four(564);
  m.transparency = f32(r.data() + 580);
  m.shininess = f32(r.data() + 584);
  m.spare = f32(r.data() + 588);
  const std::uint32_t tex = le32(r.data() + 592);
  // All ones marks a material without a texture, and the optional then stays empty.
  if (tex != 0xFFFFFFFFU) m.texture = tex;
  m.flags596 = le32(r.data() + 596);
  m.flags600 = le32(r.data() + 600);
  m.flags604 = le32(r.data() + 604);
  return m;
}

namespace appearance_source {

namespace {

Result<std::vector<std::uint8_t>> read_range(source::ReadAt& src, std::uint64_t start, std::uint64_t length,
                                             const Cancel& cancel) {
  // Tested before the addition, which would otherwise wrap to a small end offset.
  if (start > UINT64_MAX - length) return error::malformed("legacy appearance range overflow");
  return source::read(src, start, start + length, cancel);
}

// Recognises a header with a non-empty UTF-8 name, zero padding up to byte 136, two positive
// floats and seven words that are 0 or 1. It reads up to byte 171 without a size check, so the
// caller must pass a full 172-byte header. A descriptor that fits except for non-finite floats
// returns true with floats_bad set, letting the caller report an error instead of taking it for
// image data.
bool empty_descriptor(std::span<const std::uint8_t> d, bool& floats_bad) {
  floats_bad = false;
  const auto* zero = std::find(d.data(), d.data() + 128, std::uint8_t{0});
  // A zero at the very start means an empty name; reaching 128 means no terminator was found.
  if (zero == d.data() || zero == d.data() + 128) return false;
  if (!std::all_of(zero, d.data() + 136, [](std::uint8_t b) { return b == 0; })) return false;
  std::string name(reinterpret_cast<const char*>(d.data()), static_cast<std::size_t>(zero - d.data()));
  for (std::size_t i = 0; i < 7; ++i)
    if (le32(d.data() + 144 + 4 * i) > 1) return false;
  const float a = f32(d.data() + 136), b = f32(d.data() + 140);
  if (!std::isfinite(a) || !std::isfinite(b)) {
    floats_bad = true;
    return true;
  }
  if (!(a > 0) || !(b > 0)) return false;
  return is_valid_utf8(name);
}

}  // namespace

// Returns the rows of one section in file order, without the sentinel. A missing tag or a zero
// count is not an error and gives an empty list. Keys are unique and offsets strictly ascending in
// the result, which the callers rely on.
Result<std::vector<Row>> rows(const Sections& sections, std::span<const std::uint8_t> offsets, source::ReadAt& geometry,
                              const Tag& tag, const Cancel& cancel) {
  const auto at = sections.find(tag);
  if (!at) return std::vector<Row>{};
  auto anchor = binary::bytes(offsets, *at, 4);
  if (!anchor) return std::unexpected(anchor.error());
  // Tags are held in reversed byte order, so kMat yields the letters M, A, T.
  const char letters[3] = {static_cast<char>(tag[3]), static_cast<char>(tag[2]), static_cast<char>(tag[1])};
  if (std::memcmp(anchor->data(), letters, 3) != 0 || (*anchor)[3] != 1)
    return error::malformed("legacy appearance section version");
  auto count = binary::bytes(offsets, *at, 8);
  if (!count) return std::unexpected(count.error());
  const std::uint32_t n = le32(count->data() + 4);
  if (n == 0) return std::vector<Row>{};
  // The count includes the sentinel, so 4097 entries allow 4096 records.
  if (n > kMaxRows) return error::limit("legacy appearance record budget exceeded");
  auto table = binary::bytes(offsets, static_cast<std::uint64_t>(*at) + 8, 8ULL * n);
  if (!table) return std::unexpected(table.error());
  if (le32(table->data()) != 0xFFFFFFFFU) return error::malformed("legacy appearance sentinel");
  // The sentinel's offset field locates the section anchor in the geometry: three letters followed
  // by a 32-bit record count.
  const std::uint64_t h = le32(table->data() + 4);
  auto header = read_range(geometry, h, 7, cancel);
  if (!header) return std::unexpected(header.error());
  const std::uint32_t k = le32(header->data() + 3);
  const bool is_mat = tag == kMat;
  // Materials must match the table exactly, while other tags may declare more records than it
  // lists. With n = 5, a material count must be 4, but a texture count may be 4 to 4096.
  if (std::memcmp(header->data(), letters, 3) != 0 || k > kMaxRecords || (is_mat ? k != n - 1 : k < n - 1))
    return error::malformed("legacy appearance count/anchor mismatch");
  std::vector<Row> out;
  out.reserve(n - 1);
  std::set<std::uint32_t> keys;
  std::uint64_t previous = 0;
  for (std::uint32_t i = 1; i < n; ++i) {
    if (auto ok = source::check(geometry, cancel); !ok) return std::unexpected(ok.error());
    const std::uint32_t key = le32(table->data() + 8 * i);
    const std::uint64_t offset = le32(table->data() + 8 * i + 4);
    // The first record has no predecessor and must instead start after the 7-byte anchor.
    const bool order = i == 1 ? offset >= h + 7 : offset > previous;
    if (!keys.insert(key).second || !order || offset >= geometry.length())
      return error::malformed("duplicate or invalid legacy appearance record");
    previous = offset;
    out.push_back(Row{key, static_cast<std::uint32_t>(offset)});
  }
  return out;
}

namespace {

// Walks back from b in header-sized steps, dropping empty descriptors that trail the image. Two
// headers must remain for each step, so the record's own header at s is never consumed. With s =
// 1000 and b = 1600, two matches move the end to 1428 and then 1256, where 256 bytes are left and
// the walk stops. The caller must ensure b is not below s, or the unsigned difference wraps.
Result<std::uint64_t> image_end(source::ReadAt& src, std::uint64_t s, std::uint64_t b, std::uint32_t& allowance,
                                const Cancel& cancel) {
  std::uint64_t end = b;
  while (end - s >= 2 * kTextureHeader) {
    auto d = read_range(src, end - kTextureHeader, kTextureHeader, cancel);
    if (!d) return std::unexpected(d.error());
    bool floats_bad = false;
    if (!empty_descriptor(*d, floats_bad)) break;
    if (floats_bad) return error::malformed(kNonfinite);
    // The allowance is shared by all textures of one load and is charged only for descriptors that
    // match.
    if (allowance == 0) return error::limit("legacy empty texture descriptor work budget exceeded");
    --allowance;
    end -= kTextureHeader;
  }
  return end;
}

Result<std::vector<TextureDescriptor>> textures(const Sections& sections, std::span<const std::uint8_t> offsets,
                                                source::ReadAt& src, const Cancel& cancel) {
  auto list = rows(sections, offsets, src, kTex, cancel);
  if (!list) return std::unexpected(list.error());
  // Returning here means the ELM section is required only when there are textures to bound.
  if (list->empty()) return std::vector<TextureDescriptor>{};
  const auto elm = sections.find(kElm);
  if (!elm) return error::malformed("missing ELM boundary");
  auto head = binary::bytes(offsets, *elm, 16);
  if (!head) return std::unexpected(head.error());
  // The geometry offset of the ELM anchor, which closes the last texture because no further row
  // does.
  const std::uint64_t u = le32(head->data() + 12);
  auto anchor = read_range(src, u, 3, cancel);
  if (!anchor) return std::unexpected(anchor.error());
  if (std::memcmp(anchor->data(), "ELM", 3) != 0) return error::malformed("legacy texture ELM boundary");
  std::uint32_t allowance = kMaxRecords;
  std::vector<TextureDescriptor> out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::uint64_t offset = (*list)[i].offset;
    const std::uint64_t boundary = i + 1 < list->size() ? (*list)[i + 1].offset : u;
    // The first comparison keeps the subtraction from wrapping when the ELM anchor lies before the
    // last texture.
    if (boundary < offset || boundary - offset < kTextureHeader)
      return error::malformed("truncated legacy texture header");
    auto header = read_range(src, offset, kTextureHeader, cancel);
    if (!header) return std::unexpected(header.error());
    if (!std::isfinite(f32(header->data() + 136)) || !std::isfinite(f32(header->data() + 140)))
      return error::malformed(kNonfinite);
    auto end = image_end(src, offset, boundary, allowance, cancel);
    if (!end) return std::unexpected(end.error());
    // The image starts after the header; a record made of a header alone gives start equal to end.
    out.push_back(TextureDescriptor{offset + kTextureHeader, *end, (*list)[i].key});
  }
  return out;
}

}  // namespace

Result<AppearanceCatalog> read_appearance_source(std::span<const std::uint8_t> offsets, source::ReadAt& geometry,
                                                 const Cancel& cancel) {
  if (auto ok = source::check(geometry, cancel); !ok) return std::unexpected(ok.error());
  if (offsets.size() > 1'073'741'824ULL || geometry.length() > 1'073'741'824ULL)
    return error::limit("legacy appearance input exceeds budget");
  // Used for the version and section directory errors only; errors from the later steps are passed
  // on unchanged.
  auto prefixed = [](Error e) {
    e.message = "legacy appearance: " + e.message;
    return std::unexpected(std::move(e));
  };
  // Clamped to the source length, so a source under five bytes is still handed to version
  // detection.
  auto head = source::read(geometry, 0, std::min<std::uint64_t>(5, geometry.length()), cancel);
  if (!head) return std::unexpected(head.error());
  if (auto v = version::detect(offsets, *head); !v) return prefixed(v.error());
  auto sections = Sections::directory(offsets);
  if (!sections) return prefixed(sections.error());
  auto mats = rows(*sections, offsets, geometry, kMat, cancel);
  if (!mats) return std::unexpected(mats.error());
  AppearanceCatalog out;
  for (std::size_t i = 0; i < mats->size(); ++i) {
    const Row& row = (*mats)[i];
    auto record = read_range(geometry, row.offset, appearance::kMaterialRecord, cancel);
    if (!record) return std::unexpected(record.error());
    // Material records must sit back to back, 608 bytes apart; the last one has no successor to
    // compare with.
    if (i + 1 < mats->size() && (*mats)[i + 1].offset != row.offset + appearance::kMaterialRecord)
      return error::malformed("legacy material record boundary mismatch");
    auto m = appearance::material(row.key, *record);
    if (!m) return std::unexpected(m.error());
    out.materials.push_back(*m);
  }
  auto tex = textures(*sections, offsets, geometry, cancel);
  if (!tex) return std::unexpected(tex.error());
  out.textures = std::move(*tex);
  // Safe for the order-dependent checks only at this point. Keys are unique within each list, so
  // the order is fully determined.
  std::sort(out.materials.begin(), out.materials.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::sort(out.textures.begin(), out.textures.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  // Checked once more before returning, so a cancellation or source failure reported here discards
  // the finished catalog.
  if (auto ok = source::check(geometry, cancel); !ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace appearance_source
}  // namespace vornet::zres
