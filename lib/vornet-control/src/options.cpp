/*
 * Reads, writes and describes two groups of optional settings, RenderOptions and StillOptions.
 * Parallel tables hold names, descriptions and member pointers, and a member's position k links
 * them, so the tables must stay aligned. Render options are picked out of a member list shared
 * with other data and written into an object the caller has open, whereas still options form a
 * value of their own. An unset render option is written as null, but an unset still option is
 * omitted.
 */
#include "vornet-control/options.hpp"

#include "de.hpp"
#include "schema_kit.hpp"

namespace vornet::control {

namespace {

// Shares its order with render_descriptions and render_fields. The count 4 is also written out in
// the loops and in the seen array below, so a fifth option means changing those too.
constexpr std::string_view render_members[] = {"instancing", "frustum_culling", "occlusion_culling", "mipmaps"};
constexpr std::string_view render_descriptions[] = {
    "Batch compatible model placements into GPU instanced draws.", "Cull geometry outside the camera frustum.",
    "Skip hidden geometry on supported GPUs.", "Use texture mip levels."};

// The order is part of the input format: read_still_options also accepts an array, whose elements
// are matched to these names by position.
constexpr std::string_view still_members[] = {"size",         "samples",        "denoise",      "exposure",
                                              "max_bounces",  "sky_light",      "indirect_light", "sun_strength",
                                              "sun_softness", "shadows",        "midtones",     "highlights",
                                              "white_balance"};
constexpr std::string_view still_descriptions[] = {
    "Output width and height in pixels.",
    "Samples per pixel, from 64 to 2048.",
    "Enable the built-in HDR denoising stage when available.",
    "Scene-referred exposure compensation in stops, from \u22124 to +4.",
    "Maximum surface interactions per ray path, from 1 to 64.",
    "Sky illumination multiplier, from 0 to 16.",
    "Relative intensity of light reflected between surfaces, from 0 to 16.",
    "Relative sunlight intensity, from 0 to 8.",
    "Apparent sun radius multiplier, from 0 to 16.",
    "Shadow exposure compensation in stops, from \u22122 to +2.",
    "Midtone exposure compensation in stops, from \u22122 to +2.",
    "Highlight exposure compensation in stops, from \u22122 to +2.",
    "White balance from cool (\u22121) to warm (+1)."};

std::optional<bool> RenderOptions::* const render_fields[] = {
    &RenderOptions::instancing, &RenderOptions::frustum_culling, &RenderOptions::occlusion_culling,
    &RenderOptions::mipmaps};

// Holds the float members in the order of still_members, without the integer max_bounces that sits
// between exposure and sky_light there.
std::optional<float> StillOptions::* const still_floats[] = {
    &StillOptions::exposure,     &StillOptions::sky_light, &StillOptions::indirect_light, &StillOptions::sun_strength,
    &StillOptions::sun_softness, &StillOptions::shadows,   &StillOptions::midtones,       &StillOptions::highlights,
    &StillOptions::white_balance};

// Member k of StillOptions: 0 size, 1 samples, 2 denoise, 3 exposure,
// 4 max_bounces, then the floats.
std::optional<float> StillOptions::* float_member(std::size_t k) {
  // Closes the gap left by max_bounces: k = 3 gives entry 0, k = 5 gives entry 1 and k = 12 gives
  // entry 8. Callers must handle k = 4 themselves, as it would also give entry 0, which is
  // exposure, and k below 3 would index out of bounds.
  return k == 3 ? still_floats[0] : still_floats[k - 4];
}

// Checks types but not the ranges quoted in still_descriptions, so a samples value of 1 is stored
// as it is.
de::Read<void> read_still_member(StillOptions& o, std::size_t k, const Content& x) {
  switch (k) {
    case 0: return de::assign(o.size, de::optional(x, [](const Content& c) {
                                return de::array<2, std::uint32_t>(c, de::u32);
                              }));
    case 1: return de::assign(o.samples, de::optional(x, de::u32));
    case 2: return de::assign(o.denoise, de::optional(x, de::boolean));
    // Must be its own case, or the default branch would store the value in exposure.
    case 4: return de::assign(o.max_bounces, de::optional(x, de::u32));
    default: return de::assign(o.*float_member(k), de::optional(x, de::f32));
  }
}

}  // namespace

// A field that was explicitly set to false or 0 differs from an unset one, so such options do not
// count as empty.
bool StillOptions::is_empty() const { return *this == StillOptions{}; }

// Splits the list: recognised members go into the result, and the others stay in members in their
// original order for the caller to read. On an error the list is not rebuilt and may hold
// moved-from entries, so it must not be used further.
std::expected<RenderOptions, std::string> take_render_options(std::vector<Member>& members) {
  RenderOptions out;
  bool seen[4] = {};
  std::vector<Member> rest;
  for (auto& m : members) {
    std::size_t k = 0;
    while (k < 4 && render_members[k] != m.name) ++k;
    if (k == 4) {
      rest.push_back(std::move(m));
      continue;
    }
    // Repeats are tracked by name and not by whether the field holds a value, so a second
    // occurrence is caught even if the first left the option unset.
    if (seen[k]) return std::unexpected(de::duplicate_field(m.name));
    seen[k] = true;
    if (auto r = de::assign(out.*render_fields[k], de::optional(m.value, de::boolean)); !r)
      return std::unexpected(r.error());
  }
  members = std::move(rest);
  return out;
}

std::expected<StillOptions, std::string> read_still_options(const Content& v) {
  StillOptions out;
  if (v.is_seq()) {
    const std::size_t n = std::size(still_members);
    // A shorter array is fine and leaves the remaining options unset: [[800, 600], 128] sets only
    // size and samples. Elements within range are read before the length is checked, so a bad
    // element is reported ahead of an excess one.
    for (std::size_t k = 0; k < v.items.size() && k < n; ++k)
      if (auto r = read_still_member(out, k, v.items[k]); !r) return std::unexpected(r.error());
    if (v.items.size() > n) return std::unexpected(de::invalid_length(v.items.size(), de::in_sequence(n)));
    return out;
  }
  if (!v.is_map()) return std::unexpected(de::invalid_type(v, "struct StillOptions"));
  std::uint64_t seen = 0;
  // No check of seen follows, because every member is optional.
  auto r = de::walk(v, still_members, seen, [&](std::size_t k, const Content& x) { return read_still_member(out, k, x); });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Writes bare members without opening or closing an object, so the caller must be inside one.
void write_members(Writer& w, const RenderOptions& v) {
  for (std::size_t k = 0; k < 4; ++k) {
    w.key(render_members[k]);
    if (const auto& o = v.*render_fields[k])
      w.boolean(*o);
    else
      w.null();
  }
}

void write(Writer& w, const StillOptions& v) {
  w.begin_object();
  if (v.size) {
    w.key("size");
    write_u32s(w, *v.size);
  }
  if (v.samples) {
    w.key("samples");
    w.u64(*v.samples);
  }
  if (v.denoise) {
    w.key("denoise");
    w.boolean(*v.denoise);
  }
  // Starts after the three members written above. max_bounces is written in its turn at k = 4,
  // which keeps the output in table order and keeps 4 away from float_member.
  for (std::size_t k = 3; k < std::size(still_members); ++k) {
    if (k == 4) {
      if (v.max_bounces) {
        w.key("max_bounces");
        w.u64(*v.max_bounces);
      }
      continue;
    }
    if (const auto& f = v.*float_member(k)) {
      w.key(still_members[k]);
      w.f32(*f);
    }
  }
  w.end_object();
}

nlohmann::json render_options_schema() {
  using namespace schema;
  json properties = json::object();
  for (std::size_t k = 0; k < 4; ++k)
    properties[std::string(render_members[k])] = described(nullable(boolean()), render_descriptions[k]);
  return record(std::move(properties), {}, "Omitted values retain their current preference; all omitted means query.");
}

nlohmann::json still_options_schema() {
  using namespace schema;
  json properties = json::object();
  for (std::size_t k = 0; k < std::size(still_members); ++k) {
    // Repeats the types chosen in read_still_member: a pair for size, integers for samples and
    // max_bounces, a boolean for denoise and floats for the rest.
    json s = k == 0 ? fixed(uint32(), 2) : (k == 1 || k == 4) ? uint32() : k == 2 ? boolean() : float32();
    properties[std::string(still_members[k])] = described(nullable(std::move(s)), still_descriptions[k]);
  }
  return record(std::move(properties), {}, "Optional still render settings. Omitted fields use the viewer defaults.");
}

}  // namespace vornet::control
