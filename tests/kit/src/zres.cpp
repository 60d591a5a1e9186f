#include "kit/zres.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>

#include "kit/qlz_encoder.hpp"

namespace kit::zres {

namespace {

void u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void f32(Bytes& b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  u32(b, v);
}
void text(Bytes& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }

// Four-character tags as their file bytes.
constexpr std::array<std::uint8_t, 4> kElm{0x20, 0x4D, 0x4C, 0x45};
constexpr std::array<std::uint8_t, 4> kMat{0x20, 0x54, 0x41, 0x4D};
constexpr std::array<std::uint8_t, 4> kTex{0x20, 0x58, 0x45, 0x54};

std::uint16_t rgb565(std::array<std::uint8_t, 3> c) {
  return static_cast<std::uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
}

}  // namespace

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
}
void putf(Bytes& bytes, std::size_t at, float value) {
  std::uint32_t v;
  std::memcpy(&v, &value, 4);
  put32(bytes, at, v);
}

std::string guid(std::uint32_t seed) {
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", seed * 2654435761U, (seed >> 3) & 0xFFFF, 0x4ABC,
                     0x8000 | (seed & 0xFFF), 0x1234'0000'0000ULL + seed);
}

Bytes archive(const std::vector<Entry>& entries, std::size_t lead, std::size_t empty_slots) {
  Bytes out(lead, 0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
  for (const Entry& e : entries) {
    const Bytes payload = e.wrap ? wrap(e.bytes) : e.bytes;
    places.emplace_back(static_cast<std::uint32_t>(out.size()), static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Bytes slot(520, 0);
    std::memcpy(slot.data(), entries[i].name.data(), std::min<std::size_t>(entries[i].name.size(), 512));
    put32(slot, 512, entries[i].offset.value_or(places[i].first));
    put32(slot, 516, entries[i].size.value_or(places[i].second));
    out.insert(out.end(), slot.begin(), slot.end());
  }
  out.insert(out.end(), 520 * empty_slots, 0);
  u32(out, static_cast<std::uint32_t>(entries.size() + empty_slots));
  text(out, "ZRES");
  return out;
}

Bytes wrap(const Bytes& data) {
  Bytes out{'Q', 'L', 'Z', 1};
  const Bytes block = qlz::encode(data);
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

Bytes settings(std::uint32_t background, bool extended) {
  Bytes out(extended ? 200 : 104, 0);
  put32(out, 16, background);
  for (std::size_t i = 0; i < 8; ++i) putf(out, 72 + 4 * i, 1.0F);
  return out;
}

Bytes dds(std::uint32_t width, std::uint32_t height, std::uint32_t mips, bool dxt5, std::array<std::uint8_t, 3> rgb) {
  Bytes out(128, 0);
  std::memcpy(out.data(), "DDS ", 4);
  put32(out, 4, 124);
  put32(out, 8, 0x1007);
  put32(out, 12, height);
  put32(out, 16, width);
  put32(out, 28, mips);
  put32(out, 76, 32);
  put32(out, 80, 4);
  std::memcpy(out.data() + 84, dxt5 ? "DXT5" : "DXT1", 4);
  put32(out, 108, 0x1000);
  for (std::uint32_t level = 0; level < mips; ++level) {
    const std::uint32_t w = std::max(width >> level, 1U), h = std::max(height >> level, 1U);
    const std::uint32_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    for (std::uint32_t k = 0; k < blocks; ++k) {
      if (dxt5) {
        out.push_back(255);
        out.push_back(255);
        out.insert(out.end(), 6, 0);
      }
      u16(out, rgb565(rgb) | 1);  // colour 0 above colour 1: four-colour mode
      u16(out, 0);
      u32(out, 0);
    }
  }
  return out;
}

Mesh quad(std::array<float, 3> at, float size, std::uint32_t material) {
  Mesh m;
  m.material = material;
  const float x = at[0], y = at[1], z = at[2];
  m.vertices = {{0, 0, {0, 1, 0}, {x, y, z}},
                {1, 0, {0, 1, 0}, {x + size, y, z}},
                {1, 1, {0, 1, 0}, {x + size, y, z + size}},
                {0, 1, {0, 1, 0}, {x, y, z + size}}};
  // Counter-clockwise seen from the +Y normal: the face the normal names is the
  // front, as the renderer culls.
  m.indices = {0, 2, 1, 0, 3, 2};
  return m;
}

Built build(const Model& model) {
  Built built;
  Layout& l = built.layout;
  Bytes& g = built.geometry;
  // Head: profile, home pose.
  g.assign(850, 0);
  std::memcpy(g.data(), "VBE", 3);
  g[3] = model.version;
  g[4] = 0;
  if (model.eye) {
    std::memcpy(g.data() + 527, "ENV", 3);
    for (std::size_t i = 0; i < 3; ++i) {
      putf(g, 786 + 4 * i, (*model.eye)[i]);
      putf(g, 798 + 4 * i, model.look_at[i]);
    }
  }
  // Texture records.
  const bool tex = model.tex_section && !model.textures.empty();
  if (tex) {
    l.tex_anchor = g.size();
    text(g, "TEX");
    u32(g, static_cast<std::uint32_t>(model.textures.size()));
    for (const Texture& t : model.textures) {
      l.texture_records.push_back(g.size());
      Bytes header(172, 0);
      putf(header, 136, 1.0F);
      putf(header, 140, 1.0F);
      g.insert(g.end(), header.begin(), header.end());
      g.insert(g.end(), t.image.begin(), t.image.end());
      for (std::uint32_t k = 0; k < t.empty_descriptors; ++k) {
        Bytes d(172, 0);
        std::memcpy(d.data(), "empty", 5);
        putf(d, 136, 1.0F);
        putf(d, 140, 1.0F);
        put32(d, 144, 1);
        g.insert(g.end(), d.begin(), d.end());
      }
    }
  }
  // Elements.
  l.elm_anchor = g.size();
  std::uint32_t meshes = 0;
  for (const Element& e : model.elements) meshes += static_cast<std::uint32_t>(e.meshes.size());
  text(g, "ELM");
  u32(g, static_cast<std::uint32_t>(model.elements.size()));
  u32(g, meshes);
  for (const Element& e : model.elements) {
    l.element_starts.push_back(g.size());
    Bytes h(407, 0);
    if (model.version != 228) std::memcpy(h.data() + 220, e.guid.data(), std::min<std::size_t>(36, e.guid.size()));
    h[352] = e.kind;
    std::memcpy(h.data() + 400, "MSH", 3);
    put32(h, 403, static_cast<std::uint32_t>(e.meshes.size()));
    g.insert(g.end(), h.begin(), h.end());
    for (const Mesh& m : e.meshes) {
      l.mesh_starts.push_back(g.size());
      Bytes mh(60, 0);
      mh[4] = static_cast<std::uint8_t>(m.vertices.size());
      mh[5] = static_cast<std::uint8_t>(m.vertices.size() >> 8);
      mh[6] = static_cast<std::uint8_t>(m.indices.size());
      mh[7] = static_cast<std::uint8_t>(m.indices.size() >> 8);
      mh[8] = static_cast<std::uint8_t>(m.words);
      mh[9] = static_cast<std::uint8_t>(m.words >> 8);
      put32(mh, 10, m.material);
      put32(mh, 14, m.items ? 0 : 1);
      if (m.items) {
        mh[58] = static_cast<std::uint8_t>(*m.items);
        mh[59] = static_cast<std::uint8_t>(*m.items >> 8);
      }
      g.insert(g.end(), mh.begin(), mh.end());
      for (const Vertex& v : m.vertices) {
        f32(g, v.u);
        f32(g, v.v);
        for (float f : v.normal) f32(g, f);
        for (float f : v.position) f32(g, f);
      }
      for (std::uint16_t i : m.indices) u16(g, i);
      g.insert(g.end(), 2ULL * m.words + (m.items ? 8ULL * *m.items : 0), 0);
    }
  }
  // Materials.
  l.mat_anchor = g.size();
  text(g, "MAT");
  u32(g, static_cast<std::uint32_t>(model.materials.size()));
  for (const Material& m : model.materials) {
    l.material_records.push_back(g.size());
    Bytes r(608, 0);
    put32(r, 0, m.key);
    for (std::size_t i = 0; i < 3; ++i) {
      putf(r, 516 + 4 * i, m.color[i]);
      putf(r, 532 + 4 * i, m.specular[i]);
      putf(r, 548 + 4 * i, m.third[i]);
      putf(r, 564 + 4 * i, m.fourth[i]);
    }
    putf(r, 580, m.transparency);
    putf(r, 584, m.shininess);
    put32(r, 592, m.texture.value_or(0xFFFFFFFFU));
    put32(r, 600, m.flag600);
    g.insert(g.end(), r.begin(), r.end());
  }
  // Offsets.bin: header, directory, then the sections.
  Bytes& o = built.offsets;
  o.assign(268, 0);
  std::memcpy(o.data(), "OFS\x01", 4);
  put32(o, 4, 32);
  put32(o, 8, 8);
  std::size_t slot = 0;
  auto section = [&](const std::array<std::uint8_t, 4>& tag, const char* letters,
                     const std::vector<std::pair<std::uint32_t, std::uint64_t>>& rows, std::uint64_t sentinel) {
    const std::size_t at = o.size();
    std::memcpy(o.data() + 12 + 8 * slot, tag.data(), 4);
    put32(o, 12 + 8 * slot + 4, static_cast<std::uint32_t>(at));
    ++slot;
    text(o, letters);
    o.push_back(1);
    u32(o, static_cast<std::uint32_t>(rows.size() + 1));
    u32(o, 0xFFFFFFFFU);
    u32(o, static_cast<std::uint32_t>(sentinel));
    for (const auto& [key, offset] : rows) {
      u32(o, key);
      u32(o, static_cast<std::uint32_t>(offset));
    }
    return at;
  };
  std::vector<std::pair<std::uint32_t, std::uint64_t>> rows;
  for (std::size_t i = 0; i < l.element_starts.size(); ++i)
    rows.emplace_back(static_cast<std::uint32_t>(i + 1), l.element_starts[i]);
  l.elm_section = section(kElm, "ELM", rows, l.elm_anchor);
  rows.clear();
  for (std::size_t i = 0; i < model.materials.size(); ++i) rows.emplace_back(model.materials[i].key, l.material_records[i]);
  l.mat_section = section(kMat, "MAT", rows, l.mat_anchor);
  if (tex) {
    rows.clear();
    for (std::size_t i = 0; i < model.textures.size(); ++i) rows.emplace_back(model.textures[i].key, l.texture_records[i]);
    l.tex_section = section(kTex, "TEX", rows, l.tex_anchor);
  }
  return built;
}

Bytes package(const Built& built, const PackageOptions& options) {
  return archive({{options.names_upper ? "SETTINGS.BIN" : "Settings.bin", settings(options.background), false, {}, {}},
                  {options.names_upper ? "OFFSETS.BIN" : "Offsets.bin", built.offsets, options.wrap_offsets, {}, {}},
                  {options.names_upper ? "EXPORT.BIN" : "Export.bin", built.geometry, options.wrap_export, {}, {}}});
}

}  // namespace kit::zres
