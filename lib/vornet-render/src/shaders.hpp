#pragma once
// The renderer's own GLSL sources, compiled by the device at run time.
namespace vornet::render::shaders {

// Uniform block 1 (per pass) and 0 (per draw), std140; the structs in
// render_world.cpp mirror them.
inline constexpr const char* kCommon = R"(#version 450 core
layout(std140, binding = 1) uniform PassBlock {
  mat4 view_projection;
  mat4 light[4];        // one light view-projection per shadow cascade, nearest first
  vec4 sun_direction;   // xyz towards the sun
  vec4 sun_colour;      // rgb, w = shadows on
  vec4 ambient;         // rgb
  vec4 eye;             // xyz, w = unlit
  ivec4 cascade;        // x: cascades in use, y: the cascade a shadow pass draws
};
layout(std140, binding = 0) uniform DrawBlock {
  vec4 base_colour;     // linear rgb, opacity
  vec4 surface;         // roughness, metallic, reflectance, alpha cutoff
  ivec4 mode;           // textured, alpha mode (0 opaque, 1 mask, 2 blend), double sided, unlit
  vec4 emissive;        // linear rgb added to the lit colour
  vec4 section_plane;   // the cut: fragments with dot(plane, (p, 1)) < 0 are cut away
  vec4 mirror_plane;    // glass in this plane shows the planar reflection
  vec4 daylight;        // rgb scales glass reflections; zero switches them off
};
)";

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
void main() {
  mat4 model = transpose(mat4(row0, row1, row2, vec4(0, 0, 0, 1)));
  vec4 world = model * vec4(position, 1.0);
  mat3 linear = mat3(model);
  v_normal = transpose(inverse(linear)) * normal_in.xyz;
  v_world = world.xyz;
  v_uv = uv_in;
  gl_Position = view_projection * world;
}
)";

inline constexpr const char* kModelFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
layout(binding = 1) uniform sampler2DShadow shadow_map0;
layout(binding = 2) uniform sampler2DShadow shadow_map1;
layout(binding = 3) uniform sampler2DShadow shadow_map2;
layout(binding = 4) uniform sampler2DShadow shadow_map3;
in vec3 v_world;
in vec3 v_normal;
in vec2 v_uv;
out vec4 out_colour;
const float PI = 3.14159265;
// Samplers cannot be picked by a varying index, so each cascade has its branch.
float shadow_sample(int c, vec3 at) {
  if (c == 0) return texture(shadow_map0, at);
  if (c == 1) return texture(shadow_map1, at);
  if (c == 2) return texture(shadow_map2, at);
  return texture(shadow_map3, at);
}
// The sun's biases: 0.02 scene units towards the light, and 1.8 shadow texels
// along the surface normal, so a surface does not shadow itself.
const float DEPTH_BIAS = 0.02;
const float NORMAL_BIAS = 1.8;
float shadow_term(vec3 n, vec3 l) {
  if (sun_colour.w < 0.5) return 1.0;
  vec2 size = vec2(textureSize(shadow_map0, 0));
  vec2 texel = 1.0 / size;
  // The nearest cascade that holds the point with room for the filter.
  for (int c = 0; c < cascade.x; ++c) {
    // The light's x axis is the matrix's first row; its length is 2 / slice width.
    float texel_world = 2.0 / (length(vec3(light[c][0][0], light[c][1][0], light[c][2][0])) * size.x);
    vec3 at = v_world + n * NORMAL_BIAS * texel_world + l * DEPTH_BIAS;
    vec3 p = (light[c] * vec4(at, 1.0)).xyz;
    vec2 uv = p.xy * 0.5 + 0.5;
    if (any(lessThan(uv, texel * 2.0)) || any(greaterThan(uv, 1.0 - texel * 2.0))) continue;
    float lit = 0.0;
    for (int x = -1; x <= 1; ++x)
      for (int y = -1; y <= 1; ++y) lit += shadow_sample(c, vec3(uv + vec2(x, y) * texel, p.z));
    return lit / 9.0;
  }
  return 1.0;
}
void main() {
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
  vec4 colour = base_colour;
  if (mode.x != 0) colour *= texture(base_texture, v_uv);
  if (mode.y == 1 && colour.a < surface.w) discard;
  if (mode.y == 0) colour.a = 1.0;
  if (mode.w != 0 || eye.w > 0.5) {
    out_colour = colour;
    return;
  }
  vec3 n = normalize(v_normal);
  vec3 v = normalize(eye.xyz - v_world);
  if (dot(n, v) < 0.0) n = -n;  // both faces shade as front faces
  vec3 l = normalize(sun_direction.xyz);
  vec3 h = normalize(l + v);
  float ndl = max(dot(n, l), 0.0);
  float ndh = max(dot(n, h), 0.0);
  float ndv = max(dot(n, v), 1e-3);
  float a = max(surface.x * surface.x, 1e-3);
  float d = a * a / (PI * pow(ndh * ndh * (a * a - 1.0) + 1.0, 2.0));
  vec3 f0 = mix(vec3(0.16 * surface.z * surface.z), colour.rgb, surface.y);
  vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
  float k = a / 2.0;
  float g = ndl / (ndl * (1.0 - k) + k) * ndv / (ndv * (1.0 - k) + k);
  vec3 specular = d * g * fresnel / max(4.0 * ndl * ndv, 1e-3);
  vec3 diffuse = colour.rgb * (1.0 - surface.y);
  float shadow = shadow_term(n, l);
  vec3 lit = (diffuse + specular * PI) * sun_colour.rgb * ndl * shadow + diffuse * ambient.rgb + emissive.rgb;
  out_colour = vec4(lit / (lit + vec3(1.0)) * 1.6, colour.a);
}
)";

inline constexpr const char* kShadowFragment = R"(
layout(binding = 0) uniform sampler2D base_texture;
in vec2 v_uv;
in vec3 v_world;
out vec4 out_colour;
void main() {
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
  if (mode.y == 1 && mode.x != 0 && (base_colour * texture(base_texture, v_uv)).a < surface.w) discard;
  out_colour = vec4(1.0);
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
