// The application kit's room model, its book and the steps that show it.
#include "kit/app/model_fixture.hpp"

#include <array>

#include "kit/bimx_book.hpp"

namespace app_test {

model::ModelGeometry room(bool zone, double height, bool solid) {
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

reader::ModelSource room_source(std::shared_ptr<ModelExtras> extras) {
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

std::vector<std::uint8_t> model_book(bool published) {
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

std::optional<std::uint64_t> row_of(const application::Application& app, reader::Row::Kind kind) {
  const auto& project = app.state().reader.project();
  if (!project) return std::nullopt;
  for (const auto& row : project->rows) {
    if (row.kind == kind) return row.entry;
  }
  return std::nullopt;
}

void show_model(application::Application& app, std::optional<reader::Opener> open) {
  app.dispatch(cmd::BeginOpen{open ? std::move(*open) : opener(model_book()), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto model = row_of(app, reader::Row::Kind::Model);
  ASSERT_TRUE(model);
  app.dispatch(cmd::SelectEntry{*model});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().model_view) << app.state().reader.status().text();
}

void show_sheet(application::Application& app) {
  const auto sheet = row_of(app, reader::Row::Kind::Sheet);
  ASSERT_TRUE(sheet);
  app.dispatch(cmd::SelectEntry{*sheet});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
}

}  // namespace app_test
