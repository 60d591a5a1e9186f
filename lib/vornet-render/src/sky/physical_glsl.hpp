/*
 * Holds the GLSL source for one sky pixel and the function that assembles it. The shader turns the
 * clip position into a view ray, looks up the sky colour along it, then adds clouds, stars and
 * glare in that order, because the cloud cover found first dims the two that follow. The host must
 * fill the std140 block in the declared order and bind the two flat textures and the star cube at
 * units 0 to 2. The body alone is no complete shader: it needs the version line and switches that
 * physical_sky_fragment puts in front.
 */
#pragma once
// The physical-daylight sky behind the model: the atmosphere's sky-view
// table times the sun, with the drifting clouds, the stars and the sun's
// glare and disk on top.
//
// A device may run both sides of every branch, so what a frame cannot show
// is compiled out rather than branched around: `physical_sky_fragment`
// builds the shader with or without the stars (night only) and the glare
// (only while the sun's glare reaches the view).
#include <string>

namespace vornet::render::sky {

// The view ray runs from clip depth 1 to depth 0.5, so depth 1 must be the near end. The table's
// rows follow the square root of elevation, which packs them near the horizon: 22.5 degrees up
// gives w = 0.25 and v = 0.75. In solar_glare, radius is the sine of the angle from the sun, so
// the cut at cosine 0.944 falls at radius 0.33, where the edge fade reaches zero. Pixel width is
// computed in main because derivatives are undefined after that function's ray-dependent early
// return.
inline constexpr const char* kPhysicalSkyBody = R"(
layout(std140, binding = 0) uniform PhysicalSkyBlock {
  mat4 world_from_clip;
  vec4 sun;     // xyz towards the sun (y up), w: sky scale (illuminance times exposure)
  vec4 cloud;   // rgb sunlit cloud colour, w: star visibility
  vec4 glare;   // x phase, y disk radius, z: detail drawn
  vec4 table;   // sky-view table width and height
};
layout(binding = 0) uniform sampler2D sky_view;
layout(binding = 1) uniform sampler2D clouds;
layout(binding = 2) uniform samplerCube stars;
in vec2 v_ndc;
out vec4 out_colour;

const float SKY_PI = 3.14159265;

vec2 sky_view_uv(vec3 d, vec3 s) {
  float lat = asin(clamp(d.y, -1.0, 1.0));
  float hd = length(d.xz), hs = length(s.xz);
  float cos_phi = 1.0;
  if (hd > 1e-6 && hs > 1e-6) cos_phi = clamp(dot(d.xz, s.xz) / (hd * hs), -1.0, 1.0);
  float u = acos(cos_phi) / SKY_PI;
  float w = lat / (SKY_PI / 2.0);
  float v = (sign(w) * sqrt(abs(w)) + 1.0) * 0.5;
  // Table texels sit at u (n - 1) on the table; GL texel centres at (i + 0.5) / n.
  return (vec2(u, v) * (table.xy - 1.0) + 0.5) / table.xy;
}

#ifdef SKY_GLARE
vec3 solar_glare(vec3 d, float cloud_cover, float pixel_width) {
  vec3 s = sun.xyz;
  if (s.y <= 0.0 || dot(d, s) < 0.944 || d.y <= 0.0) return vec3(0.0);
  vec3 axis = s.y > 0.9 ? vec3(0.0, 0.0, 1.0) : vec3(0.0, 1.0, 0.0);
  vec3 side = normalize(cross(s, axis));
  vec3 up = cross(side, s);
  vec2 offset = vec2(dot(d, side), dot(d, up));
  float radius = length(offset);
  float angle = atan(offset.y, offset.x + 0.000001);
  float phase = glare.x;
  float bands = 0.5 + 0.5 * cos(19.0 * angle + 1.8 * sin(7.0 * angle));
  float fine = 0.5 + 0.5 * cos(41.0 * angle - 1.5 * sin(11.0 * angle));
  float shimmer = sin(7.0 * angle + 3.0 * phase) * cos(3.0 * angle - 2.0 * phase);
  float reach = 0.14 + 0.045 * cos(5.0 * angle) + 0.03 * shimmer;
  float rays = (pow(bands, 9.0) + 0.30 * pow(fine, 10.0)) * (0.85 + 0.15 * shimmer) *
               exp(-radius / max(0.03, 0.38 * reach)) * (1.0 - smoothstep(0.45 * reach, reach, radius));
  float inner = 3.0 * exp(-radius / 0.031);
  float outer = 0.23 * exp(-radius / 0.095);
  float fade = smoothstep(0.0, 0.045, s.y) * smoothstep(0.0, 0.03, d.y);
  vec3 tint = mix(vec3(1.0, 0.65, 0.43), vec3(0.96, 1.0, 1.12), smoothstep(0.05, 0.24, s.y));
  float edge = 1.0 - smoothstep(0.25, 0.33, radius);
  float disk = 1.0 - smoothstep(glare.y - pixel_width, glare.y + pixel_width, radius);
  float value = (inner + outer + 5.5 * rays) * fade * edge * (1.0 - 0.38 * cloud_cover);
  return tint * mix(value, 5.5, disk);
}
#endif

void main() {
  vec4 near = world_from_clip * vec4(v_ndc, 1.0, 1.0);
  vec4 far = world_from_clip * vec4(v_ndc, 0.5, 1.0);
  vec3 m = normalize(far.xyz / far.w - near.xyz / near.w);
  vec3 d = vec3(m.x, m.z, -m.y);  // model z-up to the sky's y-up
  vec3 colour = texture(sky_view, sky_view_uv(d, sun.xyz)).rgb * sun.w;
  if (glare.z > 0.5) {
    // The clouds lie on a plane above the camera: every ray that can show
    // them (up to the horizon's fade) meets the plane at its own point. A
    // projection held constant below some height would give each column of
    // the low sky one cloud sample, drawn as vertical streaks.
    float horizon = smoothstep(0.025, 0.22, d.y);
    vec2 cloud_uv = d.xz * (0.31 / max(d.y, 0.025)) + vec2(0.27, 0.53);
    float cover = texture(clouds, cloud_uv).r * horizon;
    vec3 cloud_light = cloud.rgb * cover * (0.33 + 0.67 * max(0.0, dot(d, sun.xyz)));
    colour += cloud_light;
#ifdef SKY_STARS
    float star = 0.0;
    if (cloud.w > 0.0)
      star = texture(stars, vec3(d.x, d.y, -d.z)).r * cloud.w * horizon * (1.0 - smoothstep(0.02, 0.40, cover));
    colour += vec3(0.88, 0.93, 1.0) * star;
#endif
#ifdef SKY_GLARE
    float pixel_width = 0.5 * max(length(dFdx(d)), length(dFdy(d)));
    colour += solar_glare(d, cover, pixel_width);
#endif
  }
  out_colour = vec4(colour, 1.0);
}
)";

// Puts the version line first, as GLSL demands, then the switches, then the body. The body tests
// them with #ifdef, so an unwanted switch must stay undefined rather than be set to 0. The two
// flags give four different sources, and uniforms cannot bring back a part that was left out.
inline std::string physical_sky_fragment(bool stars, bool glare) {
  return std::string("#version 450 core\n") + (stars ? "#define SKY_STARS 1\n" : "") + (glare ? "#define SKY_GLARE 1\n" : "") +
         kPhysicalSkyBody;
}

}  // namespace vornet::render::sky
