/*
 * Supplies the shader text for drawing a model: a lit pass, a depth-only pass and a shadow pass,
 * joined from pieces before compiling. The model vertex stage places each vertex; the fragment
 * stage then tests cut plane, facing and alpha, and passes what survives to `surface_lighting`,
 * the aerial blend and `finish_colour`, while unlit draws stop after the aerial blend. The depth
 * fragment makes the cut and mask tests too, since a depth written where the lit pass discards
 * would hide what lies behind. Macros choose which tests a variant contains, so they must be
 * defined ahead of the pieces that test them.
 */
#pragma once
// The renderer's own GLSL sources, compiled by the device at run time.
#include <string>

namespace vornet::render::shaders {

// Uniform block 1 (per pass) and 0 (per draw), std140; the structs in
// stages.hpp mirror them. The pass block alone serves shaders that bring a
// draw block of their own.
inline constexpr const char* kPassBlock = R"(layout(std140, binding = 1) uniform PassBlock {
  mat4 view_projection;
  mat4 light[4];        // one light view-projection per shadow cascade, nearest first
  vec4 sun_direction;   // xyz towards the sun
  vec4 sun_colour;      // rgb, w = shadows on
  vec4 ambient;         // rgb
  vec4 eye;             // xyz, w = unlit
  ivec4 cascade;        // x: cascades in use, y: the cascade a shadow pass draws, z: 1 in a mirrored view
  vec4 light_mode;      // x: environment light on, y: a post stage tone maps, z: exposure, w: screen occlusion bound
  vec4 aerial_light;    // x: sun illuminance times exposure for the aerial table (0: no aerial perspective)
};
)";
// Each member is a 16-byte vector, so std140 adds no padding: eleven members take 176 bytes and
// `region_info` starts at byte 160. A member added, removed or moved here shifts the ones after
// it, and the mirroring struct has to change in the same way. Zeros are usable as off values: a
// zero `section_plane` gives a dot product of 0, which is not below 0, so nothing is cut, and a
// zero `sky_size.x` makes the sky lookup return 1. The model fragment also reads `mode.y` 3, as
// alpha to coverage.
inline constexpr const char* kDrawBlock = R"(layout(std140, binding = 0) uniform DrawBlock {
  vec4 base_colour;     // linear rgb, opacity
  vec4 surface;         // roughness, metallic, reflectance, alpha cutoff
  ivec4 mode;           // textured, alpha mode (0 opaque, 1 mask, 2 blend), double sided, unlit
  vec4 emissive;        // linear rgb added to the lit colour
  vec4 section_plane;   // the cut: fragments with dot(plane, (p, 1)) < 0 are cut away
  vec4 mirror_plane;    // glass in this plane shows the planar reflection
  vec4 daylight;        // rgb scales glass reflections; zero switches them off
  vec4 sky_origin;      // the sky volume's corner (xyz) and cell size (w)
  vec4 sky_size;        // cells per axis (xyz; x <= 0: no volume)
  ivec4 region_rect;    // the texture's rectangle in a shared atlas (texels)
  ivec4 region_info;    // x: its mip levels (0: no atlas), y: sampling bits
};
)";
// The `#version` line has to come before any other GLSL statement, so this piece goes first in a
// program and none of the others carries a version of its own. Macros such as LIGHT_VARIANT must
// then follow that line, yet precede the pieces that test them. The two blocks declare no instance
// name, which is why the stages write `view_projection` or `base_colour` without a prefix; a
// global of the same name in a later piece would clash. This is a std::string because the parts
// are joined when the program starts, unlike the plain literals around it.
inline const std::string kCommon = std::string("#version 450 core\n") + kPassBlock + kDrawBlock;

