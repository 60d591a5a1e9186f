#pragma once
// A SketchUp (VFF) model with many textured materials, as a house exported
// with its finishes: a row of wall panels, each a square face with a material
// of its own; every other material carries a texture of its own, a JPEG of
// one of several sizes (most not a power of two), a few of them PNGs with a
// cut-out alpha. What a model with that many textures costs to show.
#include <cstdint>
#include <vector>

namespace kit {

struct TexturedSkp {
  std::uint32_t materials = 164;
  std::uint32_t textures = 82;  // of the materials, the first ones textured
  std::uint32_t faces = 328;    // faces, the materials taken in turn
  // When above 0, one more panel, 10 cm square, stands this many metres
  // away along x: the stray bit far off that a model drawn over a site or
  // copied from another file keeps.
  double stray_metres = 0;
};

std::vector<std::uint8_t> textured_skp(const TexturedSkp& shape = {});

}  // namespace kit
