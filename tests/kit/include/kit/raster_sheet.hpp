#pragma once
// A one-page sheet made of raster strips, as a scanned permit set is stored:
// a grid of large Flate-compressed RGB images (grainy paper with drawn lines
// and lettering, which compresses only a few times, as a scan does) and a few
// small JPEG pictures in the title block, on a page of vector borders.
#include <cstdint>
#include <string>
#include <vector>

namespace kit::pdf {

struct RasterSheetShape {
  int columns = 5;
  int rows = 4;
  int strip_width = 969;   // pixels of each strip
  int strip_height = 1000;
  int jpegs = 3;           // small pictures of 320 x 240 pixels
  std::uint32_t seed = 11;
};

// `raw` as the data of a /FlateDecode stream.
std::string flate_encoded(const std::vector<std::uint8_t>& raw);

// The sheet's PDF. The strips lie edge to edge at 150 pixels an inch below a
// title band that holds the pictures; the page is as large as they need.
std::vector<std::uint8_t> raster_sheet(const RasterSheetShape& shape = {});

}  // namespace kit::pdf
