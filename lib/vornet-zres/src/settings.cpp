/*
 * Decodes the small fixed-layout legacy inputs: the settings record, the section table, the format
 * version and the home camera pose. The section table and version test are shared groundwork for
 * geometry reading, while read_home_pose runs the version test itself before trusting fixed
 * offsets in the export. Sizes are tested ahead of the raw little-endian reads, which have no
 * bounds checks of their own.
 */
#include "vornet-zres/settings.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "vornet-zres/archive.hpp"

namespace vornet::zres {

using binary::f32;
using binary::le32;

namespace {
constexpr const char* kProfile = "need OFS 1 / VBE 228, 229 or 231 legacy profile";
}  // namespace

// The block is copied from byte 4 of the record, so this word comes from bytes 16 to 19 of the
// original.
std::uint32_t LegacySettings::background() const { return le32(block.data() + 12); }

// Accepting just two exact sizes is what makes the unchecked fixed offsets below valid.
Result<LegacySettings> settings::decode_settings(std::span<const std::uint8_t> b) {
  if (b.size() != 104 && b.size() != 200)
    return error::fail(ErrorKind::Unsupported, "need 104/200-byte legacy Settings.bin layout");
  LegacySettings s;
  // Eight floats from byte 72 end exactly at 104, the length of the short form.
  for (std::size_t i = 0; i < 8; ++i) {
    s.values[i] = f32(b.data() + 72 + 4 * i);
    if (!std::isfinite(s.values[i])) return error::malformed("nonfinite legacy setting");
  }
  s.first = le32(b.data());
  std::memcpy(s.block.data(), b.data() + 4, 56);
  s.word60 = le32(b.data() + 60);
  s.word64 = le32(b.data() + 64);
  auto w68 = binary::u32_at(b, 68);
  if (!w68) return error::malformed("truncated legacy setting");
  s.word68 = *w68;
  // Only the long form carries the 96 extra bytes; the flag lets readers tell an absent extension
  // from a stored one.
  if (b.size() == 200) {
    std::memcpy(s.extension.data(), b.data() + 104, 96);
    s.extended = true;
  }
  return s;
}

Result<Sections> Sections::directory(std::span<const std::uint8_t> b) {
  // A 12-byte header and 32 slots of eight bytes make 268.
  if (b.size() < 268) return error::malformed(kTruncated);
  Sections s;
  for (std::size_t i = 0; i < 32; ++i) {
    const std::uint8_t* e = b.data() + 12 + 8 * i;
    if (std::all_of(e, e + 8, [](std::uint8_t x) { return x == 0; })) continue;
    // All four bytes form the key, so tags that differ only in the last byte are separate
    // sections.
    Tag tag{e[0], e[1], e[2], e[3]};
    if (!s.offsets.emplace(tag, le32(e + 4)).second) return error::malformed("duplicate legacy offset section");
  }
  return s;
}

// Rejects any unlisted section, because the end of a section is derived from its neighbours'
// offsets. Required sections are not checked here; callers look for those themselves.
Result<Sections> Sections::geometry_directory(std::span<const std::uint8_t> b) {
  auto s = directory(b);
  if (!s) return s;
  for (const auto& [tag, offset] : s->offsets)
    if (tag != kElm && tag != kMat && tag != kTex)
      return error::fail(ErrorKind::Unsupported, "unknown legacy offset section");
  return s;
}

// An empty result means the tag is absent, which stays distinct from a stored offset of zero.
std::optional<std::uint32_t> Sections::find(const Tag& tag) const {
  auto it = offsets.find(tag);
  if (it == offsets.end()) return std::nullopt;
  return it->second;
}

// Input too short to judge is malformed, while readable input of another profile is unsupported.
// The fifth head byte is demanded only after both signatures match.
Result<GeometryVersion> version::detect(std::span<const std::uint8_t> offsets, std::span<const std::uint8_t> head) {
  if (head.size() < 4 || offsets.size() < 12) return error::malformed(kTruncated);
  // The words 32 and 8 agree with the slot count and slot size that Sections::directory assumes.
  const bool ofs = std::memcmp(offsets.data(), "OFS\x01", 4) == 0 && le32(offsets.data() + 4) == 32 &&
                   le32(offsets.data() + 8) == 8;
  const bool vbe = std::memcmp(head.data(), "VBE", 3) == 0;
  if (!ofs || !vbe) return error::fail(ErrorKind::Unsupported, kProfile);
  if (head.size() < 5) return error::malformed(kTruncated);
  if (head[4] != 0) return error::fail(ErrorKind::Unsupported, kProfile);
  switch (head[3]) {
    case 228: return GeometryVersion::Vbe228;
    case 229: return GeometryVersion::Vbe229;
    case 231: return GeometryVersion::Vbe231;
    default: return error::fail(ErrorKind::Unsupported, kProfile);
  }
}

Result<std::array<double, 3>> camera::point(std::span<const std::uint8_t> b, std::size_t offset) {
  // Comparing the offset first keeps the subtraction from wrapping.
  if (offset > b.size() || b.size() - offset < 12) return error::malformed(kTruncated);
  std::array<double, 3> p{};
  for (std::size_t i = 0; i < 3; ++i) {
    const float v = f32(b.data() + offset + 4 * i);
    if (!std::isfinite(v)) return error::malformed("Nonfinite legacy Home coordinates");
    p[i] = v;
  }
  return p;
}

Result<HomePose> camera::read_home_pose(std::span<const std::uint8_t> offsets, source::ReadAt& geometry,
                                        const Cancel& cancel) {
  auto w = source::window(geometry, 0, std::min<std::uint64_t>(geometry.length(), kPoseBytes), cancel);
  if (!w) return std::unexpected(w.error());
  const auto b = w->bytes();
  if (auto v = version::detect(offsets, b); !v) return std::unexpected(v.error());
  // No ENV tag is reported as missing, so callers can tell an export without a pose from one that
  // is cut short after the tag.
  if (b.size() < 530 || std::memcmp(b.data() + 527, "ENV", 3) != 0)
    return error::fail(ErrorKind::Missing, "Missing legacy ENV Home pose");
  if (b.size() < kPoseBytes) return error::malformed(kTruncated);
  // The eye takes bytes 786 to 797 and the look-at point the 12 bytes after it.
  auto eye = point(b, 786);
  if (!eye) return std::unexpected(eye.error());
  auto at = point(b, 798);
  if (!at) return std::unexpected(at.error());
  const double dx = (*at)[0] - (*eye)[0], dy = (*at)[1] - (*eye)[1], dz = (*at)[2] - (*eye)[2];
  const double length = std::hypot(std::hypot(dx, dy), dz);
  // Equal points give no direction and would divide by zero. An eye at (0, 0, 0) looking at (3, 0,
  // 4) has length 5 and yields (0.6, 0, 0.8).
  if (length == 0) return error::malformed("Legacy Home eye and look-at point coincide");
  return HomePose{*eye, {dx / length, dy / length, dz / length}};
}

}  // namespace vornet::zres
