// Scenes of the 3D view with each of its panels open: drawings with the
// drawing style, light and appearance, sunlight, tags, the element card, the
// help card and the explore overlays. The model is a small block building
// handed to the reader directly; the renderer's picture is stood in for by a
// plain sky-and-ground image, so that the panels read clearly over it.
#include "scenes.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "vornet-app/opening.hpp"
#include "vornet-content/session.hpp"
#include "vornet-sun/sun.hpp"

namespace desk_shots {

namespace model_scenes_detail {

namespace cmd = vornet::app::application::command;
namespace model = vornet::model;
namespace view = vornet::view;
using vornet::app::application::Application;

// Two boxes: a 12 x 8 m hall 4 m high and a 5 m tower beside it (model Z up).
model::ModelGeometry blocks() {
  model::ModelGeometry g;
  g.appearance.materials.push_back({});
  using P = std::array<double, 3>;
  auto box = [&](P lo, P hi, std::uint8_t id) {
    model::ModelMesh mesh;
    const P c[8] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]}, {lo[0], hi[1], lo[2]},
                    {lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}};
    for (const auto& p : c) mesh.positions.push_back(p);
    const std::uint32_t quads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& q : quads) {
      mesh.triangles.push_back({q[0], q[1], q[2]});
      mesh.triangles.push_back({q[0], q[2], q[3]});
    }
    mesh.ranges.push_back({0, mesh.triangles.size(), 0});
    model::ModelId element{};
    element.bytes[0] = id;
    mesh.element_id = element;
    mesh.mesh_id = element;
    g.meshes.push_back(std::move(mesh));
  };
  box({-6, -4, 0}, {6, 4, 4}, 1);
  box({7, -2, 0}, {11, 2, 5}, 2);
  g.bounds = {{-6, -4, 0}, {11, 4, 5}};
  return g;
}

vornet::app::reader::ModelSource block_source() {
  auto budget = vornet::content::PreparationBudget::create();
  return [budget](vornet::content::ContentSession&, std::uint64_t entry, const std::atomic<bool>&,
                  const vornet::app::reader::ModelProgress&) -> std::expected<view::ResidentModel, vornet::app::Failure> {
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(vornet::app::Failure::from(held.error()));
    view::SceneTags tags;
    tags.names = {"Walls", "Layer0", "Roof", "Furniture", "Landscape"};
    tags.untagged = 1;  // listed first as "Untagged"
    view::ResidentModel resident{blocks(), std::move(*held), {}, {}, tags, std::nullopt};
    resident.geometry.environment.sun = model::Sun{135, 35};
    resident.geometry.model_index = entry;
    // The scenes show a painted picture in place of the 3D view, so the
    // model's sky visibility field would be marched for nothing.
    resident.sky_visibility = false;
    return resident;
  };
}

State model_state() {
  State s{vornet::app::reader::Reader(block_source())};
  s.reader.set_read_options({0, 4096, 2});
  return s;
}

bool model_settle(Application& app) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    const bool parked = app.prepare();
    const auto& reader = app.state().reader;
    if (reader.handover() != 2) app.settle_handover();
    if (parked && reader.sheet_parked()) app.dispatch(cmd::SheetPresented{});
    if (parked && reader.model_parked()) app.model_presented(reader.generation(), std::nullopt);
    if (!parked && reader.idle()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A sky fading to the horizon over a grey ground, stored bottom row first
// as a renderer's target is.
std::vector<std::uint8_t> standin_picture(std::uint32_t w, std::uint32_t h, bool dark) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const float up = float(y) / float(h);  // 0 at the bottom
    std::array<float, 3> c;
    if (up < 0.42f) c = dark ? std::array<float, 3>{48, 52, 56} : std::array<float, 3>{168, 170, 166};
    else {
      const float t = (up - 0.42f) / 0.58f;
      c = dark ? std::array<float, 3>{30 - 14 * t, 44 - 18 * t, 64 - 20 * t}
               : std::array<float, 3>{214 - 80 * t, 228 - 52 * t, 238 - 18 * t};
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(c[0]);
      p[1] = std::uint8_t(c[1]);
      p[2] = std::uint8_t(c[2]);
      p[3] = 255;
    }
  }
  return px;
}

