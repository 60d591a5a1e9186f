#pragma once
// A small model shown in the 3D view through the reader, as the host would
// show it: a closed room with a zone, tags, saved views and a site, each part
// adjustable per test.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kit/app/app_fixture.hpp"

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
model::ModelGeometry room(bool zone, double height, bool solid = false);

reader::ModelSource room_source(std::shared_ptr<ModelExtras> extras);

// With `published`, the book carries the project's site and a drawing placed
// on its sheet.
std::vector<std::uint8_t> model_book(bool published = false);

std::optional<std::uint64_t> row_of(const application::Application& app, reader::Row::Kind kind);

// Opens the book and shows its model in the 3D view.
void show_model(application::Application& app, std::optional<reader::Opener> open = std::nullopt);

// Shows the sheet, which gives the model up.
void show_sheet(application::Application& app);

struct ModelApp {
  std::shared_ptr<ModelExtras> extras = std::make_shared<ModelExtras>();
  application::Application app{application::State{reader::Reader(room_source(extras))}};
  const application::State& state() const { return app.state(); }
  const application::ModelState& model() const { return app.state().model; }
};

}  // namespace app_test