// The three instance rows form a 3 x 4 row-major placement. GLSL builds a mat4 from columns, hence
// the transpose: a row0 of (1, 0, 0, 5) ends up adding 5 to x. The cofactor keeps normals
// perpendicular under uneven scale: scaling x by 2 gives the diagonal (1, 2, 2), which is the
// inverse transpose (0.5, 1, 1) times the determinant 2. The dot product of `linear[0]` and
// `cofactor[0]` is that determinant, so a scale of (-1, 1, 1) gives -1 and sets `v_mirrored`,
// which the fragment stage needs to tell fronts from backs.
inline constexpr const char* kModelVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 normal_in;
layout(location = 2) in vec2 uv_in;
layout(location = 4) in vec4 row0;
layout(location = 5) in vec4 row1;
layout(location = 6) in vec4 row2;
out vec3 v_world;
out vec3 v_normal;
out vec2 v_uv;
flat out int v_mirrored;  // the placement reflects, so the winding of the front is reversed
// The same position in every program built on this stage: the lit pass
// tests equal depth against the depth pass.
invariant gl_Position;
void main() {
  mat4 model = transpose(mat4(row0, row1, row2, vec4(0, 0, 0, 1)));
  vec4 world = model * vec4(position, 1.0);
  mat3 linear = mat3(model);
  // The cofactor matrix: the inverse transpose times the determinant. The
  // normal is made unit length and turned to face the viewer where it is
  // used, so neither the scale nor the sign of that factor shows.
  mat3 cofactor = mat3(cross(linear[1], linear[2]), cross(linear[2], linear[0]), cross(linear[0], linear[1]));
  v_normal = cofactor * normal_in.xyz;
  v_mirrored = dot(linear[0], cofactor[0]) < 0.0 ? 1 : 0;
  v_world = world.xyz;
  v_uv = uv_in;
  gl_Position = view_projection * world;
}
)";

// Aerial perspective of physical daylight for any shader that declares the
// pass block: unit 10 holds the table; `aerial_light.x` 0 switches it off. A
// lighting variant (see the lighting function) without LIGHT_AERIAL compiles
// it out.
inline constexpr const char* kAerial = R"(
layout(binding = 10) uniform sampler3D aerial_table;
const float AERIAL_PI = 3.14159265;
// The air between the camera and the surface: the surface's light dimmed by
// the transmittance and the light scattered into the view added. The table's
// texels hold directions at u = azimuth from the sun / pi and v packed
// towards the horizon, and slice k the distance ((k + 1) / 16)^2 x 10 km;
// between slices (and from the camera to the first) it is linear in distance.
// Returns the light scattered in (rgb, already scaled) and the transmittance (a).
vec4 aerial_at(vec3 world) {
#if defined(LIGHT_VARIANT) && !defined(LIGHT_AERIAL)
  return vec4(0.0, 0.0, 0.0, 1.0);
#else
  if (aerial_light.x <= 0.0) return vec4(0.0, 0.0, 0.0, 1.0);
  vec3 to = world - eye.xyz;
  float metres = length(to);
  if (metres < 1e-4) return vec4(0.0, 0.0, 0.0, 1.0);
  // The model is z-up, the table y-up.
  vec3 d = to / metres;
  d = vec3(d.x, d.z, -d.y);
  vec3 sun = normalize(sun_direction.xyz);
  sun = vec3(sun.x, sun.z, -sun.y);
  float hd = length(d.xz), hs = length(sun.xz);
  float cos_phi = hd > 1e-6 && hs > 1e-6 ? clamp(dot(d.xz, sun.xz) / (hd * hs), -1.0, 1.0) : 1.0;
  float u = acos(cos_phi) / AERIAL_PI;
  float w = asin(clamp(d.y, -1.0, 1.0)) / (AERIAL_PI / 2.0);
  float v = (sign(w) * sqrt(abs(w)) + 1.0) * 0.5;
  const float side = 16.0, farthest = 10000.0;
  vec2 uv = (vec2(u, v) * (side - 1.0) + 0.5) / side;
  float k = clamp(sqrt(metres / farthest) * side - 1.0, -1.0, side - 1.0);
  float k0 = floor(k);
  float d0 = k0 < 0.0 ? 0.0 : farthest * pow((k0 + 1.0) / side, 2.0);
  float d1 = farthest * pow(min(k0 + 2.0, side) / side, 2.0);
  float f = d1 > d0 ? clamp((metres - d0) / (d1 - d0), 0.0, 1.0) : 1.0;
  // One filtered lookup between slice k0 and the next, weighted by f: the
  // blend linear in distance. Before the first slice the air grows from
  // none at the camera.
  float slice = k0 < 0.0 ? 0.0 : min(k0 + f, side - 1.0);
  vec4 a = textureLod(aerial_table, vec3(uv, (slice + 0.5) / side), 0.0);
  if (k0 < 0.0) a = mix(vec4(0.0, 0.0, 0.0, 1.0), a, f);
  return vec4(a.rgb * aerial_light.x, a.a);
#endif
}
vec3 aerial_perspective(vec3 lit, vec3 world) {
  vec4 a = aerial_at(world);
  return lit * a.a + a.rgb;
}
)";

