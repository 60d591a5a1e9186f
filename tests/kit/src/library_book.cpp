#include "kit/library_book.hpp"

namespace kit::book {

Book library_book() {
  Book b;
  Sheet source;
  source.seed = 1;
  source.number = "A-101";
  source.name = "Ground";
  Drawing plan;
  plan.id = guid(70);
  plan.name = "Ground plan";
  LinkSpot link;
  link.guid = guid(88);
  LinkSpot lost;
  lost.guid = guid(404);
  lost.box = "2;5;4;6";
  plan.links = {link, lost};
  plan.labels = {Label{guid(500), "2;2;3;3", std::nullopt}, Label{guid(999), "5;1;6;2", std::nullopt}};
  plan.element_links = {{"3;3;5;4", {guid(500), guid(501), guid(503)}}};
  ZoneSpot lobby;
  lobby.id = guid(502);
  lobby.name = "Lobby";
  lobby.properties = {{"Area", "0.00 m2"}, {"Height", "3 m"}};
  plan.zones = {lobby};
  source.drawings = {plan};
  Sheet target;
  target.seed = 2;
  target.number = "A-201";
  target.name = "Detail";
  Drawing detail_drawing;
  detail_drawing.id = guid(88);
  target.drawings = {detail_drawing};
  b.sheets = {source, target};
  Model model;
  model.xml = ModelXml{};
  Element wall;
  wall.id = guid(500);
  wall.blocks = {{"General", {{"Width", "0.9", "m"}}},
                 {"Links",
                  {{"Maker", "[Maker](https://example.com/w)", ""},
                   {"Detail", "[Detail](bimxApplication://Show2DDocument?layoutGuid=" + guid(2) + ")", ""},
                   {"Gone", "[Gone](bimxApplication://Show2DDocument?layoutGuid=" + guid(77) + ")", ""}}}};
  Element twin;
  twin.id = guid(503);
  Element room;
  room.id = guid(502);
  room.name = "Lobby";
  room.type = "ROOM";
  model.elements = {wall, twin, room};
  b.models = {model};
  b.project = Project{};
  return b;
}

}  // namespace kit::book
