#pragma once
// A two-sheet BIMx book with links, labels, schedule rows and zones, and one
// model whose elements those name; opened through commands with a model
// reader that builds a box for element 500.
#include "app_fixture.hpp"
#include "kit/bimx_book.hpp"
#include "kit/model_kit.hpp"

namespace app_test {

namespace book = kit::book;
namespace cmd = application::command;

inline model::ModelId id_of(std::uint32_t seed) { return *model::ModelId::parse(book::guid(seed)); }

inline book::Book sheet_book() {
  book::Book b;
  book::Sheet source;
  source.seed = 1;
  source.number = "A-101";
  source.name = "Ground";
  book::Drawing plan;
  plan.id = book::guid(70);
  plan.name = "Ground plan";
  book::LinkSpot link;
  link.guid = book::guid(88);
  book::LinkSpot layout;  // the whole detail sheet: no drawing
  layout.type = "Layout";
  layout.subtype = "IES";
  layout.guid = book::guid(2);
  layout.box = "5;2;7;3";
  book::LinkSpot lost;  // a drawing no sheet carries
  lost.guid = book::guid(404);
  lost.box = "2;5;4;6";
  plan.links = {link, layout, lost};
  plan.labels = {book::Label{book::guid(500), "2;2;3;3", std::nullopt}, book::Label{book::guid(999), "5;1;6;2", std::nullopt}};
  plan.element_links = {{"3;3;5;4", {book::guid(500), book::guid(501), book::guid(500), book::guid(503)}},
                        {"1;1;2;2", {book::guid(502)}}};
  book::ZoneSpot lobby;
  lobby.id = book::guid(502);
  lobby.name = "Lobby";
  lobby.properties = {{"Area", "40 m2"}};
  book::ZoneSpot unplaced;
  unplaced.name = "Nowhere";
  unplaced.box = std::nullopt;
  plan.zones = {lobby, unplaced};
  source.drawings = {plan};
  b.sheets.push_back(source);
  book::Sheet target;
  target.seed = 2;
  target.number = "A-201";
  target.name = "Detail";
  book::Drawing detail;
  detail.id = book::guid(88);
  target.drawings = {detail};
  b.sheets.push_back(target);
  book::Model model;
  model.xml = book::ModelXml{};
  book::Element wall;
  wall.id = book::guid(500);
  wall.blocks = {{"General", {{"Width", "0.9", "m"}, {"Link", "[Maker](HTTPS://Example.com/W) [bad[x](y)", ""}}}};
  book::Element twin;
  twin.id = book::guid(503);
  book::Element room;
  room.id = book::guid(502);
  room.name = "Lobby";
  room.type = "ROOM";
  model.elements = {wall, twin, room};
  b.models.push_back(model);
  return b;
}

// A box of element 500 around the origin, as the resident model of any entry.
inline reader::ModelSource box_models() {
  auto budget = content::PreparationBudget::create();
  return [budget](content::ContentSession&, std::uint64_t,
                  const std::atomic<bool>&, const reader::ModelProgress&) -> std::expected<view::ResidentModel, Failure> {
    kit::model::MeshBuilder b;
    b.box({-5, -5, -5}, {5, 5, 5}, true);
    b.mesh.element_id = id_of(500);
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(Failure::from(held.error()));
    return view::ResidentModel{kit::model::geometry({b.mesh}), std::move(*held), {}};
  };
}

// A reader as a host whose GPU samples BC7 builds it: drawings can stand in the model.
inline reader::Reader bc7_reader(reader::ModelSource models) {
  reader::Reader r(std::move(models));
  r.set_read_options(reader::ReadOptions{0, 8192, 2});
  return r;
}

// The content row of the catalog entry with this seed's identity.
inline std::uint64_t row_of(const application::Application& app, std::uint32_t seed) {
  const auto& session = app.state().reader.project()->session->session;
  for (std::uint64_t i = 0; i < session.catalog().size(); ++i) {
    if (session.catalog()[i].id == id_of(seed)) return i;
  }
  ADD_FAILURE() << "no entry " << seed;
  return 0;
}

// Runs frames until `done` holds (jobs are collected by `prepare`).
template <class F>
bool frames_until(application::Application& app, F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    settle(app);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace app_test
