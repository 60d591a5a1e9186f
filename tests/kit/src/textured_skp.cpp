#include "kit/textured_skp.hpp"

#include <array>
#include <cmath>
#include <string>

#include "kit/jpeg_writer.hpp"
#include "kit/png_writer.hpp"
#include "kit/record_builder.hpp"
#include "kit/zip_writer.hpp"

namespace kit {

namespace {

// The id record of an entity: 1500 holding a 1502 with the number.
RecordBuilder textured_skp_id(std::uint64_t v) {
  RecordBuilder inner;
  inner.uint(1502, v, 4);
  RecordBuilder out;
  out.node(1500, inner);
  return out;
}

// Texture sizes of a house's finishes: photographs cropped to the part,
// tiles and a few powers of two.
constexpr std::array<std::array<std::uint32_t, 2>, 6> kSizes{{{256, 256}, {300, 200}, {512, 341}, {200, 200}, {400, 300}, {128, 512}}};

// A picture of its own for texture `index`: stripes and a gradient whose
// colours and period follow the index, so no two textures are alike.
std::vector<std::uint8_t> textured_skp_pixels(std::uint32_t index, std::uint32_t w, std::uint32_t h, int channels) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * static_cast<std::size_t>(channels));
  const std::uint32_t period = 8 + index % 23;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.data() + (std::size_t{y} * w + x) * static_cast<std::size_t>(channels);
      const bool stripe = ((x + y * (index % 3)) / period) % 2 == 0;
      p[0] = static_cast<std::uint8_t>((index * 53 + (stripe ? 40 : 160) + x * 64 / w) % 256);
      p[1] = static_cast<std::uint8_t>((index * 97 + y * 128 / h) % 256);
      p[2] = static_cast<std::uint8_t>((index * 31 + (stripe ? 200 : 90)) % 256);
      if (channels == 4) p[3] = (x / period + y / period) % 3 == 0 ? 0 : 255;
    }
  return out;
}

}  // namespace

std::vector<std::uint8_t> textured_skp(const TexturedSkp& shape) {
  RecordBuilder geometry;
  std::uint64_t next = 1;
  // Material ids start well above the entities' so the two never meet.
  constexpr std::uint64_t kFirstMaterial = 1'000'000;
  const std::uint32_t faces = shape.faces + (shape.stray_metres > 0 ? 1 : 0);
  for (std::uint32_t f = 0; f < faces; ++f) {
    // Wall panels 1 m (39.37 in) square, standing in rows of 20 along x; the
    // stray one 10 cm square, far off along the diagonal, so the bounds grow
    // on every axis.
    const bool stray = f == shape.faces;
    const double size = stray ? 3.937 : 39.37;
    const double far = shape.stray_metres * 39.37 / std::sqrt(3.0);
    const double x = stray ? far : (f % 20) * size * 1.1, y = stray ? far : (f / 20) * size * 3, z = stray ? far : 0;
    const std::array<std::array<double, 3>, 4> corners{
        {{x, y, z}, {x + size, y, z}, {x + size, y, z + size}, {x, y, z + size}}};
    std::uint64_t v[4], e[4];
    for (int i = 0; i < 4; ++i) {
      v[i] = next++;
      geometry.node(2500, RecordBuilder().raw(textured_skp_id(v[i]).bytes()).reals(2501, {corners[i][0], corners[i][1], corners[i][2]}));
    }
    RecordBuilder loop;
    for (int i = 0; i < 4; ++i) {
      e[i] = next++;
      geometry.node(3000, RecordBuilder().raw(textured_skp_id(e[i]).bytes()).uint(3001, v[i], 4).uint(3002, v[(i + 1) % 4], 4));
      RecordBuilder coedge;
      coedge.uint(4001, e[i], 4).uint(4002, 0, 1);
      loop.leaf(4000, coedge.bytes());
    }
    RecordBuilder look;
    look.uint(2001, kFirstMaterial + f % shape.materials, 4);
    geometry.node(3500, RecordBuilder()
                            .raw(textured_skp_id(next++).bytes())
                            .reals(3501, {0, -1, 0})
                            .node(3502, RecordBuilder().node(4500, loop))
                            .node(2000, look));
  }
  RecordBuilder materials;
  for (std::uint32_t m = 0; m < shape.materials; ++m)
    materials.node(13000, RecordBuilder().uint(1500, kFirstMaterial + m, 4).text(13004, "Finish " + std::to_string(m)));
  RecordBuilder model;
  model.node(503, materials);
  model.node(502, RecordBuilder().raw(geometry.bytes()));
  ZipWriter zip;
  zip.add_deflated("model.dat", model.bytes());
  for (std::uint32_t m = 0; m < shape.materials; ++m) {
    const std::string folder = "materials/finish" + std::to_string(m) + "/";
    const bool textured = m < shape.textures;
    // A few textures cut out by their alpha, as fences and leaves are.
    const bool cut_out = textured && m % 10 == 7;
    const auto size = kSizes[m % kSizes.size()];
    std::string image_name = cut_out ? "finish.png" : "finish.jpg";
    std::string xml = "<?xml version=\"1.0\"?>\n<material name=\"Finish " + std::to_string(m) + "\" colorRed=\"" +
                      std::to_string(60 + m * 7 % 180) + "\" colorGreen=\"" + std::to_string(80 + m * 13 % 160) +
                      "\" colorBlue=\"" + std::to_string(70 + m * 29 % 170) + "\" type=\"" + (textured ? "1" : "0") + "\">";
    if (textured) {
      xml += "<texture textureFilename=\"" + image_name + "\" xScale=\"39.37\" yScale=\"39.37\"/>";
      xml += "<image path=\"" + image_name + "\"/>";
    }
    xml += "</material>\n";
    zip.add_deflated(folder + "material.xml", bytes_of(xml));
    if (!textured) continue;
    if (cut_out) {
      PngImage png;
      png.width = size[0];
      png.height = size[1];
      png.color = kRgba;
      png.samples = png_samples(textured_skp_pixels(m, size[0], size[1], 4));
      const auto file = png_file(png);
      zip.add(folder + image_name, ByteVec(file.begin(), file.end()), 0);
    } else {
      const auto file = jpeg_of(textured_skp_pixels(m, size[0], size[1], 3), size[0], size[1], 85);
      zip.add(folder + image_name, ByteVec(file.begin(), file.end()), 0);
    }
  }
  return vff_file("22.0.354", zip.finish());
}

}  // namespace kit
