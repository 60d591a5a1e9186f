// Lighting and the renderer's optimization preferences.
#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-control-exec/snapshot.hpp"
#include "json_fill.hpp"

#include <algorithm>

namespace vornet::control::exec::arms {

namespace cmd = application::command;

// Viewer lighting: 0 lit, 1 unlit.
Outcome lighting(Control& control, const Command& command, Host& host) {
  // The value is dereferenced without a test, so the command must already carry `lit` when it
  // arrives; the other starred reads in this file rely on the same thing.
  const bool lit = *command.get<bool>("lit");
  host.app.dispatch(cmd::SetModelLighting{static_cast<std::uint8_t>(lit ? 0 : 1)});
  return control.record_mutation(host, false, std::nullopt, std::nullopt);
}

// With no option named, the command is a plain read: it answers with the snapshot, dispatches
// nothing and records no mutation.
Outcome render_options(Control& control, const Command& command, Host& host) {
  const RenderOptions asked = command.render_options();
  if (!asked.any()) return render_options_snapshot(host);
  // SetSettings carries the whole settings value, so the current one is copied and only the named
  // options are replaced. A request naming just `mipmaps` leaves the other three options, and
  // every other setting, as they were.
  auto settings = host.app.state().settings;
  settings.instancing = asked.instancing.value_or(settings.instancing);
  settings.frustum_culling = asked.frustum_culling.value_or(settings.frustum_culling);
  settings.occlusion_culling = asked.occlusion_culling.value_or(settings.occlusion_culling);
  settings.mipmaps = asked.mipmaps.value_or(settings.mipmaps);
  host.app.dispatch(cmd::SetSettings{std::move(settings)});
  return control.record_mutation(host, false, std::nullopt, std::nullopt);
}

}  // namespace vornet::control::exec::arms

namespace vornet::control::exec::arms {

namespace {

// Bytes of the decoded RGBA pixels of a texture and its whole mip chain.
std::uint64_t decoded_bytes(const model::ModelTexture& t) {
  // A 4x2 texture with 3 mips gives 4*2*4 + 2*1*4 + 1*1*4 = 32 + 8 + 4 = 44 bytes.
  std::uint64_t sum = 0;
  // Widened to 64 bits so that the products below are not computed in a narrower type, where a
  // very large texture could wrap.
  std::uint64_t w = t.width, h = t.height;
  // A mip count of 0 still counts the base level.
  for (std::uint32_t level = 0; level < std::max<std::uint32_t>(t.mips, 1); ++level) {
    sum += w * h * 4;
    // Each side stops at 1, so a long thin texture keeps a non-zero size in its last levels: 4x1,
    // 2x1, 1x1.
    w = std::max<std::uint64_t>(w / 2, 1);
    h = std::max<std::uint64_t>(h / 2, 1);
  }
  return sum;
}

}  // namespace

Outcome appearance(const Command& command, const Host& host) {
  using fill::put;
  const std::uint64_t session = *command.get<std::uint64_t>("session");
  if (auto ok = guard(host.app, session); !ok) return std::unexpected(ok.error());
  const std::uint64_t offset = *command.get<std::uint64_t>("offset");
  const std::uint64_t limit = *command.get<std::uint64_t>("limit");
  if (auto ok = page(limit); !ok) return std::unexpected(ok.error());
  const std::uint64_t model = *command.get<std::uint64_t>("occurrence");
  const auto& state = host.app.state();
  const auto& scene = state.reader.shown_model();
  const auto place = state.displayed_place();
  // The reply describes only what is on display, so the entry named must be the displayed model,
  // not merely one that exists in the file.
  if (!scene || !state.model_view || state.home || !place || !place->model || place->entry != model) {
    return std::unexpected(fmt::format("No matching active model: appearance reads the displayed 3D model, and {} "
                                       "while the request names entry {}; activate_entry that model first",
                                       shown_now(host.app), model));
  }
  // Gives the reference below something to bind to, so a model without appearance data answers
  // with empty lists rather than an error.
  static const model::ModelAppearance empty;
  const auto& look = scene->appearance ? *scene->appearance : empty;
  // An offset equal to the longer list is accepted and gives an empty page. With 3 materials and 5
  // textures, offset 4 returns no materials and one texture, 5 returns nothing, and 6 fails.
  if (offset > std::max(look.materials.size(), look.textures.size())) {
    return std::unexpected("Appearance page exceeds inventory" +
                           past_the_end(offset, std::max(look.materials.size(), look.textures.size()),
                                        "materials or textures, whichever are more"));
  }
  nlohmann::json materials = nlohmann::json::array();
  for (std::uint64_t i = offset; i < look.materials.size() && i < offset + limit; ++i) {
    const auto& m = look.materials[i];
    // Counts the meshes that use this material by scanning them all again for each material on the
    // page.
    std::uint64_t bindings = 0;
    if (scene->meshes) {
      for (const auto& mesh : *scene->meshes) bindings += mesh.material == i ? 1 : 0;
    }
    nlohmann::json rgba = nlohmann::json::array();
    for (std::size_t c = 0; c < 4; ++c) rgba.push_back(m.rgba[c]);
    nlohmann::json material = nlohmann::json::object();
    put(material, "double_sided", m.double_sided);
    put(material, "index", i);
    put(material, "mesh_bindings", bindings);
    put(material, "rgba", std::move(rgba));
    put(material, "source_id", m.source_id.to_string());
    put(material, "texture", m.texture ? nlohmann::json(*m.texture) : nlohmann::json(nullptr));
    materials.push_back(std::move(material));
  }
  nlohmann::json textures = nlohmann::json::array();
  for (std::uint64_t i = offset; i < look.textures.size() && i < offset + limit; ++i) {
    const auto& t = look.textures[i];
    nlohmann::json texture = nlohmann::json::object();
    put(texture, "decoded_rgba_bytes", decoded_bytes(t));
    put(texture, "has_alpha", t.has_alpha);
    put(texture, "has_translucency", t.has_translucency);
    put(texture, "height", t.height);
    put(texture, "index", i);
    put(texture, "mips", t.mips);
    put(texture, "source_id", t.source_id.to_string());
    put(texture, "variant", "production selected embedded mip chain");
    put(texture, "width", t.width);
    textures.push_back(std::move(texture));
  }
  nlohmann::json reply = nlohmann::json::object();
  put(reply, "fallbacks", look.notes);
  put(reply, "materials", std::move(materials));
  // Both totals cover the whole inventory, not this page, so a client can tell when to stop
  // paging.
  put(reply, "material_total", look.materials.size());
  put(reply, "occurrence", model);
  put(reply, "offset", offset);
  put(reply, "provenance", "normalized source appearance; unknown shader/glass/cutout semantics remain unsupported");
  put(reply, "session", session);
  put(reply, "texture_total", look.textures.size());
  put(reply, "textures", std::move(textures));
  return reply;
}

}  // namespace vornet::control::exec::arms