// The plain model surface; lighting comes from `kLighting` and the air from
// `kAerial`, which the program puts between `kCommon` and this.
inline constexpr const char* kModelFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
layout(binding = 8) uniform sampler3D sky_volume;
#ifdef SCREEN_OCCLUSION
layout(binding = 9) uniform sampler2D screen_occlusion;
#endif
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
flat in int v_mirrored;
#ifdef SUN_SHADE_PASS
// The pass that lights each pixel's visible point once (lights/sun_shade.hpp)
// also keeps that point's depth.
layout(location = 0) out vec4 out_colour;
layout(location = 1) out vec4 out_depth;
#else
out vec4 out_colour;
#endif
// How much open sky the space in front of the surface sees (1 without a
// volume): probed just off the surface on the camera's side, so each face of
// a wall or pane reads the space it faces. A lighting variant leaves the
// lookup out unless it is built for a draw with a volume (SKY_VOLUME).
float sky_visibility(vec3 position, vec3 toward_view) {
#if defined(LIGHT_VARIANT) && !defined(SKY_VOLUME)
  return 1.0;
#endif
  if (sky_size.x <= 0.0) return 1.0;
  vec3 probe = position + toward_view * (0.75 * sky_origin.w);
  vec3 uvw = (probe - sky_origin.xyz) / (sky_origin.w * sky_size.xyz);
  return textureLod(sky_volume, clamp(uvw, 0.0, 1.0), 0.0).r;
}
void main() {
#ifdef LIGHT_SUN_SHADE
  light_pick();
#endif
#ifdef ATLAS_REGION
  // The footprint of the pixel, before anything can discard.
  vec2 uv_dx = dFdx(v_uv), uv_dy = dFdy(v_uv);
#endif
  // A lighting variant cuts only when built for a draw the section crosses
  // (MODEL_CUT): a shader that may discard cannot have its depth written
  // before it runs.
#if !defined(LIGHT_VARIANT) || defined(MODEL_CUT)
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
#endif
#ifdef ZONE_FILL
  // Zone fills test depth 2 cm farther away than they are, so building
  // surfaces nearly coincident with them win. Written before any way out of
  // the shader, since a depth output left unwritten is undefined. The view's
  // forward direction is the w row of a perspective view-projection, or
  // against the depth row of an orthographic one (reversed depth grows
  // toward the viewer).
  vec3 forward = vec3(view_projection[0][3], view_projection[1][3], view_projection[2][3]);
  if (dot(forward, forward) < 1e-12) forward = -vec3(view_projection[0][2], view_projection[1][2], view_projection[2][2]);
  vec4 pushed = view_projection * vec4(v_world + normalize(forward) * 0.02, 1.0);
  gl_FragDepth = clamp(pushed.z / pushed.w, 0.0, 1.0);
#endif
  // A single-sided surface shows only its front; a face whose two sides look
  // different has its back drawn as a reversed copy of its own. A mirrored
  // view turns the window winding of all of them. A lighting variant built
  // for triangles whose backs the pipeline culls (MODEL_FACES_CULLED: one
  // batch then holds mirrored or plain placements, never both) leaves the
  // test to the pipeline, and one for a material that shows both faces
  // leaves out a test that never discards.
#if !defined(LIGHT_VARIANT) || !defined(MODEL_FACES_CULLED)
  if (mode.z == 0 && (gl_FrontFacing != (cascade.z != 0)) == (v_mirrored != 0)) discard;
#endif
  vec4 colour = base_colour;
  // A lighting variant samples the texture only when built for a textured
  // draw (MODEL_TEXTURED) and has the cut-out's code only when built for a
  // masked one (MODEL_CUT_OUT): a device that runs both sides of a branch
  // would pay for them on every fragment of every draw.
#ifdef ATLAS_REGION
  colour *= region_color(base_texture, v_uv, uv_dx, uv_dy);
#elif !defined(LIGHT_VARIANT) || defined(MODEL_TEXTURED)
  if (mode.x != 0) colour *= texture(base_texture, v_uv);
#endif
#if !defined(LIGHT_VARIANT) || defined(MODEL_CUT_OUT)
  // Alpha to coverage (mode 3), its edge sharpened to the pixel; a target of
  // one sample keeps the cut-out.
  if (mode.y == 3) {
    colour.a = sharpened_coverage(colour.a, surface.w);
    if (gl_NumSamples <= 1 && colour.a < 0.5) discard;
  }
  if (mode.y == 1 && colour.a < surface.w) discard;
#endif
  if (mode.y == 0) colour.a = 1.0;
#ifdef SUN_SHADE_PASS
  out_depth = vec4(gl_FragCoord.z, 0.0, 0.0, 1.0);
#endif
#ifdef LIGHT_SUN_SHADE
  // The light this pixel's visible point was given by that pass.
  out_colour = vec4(light_picked_colour(), colour.a);
  return;
#endif
  if (mode.w != 0 || eye.w > 0.5) {
    out_colour = vec4(aerial_perspective(colour.rgb, v_world), colour.a);
    return;
  }
  vec3 n = normalize(v_normal);
  if (dot(n, eye.xyz - v_world) < 0.0) n = -n;  // both faces shade as front faces
  SurfaceLight s;
  s.albedo = colour.rgb;
  s.roughness = surface.x;
  s.metallic = surface.y;
  s.reflectance = surface.z;
  s.normal = n;
  s.position = v_world;
  s.emissive = emissive.rgb;
  s.specular_occlusion = sky_visibility(v_world, n);
  s.diffuse_occlusion = 1.0;
#ifdef SCREEN_OCCLUSION
  // Ambient occlusion of the opaque surfaces in view dims only the ambient
  // and environment light; the sun keeps its shadows.
  if (light_mode.w > 0.5 && mode.y != 2) {
    float ao = texelFetch(screen_occlusion, ivec2(gl_FragCoord.xy), 0).r;
    s.diffuse_occlusion *= ao;
    s.specular_occlusion *= ao;
  }
#endif
  out_colour = finish_colour(aerial_perspective(surface_lighting(s), v_world), colour.a);
}
)";

