#pragma once
// Whole synthetic BIMx books built from the format rules: "index.xml", layout
// XML, sheet packages with their tileset, PNG tiles and page thumbnails, item
// and project previews, and model members as opaque payloads; written as a
// BXPK package or as a BXCN paged archive. Tile pixels follow a fixed pattern
// (book::pixel) so that readers can be checked pixel for pixel.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/bimx_metadata.hpp"

namespace kit::book {

struct Sheet {
  std::uint32_t seed = 1;  // identity and pixel pattern
  std::string number = "A-101";
  std::string name = "Ground Floor";
  double width = 6.0;  // paper, inches
  double height = 4.0;
  std::vector<double> dpis{100, 50};  // document order
  std::uint32_t pages = 1;
  bool view = false;        // the layout's sheet node is a View
  bool preview = true;      // "<guid>.png"
  bool thumbnails = true;   // "thumb_<page>_.png" in the package
  std::vector<Drawing> drawings{};          // placed on the Layout node
  std::optional<std::string> revision{};    // RevisionList/Revision/@revID, issued
  std::optional<std::string> layout_raw{};  // the whole layout member, as written
  // The sheet's picture drawn at a pixel size (RGB rows), for its tiles, its
  // preview and thumbnails instead of the pixel pattern; a book with such a
  // sheet has its project and model previews drawn from its first one.
  std::function<std::vector<std::uint8_t>(std::uint32_t width, std::uint32_t height)> drawn{};
};

struct Model {
  std::uint32_t seed = 1000;
  std::string title = "Model";
  bool sda = true;
  // The SDA archive the model entry carries; without one a stand-in payload
  // that no model reader accepts (for tests of the catalogue alone).
  std::optional<std::vector<std::uint8_t>> sda_payload{};
  bool legacy = false;
  bool mdp = true;
  bool preview = true;
  // The model's own XML, "<guid>.xml" in its metadata package (or at the top
  // level when the model has no package and `top_level_xml` is set).
  std::optional<ModelXml> xml{};
  std::optional<std::string> xml_raw{};  // replaces the written model XML
  bool top_level_xml = false;
  std::vector<Element> elements{};  // element files in the metadata package
};

struct Book {
  std::vector<Sheet> sheets;
  std::vector<Model> models;
  std::optional<std::string> folder;  // wraps every entry in one folder
  bool project_preview = false;       // "preview.png"
  std::optional<Project> project{};     // HyperModel and ProjectInfo in "index.xml"
  std::optional<std::string> index_root{};  // another root element name for "index.xml"
};

// A member of a BXPK package; a file with `inner` members is a nested package.
struct File {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::vector<File> inner;
  bool nested = false;
};

// The 36-character identity text of a seed (distinct for every 32-bit seed).
std::string guid(std::uint32_t seed);
// The second identity of a sheet (its Layout node).
std::string sheet_guid(std::uint32_t seed);
std::array<std::uint8_t, 16> guid_bytes(std::uint32_t seed);

// The colour of pixel (x, y) of a level of a sheet's page.
std::array<std::uint8_t, 3> pixel(std::uint32_t seed, std::uint64_t page, std::uint64_t level, std::uint32_t x,
                                  std::uint32_t y);
// The RGB bytes of one tile as a reader should decode it.
std::vector<std::uint8_t> tile_pixels(std::uint32_t seed, std::uint64_t page, std::uint64_t level,
                                      std::uint32_t level_width, std::uint32_t level_height, std::uint32_t column,
                                      std::uint32_t row);
// A solid RGB PNG.
std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb);

// Pixel size of a level: floor(inches x dpi).
std::uint32_t edge(double inches, double dpi);

// The pieces, for tests that alter one before the package is written.
std::string index_xml(const Book& book);
std::string layout_xml(const Sheet& sheet);
std::string tileset_xml(const Sheet& sheet);
File package(const Sheet& sheet);
std::vector<File> files(const Book& book);
File* find(std::vector<File>& files, std::string_view name);

// Whole containers.
// A book of `count` small sheets without thumbnails ("S 0", "S 1", ...): the
// time to open it goes to the container and the catalogue, not to pixels.
Book small_sheets(std::uint32_t count);

std::vector<std::uint8_t> bxpk(const std::vector<File>& files);
inline std::vector<std::uint8_t> bxpk(const Book& book) { return bxpk(files(book)); }
// BXCN: each sheet becomes an item with metadata (title, resolutions, canvas),
// a preview and one tile stream per level; each model an item with an SDA
// stream, a preview and metadata. Sheets must have one page.
std::vector<std::uint8_t> bxcn(const Book& book);

}  // namespace kit::book
