/*
 * Supplies GLSL text that adds up a surface's light: a diffuse and a specular sun term times the
 * shadow, ambient, optional environment light, and emission last. Occlusion dims the ambient and
 * environment parts but not the sun. Macros set before the text choose what is compiled in; with
 * `LIGHT_VARIANT` undefined the four defaults are switched on, while a variant must define each
 * feature it keeps. Under `LIGHT_SUN_SHADE` the shadow lookup is a constant 1, and `light_pick`
 * must run before `light_picked_colour`, which otherwise reads pixel (0, 0).
 */
#pragma once
// The one lighting function every lit surface shader calls: the sun with its
// cascaded shadows, the flat ambient term, and the environment light of
// enhanced shading (a diffuse irradiance cube and a specular cube).
//
// Use: a fragment stage is `shaders::kCommon` + `kLighting` + its own main.
// It fills a `SurfaceLight` and calls `surface_lighting`, then writes the
// result through `finish_colour`, which applies the in-shader tone curve when
// the frame has no post stage (plain shading) and passes the scene-referred
// value through when it has one (enhanced shading: the post stage tone maps).
//
// Bindings it reads: unit 1 the shadow cascades (an array, one layer each), 6 the diffuse
// environment cube, 7 the specular environment cube; the pass block's
// `sun_direction`, `sun_colour` (rgb already multiplied by illuminance and
// exposure, w = shadows on), `ambient` (rgb already scaled, w = environment
// light intensity), `eye` and `light_mode`. Unit 0 (base texture) and 5 (the
// mirror) stay the caller's.
namespace vornet::render::shaders {

// The cascade search takes the first slice that fits, so slices must run from finest to coarsest;
// a point outside all of them counts as lit. The normal offset grows with the slice: one 20 units
// wide at 2048 texels has texels of 0.0098 and shifts the point 0.0176. The floors under `ndv`,
// `a` and the specular divisor prevent division by zero. Reflectance 0.5 gives f0 = 0.04, whose
// grazing value clamps to 1; reflectance 0 gives 0 for both. Without either tone macro,
// `finish_colour` always applies its curve, taking 1 to 0.5 and 3 to 0.75.
inline constexpr const char* kLighting = R"(
#ifndef LIGHT_VARIANT
#define LIGHT_SUN_SHADOWS 1
#define LIGHT_ENVIRONMENT 1
#define LIGHT_AERIAL 1
#define LIGHT_TONE_AT_RUN_TIME 1
#endif
layout(binding = 1) uniform sampler2DArrayShadow shadow_maps;  // one layer per cascade
layout(binding = 6) uniform samplerCube environment_diffuse;
layout(binding = 7) uniform samplerCube environment_specular;

struct SurfaceLight {
  vec3 albedo;               // linear base colour
  float roughness;           // perceptual, 0..1
  float metallic;            // 0..1
  float reflectance;         // dielectric reflectance, 0..1 (0.5 is 4 %)
  vec3 normal;               // unit, world space, facing the viewer
  vec3 position;             // world space
  vec3 emissive;             // linear, added unlit
  float specular_occlusion;  // 1 open sky .. 0 enclosed
  float diffuse_occlusion;   // 1 open .. 0 fully occluded
};

const float LIGHT_PI = 3.14159265;
// The sun's biases: 0.02 scene units towards the light, and 1.8 shadow texels
// along the surface normal, so a surface does not shadow itself.
const float LIGHT_DEPTH_BIAS = 0.02;
const float LIGHT_NORMAL_BIAS = 1.8;

// A variant built for fewer cascades (LIGHT_CASCADES) bounds the search for
// the slice by that count.
#ifndef LIGHT_CASCADES
#define LIGHT_CASCADES 4
#endif
#if defined(LIGHT_SUN_SHADE)
// The model's light found once per pixel (lights/sun_shade.hpp): unit 2
// holds the depth of each pixel's visible point, unit 3 its finished
// colour. `light_pick`, called once at the start of the fragment, takes of
// the pixel and its four neighbours the one whose depth is nearest this
// fragment's, so a surface seen past an outline takes the light of its own
// side.
layout(binding = 2) uniform sampler2D sun_shade_depth;
layout(binding = 3) uniform sampler2D sun_shade_lit;
ivec2 light_picked = ivec2(0);
void light_pick() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 last = textureSize(sun_shade_depth, 0) - 1;
  const ivec2 around[5] = ivec2[](ivec2(0, 0), ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
  float nearest = 3.0e38;
  for (int i = 0; i < 5; ++i) {
    ivec2 q = clamp(p + around[i], ivec2(0), last);
    float gap = abs(texelFetch(sun_shade_depth, q, 0).r - gl_FragCoord.z);
    if (gap < nearest) {
      nearest = gap;
      light_picked = q;
    }
  }
}
vec3 light_picked_colour() { return texelFetch(sun_shade_lit, light_picked, 0).rgb; }
float light_shadow(vec3 world, vec3 n, vec3 l) { return 1.0; }
#else
float light_shadow(vec3 world, vec3 n, vec3 l) {
#ifndef LIGHT_SUN_SHADOWS
  return 1.0;
#else
  if (sun_colour.w < 0.5) return 1.0;
  vec2 size = vec2(textureSize(shadow_maps, 0).xy);
  vec2 texel = 1.0 / size;
  // The nearest cascade that holds the point with room for the filter, found
  // first with arithmetic alone: the filter's lookups then run once, not once
  // per cascade tried (a masked loop keeps going until every lane has found one).
  int chosen = -1;
  vec3 p = vec3(0.0);
  for (int c = 0; c < LIGHT_CASCADES && c < cascade.x; ++c) {
    // The light's x axis is the matrix's first row; its length is 2 / slice width.
    float texel_world = 2.0 / (length(vec3(light[c][0][0], light[c][1][0], light[c][2][0])) * size.x);
    vec3 at = world + n * LIGHT_NORMAL_BIAS * texel_world + l * LIGHT_DEPTH_BIAS;
    vec3 q = (light[c] * vec4(at, 1.0)).xyz;
    vec2 uv = q.xy * 0.5 + 0.5;
    if (any(lessThan(uv, texel * 2.0)) || any(greaterThan(uv, 1.0 - texel * 2.0))) continue;
    chosen = c;
    p = vec3(uv, q.z);
    break;
  }
  if (chosen < 0) return 1.0;
  // Four filtered lookups half a texel off the point, each comparing the
  // 2 x 2 texels around it and blending the results: a 3 x 3 tent around the
  // point for four lookups instead of nine.
  float lit = 0.0;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y) lit += texture(shadow_maps, vec4(p.xy + (vec2(x, y) - 0.5) * texel, float(chosen), p.z));
  return lit / 4.0;
#endif
}
#endif

