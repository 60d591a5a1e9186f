// Lighting and the renderer's optimization preferences.
#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-control-exec/snapshot.hpp"

#include <algorithm>

namespace vornet::control::exec::arms {

namespace cmd = application::command;

// Viewer lighting: 0 lit, 1 unlit.
Outcome lighting(Control& control, const Command& command, Host& host) {
  const bool lit = *command.get<bool>("lit");
  host.app.dispatch(cmd::SetModelLighting{static_cast<std::uint8_t>(lit ? 0 : 1)});
  return control.record_mutation(host, false, std::nullopt, std::nullopt);
}

Outcome render_options(Control& control, const Command& command, Host& host) {
  const RenderOptions asked = command.render_options();
  if (!asked.any()) return render_options_snapshot(host);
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
  std::uint64_t sum = 0;
  std::uint64_t w = t.width, h = t.height;
  for (std::uint32_t level = 0; level < std::max<std::uint32_t>(t.mips, 1); ++level) {
    sum += w * h * 4;
    w = std::max<std::uint64_t>(w / 2, 1);
    h = std::max<std::uint64_t>(h / 2, 1);
  }
  return sum;
}

}  // namespace

Outcome appearance(const Command& command, const Host& host) {
  const std::uint64_t session = *command.get<std::uint64_t>("session");
  if (auto ok = guard(host.app, session); !ok) return std::unexpected(ok.error());
  const std::uint64_t offset = *command.get<std::uint64_t>("offset");
  const std::uint64_t limit = *command.get<std::uint64_t>("limit");
  if (auto ok = page(limit); !ok) return std::unexpected(ok.error());
  const std::uint64_t model = *command.get<std::uint64_t>("occurrence");
  const auto& state = host.app.state();
  const auto& scene = state.reader.shown_model();
  const auto place = state.displayed_place();
  if (!scene || !state.model_view || state.home || !place || !place->model || place->entry != model) {
    return std::unexpected(fmt::format("No matching active model: appearance reads the displayed 3D model, and {} "
                                       "while the request names entry {}; activate_entry that model first",
                                       shown_now(host.app), model));
  }
  static const model::ModelAppearance empty;
  const auto& look = scene->appearance ? *scene->appearance : empty;
  if (offset > std::max(look.materials.size(), look.textures.size())) {
    return std::unexpected("Appearance page exceeds inventory" +
                           past_the_end(offset, std::max(look.materials.size(), look.textures.size()),
                                        "materials or textures, whichever are more"));
  }
  nlohmann::json materials = nlohmann::json::array();
  for (std::uint64_t i = offset; i < look.materials.size() && i < offset + limit; ++i) {
    const auto& m = look.materials[i];
    std::uint64_t bindings = 0;
    if (scene->meshes) {
      for (const auto& mesh : *scene->meshes) bindings += mesh.material == i ? 1 : 0;
    }
    materials.push_back({{"double_sided", m.double_sided},
                         {"index", i},
                         {"mesh_bindings", bindings},
                         {"rgba", {m.rgba[0], m.rgba[1], m.rgba[2], m.rgba[3]}},
                         {"source_id", m.source_id.to_string()},
                         {"texture", m.texture ? nlohmann::json(*m.texture) : nlohmann::json(nullptr)}});
  }
  nlohmann::json textures = nlohmann::json::array();
  for (std::uint64_t i = offset; i < look.textures.size() && i < offset + limit; ++i) {
    const auto& t = look.textures[i];
    textures.push_back({{"decoded_rgba_bytes", decoded_bytes(t)},
                        {"has_alpha", t.has_alpha},
                        {"has_translucency", t.has_translucency},
                        {"height", t.height},
                        {"index", i},
                        {"mips", t.mips},
                        {"source_id", t.source_id.to_string()},
                        {"variant", "production selected embedded mip chain"},
                        {"width", t.width}});
  }
  return nlohmann::json{{"fallbacks", look.notes},
                        {"materials", std::move(materials)},
                        {"material_total", look.materials.size()},
                        {"occurrence", model},
                        {"offset", offset},
                        {"provenance",
                         "normalized source appearance; unknown shader/glass/cutout semantics remain unsupported"},
                        {"session", session},
                        {"texture_total", look.textures.size()},
                        {"textures", std::move(textures)}};
}

}  // namespace vornet::control::exec::arms
