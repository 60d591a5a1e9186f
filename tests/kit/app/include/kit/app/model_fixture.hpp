#pragma once
// A small model shown in the 3D view through the reader, as the host would
// show it: a closed room with a zone, tags, saved views and a site, each part
// adjustable per test.
#include <functional>

#include "kit/app/app_fixture.hpp"
#include "kit/bimx_book.hpp"

namespace app_test {

namespace cmd = application::command;

// What the model reader hands over beside the room's geometry.
struct ModelExtras {
  std::vector<view::SavedView> saved_views;
  view::SceneTags tags;
  std::optional<model::ProjectLocation> location;
  model::Environment environment;
  bool zone = false;  // the floor is a zone
  double height = 3;  // of the room, metres
  bool solid = false;  // faces look outwards: a block, not a room
  bool sky = false;    // the scene gets its sky visibility (slow under the sanitizers)
};

inline const model::ModelId kZoneId{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// A room 10 x 10 m, 3 m high by default (model Z up), whose faces look inwards, with the floor
// as its own mesh so that it can be a zone.
inline model::ModelGeometry room(bool zone, double height, bool solid = false) {
  model::ModelGeometry g;
  g.appearance.materials.push_back({});
  const double x0 = -5, x1 = 5, y0 = -5, y1 = 5, z0 = 0, z1 = height;
  using P = std::array<double, 3>;
  auto add = [&](std::vector<std::array<P, 4>> quads, model::ModelId element) {
    model::ModelMesh mesh;
    for (const auto& q : quads) {
      const auto base = static_cast<std::uint32_t>(mesh.positions.size());
      for (const auto& p : q) mesh.positions.push_back(p);
      if (solid) {
        mesh.triangles.push_back({base, base + 2, base + 1});
        mesh.triangles.push_back({base, base + 3, base + 2});
      } else {
        mesh.triangles.push_back({base, base + 1, base + 2});
        mesh.triangles.push_back({base, base + 2, base + 3});
      }
    }
    mesh.ranges.push_back({0, mesh.triangles.size(), 0});
    mesh.element_id = element;
    mesh.mesh_id = element;
    g.meshes.push_back(std::move(mesh));
  };
  add({{P{x0, y0, z0}, P{x1, y0, z0}, P{x1, y1, z0}, P{x0, y1, z0}}}, zone ? kZoneId : model::ModelId{});
  add({{P{x0, y0, z1}, P{x0, y1, z1}, P{x1, y1, z1}, P{x1, y0, z1}},
       {P{x0, y0, z0}, P{x0, y0, z1}, P{x1, y0, z1}, P{x1, y0, z0}},
       {P{x0, y1, z0}, P{x1, y1, z0}, P{x1, y1, z1}, P{x0, y1, z1}},
       {P{x0, y0, z0}, P{x0, y1, z0}, P{x0, y1, z1}, P{x0, y0, z1}},
       {P{x1, y0, z0}, P{x1, y0, z1}, P{x1, y1, z1}, P{x1, y1, z0}}},
      model::ModelId{});
  g.bounds = {{x0, y0, z0}, {x1, y1, z1}};
  return g;
}

inline reader::ModelSource room_source(std::shared_ptr<ModelExtras> extras) {
  auto budget = content::PreparationBudget::create();
  return [extras, budget](content::ContentSession&, std::uint64_t entry,
                          const std::atomic<bool>&,
                          const reader::ModelProgress&) -> std::expected<view::ResidentModel, Failure> {
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(Failure::from(held.error()));
    view::ResidentModel resident{room(extras->zone, extras->height, extras->solid), std::move(*held), {}, extras->saved_views, extras->tags,
                                 extras->location};
    resident.geometry.environment = extras->environment;
    resident.geometry.model_index = entry;
    resident.sky_visibility = extras->sky;
    if (extras->zone) resident.zones.zones.insert(kZoneId);
    return resident;
  };
}

// With `published`, the book carries the project's site and a drawing placed
// on its sheet.
inline std::vector<std::uint8_t> model_book(bool published = false) {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  if (published) {
    book.project = kit::book::Project{};
    book.sheets[0].drawings = {kit::book::Drawing{}};
    book.models[0].xml = kit::book::ModelXml{};
  }
  return kit::book::bxpk(book);
}

inline std::optional<std::uint64_t> row_of(const application::Application& app, reader::Row::Kind kind) {
  const auto& project = app.state().reader.project();
  if (!project) return std::nullopt;
  for (const auto& row : project->rows) {
    if (row.kind == kind) return row.entry;
  }
  return std::nullopt;
}

// Opens the book and shows its model in the 3D view.
inline void show_model(application::Application& app, std::optional<reader::Opener> open = std::nullopt) {
  app.dispatch(cmd::BeginOpen{open ? std::move(*open) : opener(model_book()), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto model = row_of(app, reader::Row::Kind::Model);
  ASSERT_TRUE(model);
  app.dispatch(cmd::SelectEntry{*model});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().model_view) << app.state().reader.status().text();
}

// Shows the sheet, which gives the model up.
inline void show_sheet(application::Application& app) {
  const auto sheet = row_of(app, reader::Row::Kind::Sheet);
  ASSERT_TRUE(sheet);
  app.dispatch(cmd::SelectEntry{*sheet});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
}

struct ModelApp {
  std::shared_ptr<ModelExtras> extras = std::make_shared<ModelExtras>();
  application::Application app{application::State{reader::Reader(room_source(extras))}};
  const application::State& state() const { return app.state(); }
  const application::ModelState& model() const { return app.state().model; }
};

}  // namespace app_test