// The model is z-up; the environment cubes are y-up (+Y the zenith).
vec3 light_cube_direction(vec3 d) { return vec3(d.x, d.z, -d.y); }

// Split-sum environment BRDF, fitted analytically (no lookup table).
vec2 light_environment_brdf(float ndv, float roughness) {
  const vec4 c0 = vec4(-1.0, -0.0275, -0.572, 0.022);
  const vec4 c1 = vec4(1.0, 0.0425, 1.04, -0.04);
  vec4 r = roughness * c0 + c1;
  float a004 = min(r.x * r.x, exp2(-9.28 * ndv)) * r.x + r.y;
  return vec2(-1.04, 1.04) * a004 + r.zw;
}

vec3 surface_lighting(SurfaceLight s) {
  vec3 n = s.normal;
  vec3 v = normalize(eye.xyz - s.position);
  vec3 l = normalize(sun_direction.xyz);
  float ndl = max(dot(n, l), 0.0);
  float ndv = max(dot(n, v), 1e-3);
  vec3 f0 = mix(vec3(0.16 * s.reflectance * s.reflectance), s.albedo, s.metallic);
#ifdef LIGHT_DIFFUSE
  // Built for draws whose material reflects nothing head-on and is no
  // metal: f0 and the grazing reflectance are zero, so the sun adds no
  // highlight and the term below is left out rather than computed as zero.
  vec3 specular = vec3(0.0);
#else
  vec3 h = normalize(l + v);
  float ndh = max(dot(n, h), 0.0);
  float a = max(s.roughness * s.roughness, 1e-3);
  float d = a * a / (LIGHT_PI * pow(ndh * ndh * (a * a - 1.0) + 1.0, 2.0));
  // The grazing reflectance follows f0 (none for a surface that reflects
  // nothing head-on), so a material with reflectance 0 - every material of
  // plain shading without a highlight - adds no white at grazing angles.
  float f90 = clamp(dot(f0, vec3(50.0 * 0.33)), 0.0, 1.0);
  vec3 fresnel = f0 + (vec3(f90) - f0) * pow(1.0 - max(dot(h, v), 0.0), 5.0);
  float k = a / 2.0;
  float g = ndl / (ndl * (1.0 - k) + k) * ndv / (ndv * (1.0 - k) + k);
  vec3 specular = d * g * fresnel / max(4.0 * ndl * ndv, 1e-3);
#endif
  vec3 diffuse = s.albedo * (1.0 - s.metallic);
  float shadow = ndl > 0.0 ? light_shadow(s.position, n, l) : 0.0;
  // Sun: illuminance times exposure arrives in sun_colour; Lambert's 1/pi.
  vec3 lit = (diffuse / LIGHT_PI + specular) * sun_colour.rgb * ndl * shadow;
  lit += diffuse * ambient.rgb * s.diffuse_occlusion;
#ifdef LIGHT_ENVIRONMENT
  if (light_mode.x > 0.5) {
    // Environment light: irradiance for the diffuse part, the specular cube
    // at a roughness level for the glossy part, both scaled by the intensity.
    vec2 brdf = light_environment_brdf(ndv, s.roughness);
    vec3 irradiance = texture(environment_diffuse, light_cube_direction(n)).rgb;
    float levels = float(textureQueryLevels(environment_specular));
    vec3 r = reflect(-v, n);
    vec3 prefiltered = textureLod(environment_specular, light_cube_direction(r), s.roughness * (levels - 1.0)).rgb;
    lit += ambient.w * (diffuse * irradiance * s.diffuse_occlusion +
                        prefiltered * (f0 * brdf.x + brdf.y) * s.specular_occlusion);
  }
#endif
  return lit + s.emissive;
}

// The colour a surface shader writes. Plain shading tone maps here
// (Reinhard per channel); enhanced shading leaves it to the post stage.
vec4 finish_colour(vec3 lit, float alpha) {
#if defined(LIGHT_TONE_AT_RUN_TIME)
  if (light_mode.y > 0.5) return vec4(lit, alpha);
#elif defined(LIGHT_POST_TONE)
  return vec4(lit, alpha);
#endif
  return vec4(lit / (lit + vec3(1.0)), alpha);
}
)";

}  // namespace vornet::render::shaders