// Depth-only draws of the model: the opaque surfaces' depth before they are
// lit, and the sun's shadow casters. Faces a one-sided material does not
// show are culled by the pipeline (or cast shadows from both sides), so this
// only cuts (DEPTH_CUT, a draw the section crosses) and masks (DEPTH_MASK, a
// cut-out); without either it is empty, and the device tests and writes
// depth before running it. Follows `kDepthAlpha` (section/glsl.hpp).
inline constexpr const char* kDepthFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
in vec3 v_world;
in vec2 v_uv;
void main() {
#ifdef DEPTH_MASK
  vec2 uv_dx = dFdx(v_uv), uv_dy = dFdy(v_uv);
#endif
#ifdef DEPTH_CUT
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
#endif
#ifdef DEPTH_MASK
  if (depth_cut_out(base_texture, v_uv, uv_dx, uv_dy)) discard;
#endif
}
)";

// The shadow pass reuses the model vertex stage with the light's projection.
inline constexpr const char* kShadowVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 2) in vec2 uv_in;
layout(location = 4) in vec4 row0;
layout(location = 5) in vec4 row1;
layout(location = 6) in vec4 row2;
out vec2 v_uv;
out vec3 v_world;
void main() {
  mat4 model = transpose(mat4(row0, row1, row2, vec4(0, 0, 0, 1)));
  v_uv = uv_in;
  vec4 world = model * vec4(position, 1.0);
  v_world = world.xyz;
  gl_Position = light[cascade.y] * world;
}
)";

}  // namespace vornet::render::shaders
