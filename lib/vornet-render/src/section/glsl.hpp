#pragma once
// GLSL of the section: the analytic plane depth, the winding count and the
// cap fill. The count reuses the model's uniform blocks (`shaders::kCommon`).
namespace vornet::render::shaders {

// The depth where the pixel's eye ray meets a plane, in reversed depth,
// moved `priority` representable steps toward the viewer (never past 1.0).
// Window positions have their origin at the lower left, so normalised device
// y grows with the window's y.
inline constexpr const char* kPlaneDepth = R"(
float plane_depth(vec4 position, vec4 plane, mat4 world_from_clip, vec4 viewport, uint priority) {
  vec2 ndc = (position.xy - viewport.xy) / viewport.zw * 2.0 - 1.0;
  vec4 clip_plane = transpose(world_from_clip) * plane;
  if (abs(clip_plane.z) < 1e-20) return clamp(position.z, 0.0, 1.0);
  float depth = clamp(-dot(clip_plane.xyw, vec3(ndc, 1.0)) / clip_plane.z, 0.0, 1.0);
  return uintBitsToFloat(min(floatBitsToUint(abs(depth)) + priority, 0x3f800000u));
}
vec4 plane_point(vec4 position, float depth, mat4 world_from_clip, vec4 viewport) {
  vec2 ndc = (position.xy - viewport.xy) / viewport.zw * 2.0 - 1.0;
  vec4 w = world_from_clip * vec4(ndc, depth, 1.0);
  return vec4(w.xyz / w.w, 1.0);
}
)";

// Count draws: +1 for front faces and -1 for back faces of the kept part of
// every crossing surface. A placement that mirrors (negative determinant)
// turns its triangles' window winding around, so its sign is turned back.
inline constexpr const char* kCountVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 4) in vec4 row0;
layout(location = 5) in vec4 row1;
layout(location = 6) in vec4 row2;
out vec3 v_world;
flat out float v_handed;
void main() {
  mat4 model = transpose(mat4(row0, row1, row2, vec4(0, 0, 0, 1)));
  vec4 world = model * vec4(position, 1.0);
  v_world = world.xyz;
  v_handed = determinant(mat3(model)) < 0.0 ? -1.0 : 1.0;
  gl_Position = view_projection * world;
}
)";

inline constexpr const char* kCountFragment = R"(
in vec3 v_world;
flat in float v_handed;
out vec4 out_count;
void main() {
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
  out_count = vec4((gl_FrontFacing ? 1.0 : -1.0) * v_handed, 0.0, 0.0, 0.0);
}
)";

inline constexpr const char* kFillCommon = R"(#version 450 core
layout(std140, binding = 0) uniform FillBlock {
  vec4 plane;
  vec4 color;      // linear rgb, w = 1 for the rainbow
  vec4 ramp;       // t = dot(ramp.xyz, p) + ramp.w
  vec4 mode;       // x = 1 shows the winding counts
  mat4 world_from_clip;
  vec4 viewport;   // x, y, width, height in pixels
  vec4 camera;     // xyz: the camera's world position
};
)";

inline constexpr const char* kFillVertex = R"(
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }
)";

inline constexpr const char* kFillFragment = R"(
layout(binding = 0) uniform sampler2D count_texture;
out vec4 out_colour;
float count_at(ivec2 p) {
  ivec2 size = textureSize(count_texture, 0);
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) return 0.0;
  return texelFetch(count_texture, p, 0).r;
}
bool inside(ivec2 p) { return count_at(p) < -0.5; }
bool filled(ivec2 p) {
  int around = 0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x)
      if ((x != 0 || y != 0) && inside(p + ivec2(x, y))) ++around;
  return inside(p) ? around >= 2 : around >= 6;
}
vec3 to_linear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}
vec3 rainbow(float t) {
  float hue = clamp(t, 0.0, 1.0) * 5.0 / 6.0;
  vec3 waves = abs(fract(hue + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return to_linear(clamp(waves - 1.0, 0.0, 1.0));
}
void main() {
  float depth = plane_depth(gl_FragCoord, plane, world_from_clip, viewport, 1u);
  ivec2 pixel = ivec2(floor(gl_FragCoord.xy));
  if (mode.x > 0.5) {
    float c = count_at(pixel);
    if (abs(c) < 0.5) discard;
    float level = min(abs(c), 4.0) / 4.0;
    out_colour = c < 0.0 ? vec4(0.25 + 0.75 * level, 0.0, 0.0, 1.0) : vec4(0.0, 0.25 + 0.75 * level, 0.0, 1.0);
    gl_FragDepth = depth;
    return;
  }
  // Seen from the kept side the plane lies behind the model: no section shows.
  if (dot(plane, vec4(camera.xyz, 1.0)) >= 0.0 || !filled(pixel)) discard;
  vec3 world = plane_point(gl_FragCoord, depth, world_from_clip, viewport).xyz;
  vec3 colour = color.rgb;
  if (color.w > 0.5) colour = rainbow(dot(ramp.xyz, world) + ramp.w);
  // The cap stands in the air like any surface of the model.
  out_colour = vec4(aerial_perspective(colour, world), 1.0);
  gl_FragDepth = depth;
}
)";

}  // namespace vornet::render::shaders
