#pragma once
// The metadata members of a synthetic BIMx book, written from the format
// rules: drawings on a layout (placement, link hotspots, labels, element
// links, zones), a model's own XML (home view, bounds, environment, stories,
// publication facts, browser settings), element property files and the
// project's site in the index. Every field is text so a test can write any
// damaged value; `extra` fields insert raw XML, `raw` fields replace a whole
// member.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit::book {

struct LinkSpot {
  std::string type = "Drawing";
  std::optional<std::string> subtype;
  std::string guid;  // target identity text
  std::optional<std::string> marker = "1";
  std::optional<std::string> box = "2;2;4;3";  // drawing coordinates
  std::string extra_attributes;  // raw, e.g. ` foo="1"`
};

struct Label {
  std::string elem_id;
  std::optional<std::string> box = "2;2;3;3";
  std::optional<std::string> elem_box;
};

struct ElementLinkSpot {
  std::optional<std::string> box = "3;3;5;4";
  std::vector<std::string> elements;  // Elem ids
};

struct ZoneSpot {
  std::optional<std::string> id;
  std::optional<std::string> name, number, category;
  std::optional<std::string> box = "2;2;6;5";
  std::optional<std::string> stamp_box;
  std::vector<std::pair<std::string, std::string>> properties;  // name, value
};

struct Drawing {
  std::optional<std::string> id;
  std::optional<std::string> name = "Plan";
  std::optional<std::string> view_point;
  std::string frame = "0.01;0.01;0.11;0.09";  // FramePoly box on the sheet, metres
  std::string frame_children;                 // raw outline points inside FramePoly
  // Drawing Transformation rows (drawing coordinates to the sheet): 1:100.
  std::vector<std::string> transform{"0.01,0,0,0", "0,0.01,0,0", "0,0,1,0"};
  std::vector<std::string> view_transform{"1,0,0,0", "0,1,0,0", "0,0,1,0"};
  std::string geometry = "Story";
  // Geometry matrix rows: axes X, Y, Z and origin T in model space (half the
  // inner frame, 0.05 x 0.04 m, times 100).
  std::vector<std::string> matrix{"5,0,0,10", "0,4,0,20", "0,0,-1,3", "0,0,0,1"};
  std::string inset = "left=\"0\" bottom=\"0\" right=\"0\" top=\"0\"";
  std::optional<std::string> cut_plane = "1.2";
  std::optional<std::string> floor = "0";
  std::optional<std::string> settings_scale = "100";
  std::vector<LinkSpot> links;
  std::vector<Label> labels;
  std::vector<ElementLinkSpot> element_links;
  std::vector<ZoneSpot> zones;
  std::uint32_t views = 1;  // View children carrying the lists
  std::string extra;        // raw XML inside the Drawing
};

struct Element {
  std::string id;  // identity text; also the file name unless `file` is set
  std::string name = "Wall";
  std::string type = "WALL";
  std::string layer = "3";
  std::string floornum = "1";
  std::vector<std::pair<std::string, std::vector<std::array<std::string, 3>>>> blocks;  // title, (key, value, unit)
  std::optional<std::string> file;  // member name override
  std::optional<std::string> raw;   // the whole file
};

struct ModelXml {
  std::optional<std::string> home_view = "perspective=\"1\" intrinsicScale=\"1.5707963267948966\" sunAzimuth=\"135\" "
                                         "sunAltitude=\"40\" sunGivenByDate=\"0\" sunDateTime=\"2024-06-21T12:00:00\" "
                                         "sunSummerTime=\"1\"";
  std::string translate = "x=\"1\" y=\"2\" z=\"1.7\"";
  std::string rotate = "x=\"0\" y=\"0\" z=\"0\"";
  std::optional<std::string> bounds = "-1;-2;0;30;40;12";
  std::optional<std::string> background = "3";
  std::vector<std::array<std::string, 3>> stories{{"0", "Ground Floor", "0"}, {"1", "First Floor", "3.2"}};  // number, name, level
  std::optional<std::string> restricted = "1";
  std::optional<std::string> converter = "24.0.1";
  std::optional<std::string> ac_version = "27";
  std::optional<std::string> renovation = "New Construction";
  std::string extra;  // raw XML inside the root
};

struct Project {
  std::optional<std::string> title = "Riverside Library";
  std::optional<std::string> project = "Library";
  std::optional<std::string> author = "Studio North";
  std::optional<std::string> place =
      "coordinates=\"47.5, 19.04\" northDirection=\"12.5\" timeZone=\"60\" summerTime=\"true\" altitude=\"104\" "
      "city=\"Budapest\" year=\"2024\" month=\"6\" day=\"21\" hour=\"12\" minute=\"0\" second=\"0\" "
      "dayOfYear=\"173\" minuteOfDay=\"720\"";
  std::string extra;  // raw XML inside ProjectInfo
};

std::string drawing_xml(const Drawing& drawing);
std::string model_xml(const ModelXml& model, const std::string& item_guid);
std::string element_xml(const Element& element);
std::string project_xml(const Project& project);

}  // namespace kit::book
