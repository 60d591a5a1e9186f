#pragma once
// What the painter records and the tessellator turns into triangles.
#include <gui/geometry.hpp>

#include <memory>
#include <variant>
#include <vector>

namespace gui {

struct Galley;

// 0 is the glyph atlas (which also holds the white texel for solid shapes);
// other ids name textures the host registered, such as the 3D view.
using TextureId = std::uint64_t;
inline constexpr TextureId kFontTexture = 0;

enum class StrokeKind : std::uint8_t { Inside, Middle, Outside };

struct RectShape {
  Rect rect;
  Rounding rounding;
  Color32 fill;
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::Inside;
  float blur = 0;  // soft edge width in points (shadows)
};
struct CircleShape { Vec2 center; float radius = 0; Color32 fill; Stroke stroke; };
struct PathShape { std::vector<Vec2> points; bool closed = false; Color32 fill; Stroke stroke; };
struct TextShape {
  Vec2 pos;  // top-left of the galley
  std::shared_ptr<const Galley> galley;
  Color32 override_color;  // transparent: the galley's own colours
  float opacity = 1;
};
struct Vertex { Vec2 pos; Vec2 uv; Color32 color; };
struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  TextureId texture = kFontTexture;
};
struct ImageShape { Rect rect; TextureId texture = 0; Rect uv{{0, 0}, {1, 1}}; Color32 tint = Color32::white(); };

using Shape = std::variant<RectShape, CircleShape, PathShape, TextShape, ImageShape>;

struct ClippedShape {
  Rect clip;
  Shape shape;
};

// One draw: a mesh in physical pixels with its clip rectangle (pixels).
struct ClippedPrimitive {
  Rect clip;
  Mesh mesh;
};

enum class TextureFormat : std::uint8_t { Alpha8, Rgba8 };

struct TextureDelta {
  TextureId id = 0;
  bool partial = false;  // update of a sub-rectangle of an existing texture
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  TextureFormat format = TextureFormat::Alpha8;
  // Rows packed. A whole texture without pixels is only allocated: its
  // texels are undefined until partial updates write them.
  std::vector<std::uint8_t> pixels;
};

}  // namespace gui