std::vector<std::uint8_t> model_book() {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Ground floor plan"}};
  book.models = {{.seed = 1000, .title = "Harbour House"}};
  book.project = kit::book::Project{};
  book.sheets[0].drawings = {kit::book::Drawing{}};
  book.models[0].xml = kit::book::ModelXml{};
  return kit::book::bxpk(book);
}

// Opens the book, shows its model with the stand-in picture and closes the
// help card the model opened by itself.
void show_model(Desk& desk, vornet::ui::Services& services) {
  Application& app = desk.application();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(model_book());
  struct Bytes final : vornet::content::source::ReadAt {
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    [[nodiscard]] std::uint64_t length() const override { return data->size(); }
    vornet::content::Status validate() override { return {}; }
    vornet::content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
      if (offset > data->size() || buffer.size() > data->size() - offset)
        return std::unexpected(vornet::content::Error(vornet::content::ErrorKind::Io, "read past the end"));
      std::copy_n(data->begin() + std::ptrdiff_t(offset), buffer.size(), buffer.begin());
      return {};
    }
  };
  app.dispatch(cmd::BeginOpen{[bytes](const std::atomic<bool>&) {
                                auto source = std::make_unique<Bytes>();
                                source->data = bytes;
                                return vornet::app::opening::content_with(std::move(source), nullptr);
                              },
                              "harbour-house.bimx"});
  model_settle(app);
  if (const auto& project = app.state().reader.project())
    for (const auto& row : project->rows)
      if (row.kind == vornet::app::reader::Row::Kind::Model) {
        app.dispatch(cmd::SelectEntry{row.entry});
        app.dispatch(cmd::ActivateEntry{});
        break;
      }
  model_settle(app);
  app.dispatch(cmd::SetBrowserVisible{false});
  app.dispatch(cmd::ModelHelp{4});
  // A summer afternoon as the host's clock would give it.
  app.tick_sunlight(vornet::sun::DateTime{{2026, 6, 21}, 14, 30, 0}, false);
  const bool dark = app.state().settings.theme == vornet::app::settings::Theme::Dark;
  constexpr std::uint32_t kW = 320, kH = 200;
  services.model.texture = services.textures->add_image("model-standin", kW, kH, standin_picture(kW, kH, dark),
                                                         gui::TextureFilter::Linear);
  services.model.size_px = {float(kW), float(kH)};
  services.model.scene = app.state().reader.shown_model();
}

auto with_panel(std::uint8_t panel) {
  return [panel](Desk& desk, vornet::ui::Services& s) {
    show_model(desk, s);
    desk.application().dispatch(cmd::SetViewPanel{panel});
  };
}

}  // namespace model_scenes_detail

std::vector<Scene> model_scenes() {
  using namespace model_scenes_detail;
  return {
      {"model-drawings", model_state,
       [](Desk& desk, vornet::ui::Services& s) {
         show_model(desk, s);
         Application& app = desk.application();
         app.dispatch(cmd::RequestDrawing{0, 1});
         model_settle(app);
         s.model.scene = app.state().reader.shown_model();
         app.dispatch(cmd::SetViewPanel{3});
       }},
      {"model-sunlight", model_state, with_panel(2)},
      {"model-appearance", model_state,
       [](Desk& desk, vornet::ui::Services& s) {
         with_panel(2)(desk, s);
         desk.widgets().model.light_tab = vornet::ui::model::LightTab::Appearance;
       }},
      {"model-tags", model_state,
       [](Desk& desk, vornet::ui::Services& s) {
         with_panel(4)(desk, s);
         desk.application().dispatch(cmd::SetTagVisible{3, false});  // Furniture
       }},
      {"model-element", model_state, with_panel(vornet::app::application::kInspectElementPanel)},
      {"model-help", model_state,
       [](Desk& desk, vornet::ui::Services& s) {
         show_model(desk, s);
         desk.application().dispatch(cmd::ModelHelp{2});
       }},
      {"model-explore-paused", model_state,
       [](Desk& desk, vornet::ui::Services& s) {
         show_model(desk, s);
         s.flight.state = vornet::ui::Flight::Paused;
       }},
      {"model-explore-hint", model_state,
       [](Desk& desk, vornet::ui::Services& s) {
         show_model(desk, s);
         s.flight.state = vornet::ui::Flight::Exploring;
       }},
  };
}

}  // namespace desk_shots
