#include "kit/linked_book.hpp"

namespace kit::book {

Book linked_book() {
  Book b;
  Sheet source{.seed = 1, .number = "A-101", .name = "Ground"};
  Drawing plan;
  plan.id = guid(70);
  plan.name = "Ground plan";
  LinkSpot link;
  link.guid = guid(88);
  LinkSpot layout;  // the whole detail sheet: no drawing
  layout.type = "Layout";
  layout.subtype = "IES";
  layout.guid = guid(2);
  layout.box = "5;2;7;3";
  LinkSpot lost;  // a drawing no sheet carries
  lost.guid = guid(404);
  lost.box = "2;5;4;6";
  plan.links = {link, layout, lost};
  plan.labels = {Label{guid(500), "2;2;3;3", std::nullopt}, Label{guid(999), "5;1;6;2", std::nullopt}};
  plan.element_links = {{"3;3;5;4", {guid(500), guid(501), guid(500), guid(503)}}, {"1;1;2;2", {guid(502)}}};
  ZoneSpot lobby;
  lobby.id = guid(502);
  lobby.name = "Lobby";
  lobby.properties = {{"Area", "40 m2"}};
  ZoneSpot unplaced;
  unplaced.name = "Nowhere";
  unplaced.box = std::nullopt;
  plan.zones = {lobby, unplaced};
  source.drawings = {plan};
  b.sheets.push_back(source);
  Sheet target{.seed = 2, .number = "A-201", .name = "Detail"};
  target.drawings.emplace_back().id = guid(88);
  b.sheets.push_back(target);
  Model model;
  model.xml = ModelXml{};
  Element wall;
  wall.id = guid(500);
  wall.blocks = {{"General", {{"Width", "0.9", "m"}, {"Link", "[Maker](HTTPS://Example.com/W) [bad[x](y)", ""}}}};
  Element twin;
  twin.id = guid(503);
  Element room;
  room.id = guid(502);
  room.name = "Lobby";
  room.type = "ROOM";
  model.elements = {wall, twin, room};
  b.models.push_back(model);
  return b;
}

namespace linked {
Drawing& plan(Book& book) { return book.sheets.at(0).drawings.at(0); }
ZoneSpot& lobby(Book& book) { return plan(book).zones.at(0); }
}  // namespace linked

}  // namespace kit::book
