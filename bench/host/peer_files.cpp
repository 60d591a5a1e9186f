/*
 * Gathers the PDF files for a comparison as pairs of a label and a path: samples found on disk, a
 * large drawing the caller may pass in, and two made on the spot. The dense one is built in steps
 * that depend on each other: pictures and a page of drawing operators are written to a folder,
 * then `mutool create` joins them. Its content comes from a generator with fixed seeds, so
 * repeated runs compare the same drawing. A file that can't be made comes back as an empty
 * optional, is reported on standard output and is left out of the list.
 */
#include "peer_files.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "kestrin_build_paths.hpp"
#include "kit/raster_sheet.hpp"

namespace host_bench {

namespace {

// The same numbers on every run, so every run draws the same sheet.
struct Numbers {
  // The whole state of the generator. Each call moves it on, so one more or one fewer call while
  // drawing changes everything drawn after it.
  std::uint32_t seed;
  // The unsigned arithmetic wraps at 32 bits by design. The low 8 bits are dropped because in a
  // generator of this kind they repeat after few steps, which leaves 0 to 16777215.
  std::uint32_t next() { return (seed = seed * 1664525u + 1013904223u) >> 8; }
  // In [0, 1).
  double unit() { return double(next() % 1000000) / 1000000.0; }
  // Both ends are included: in(4, 14) takes the remainder by 11 and gives 4 to 14. `high` must not
  // be below `low`.
  int in(int low, int high) { return low + int(next() % std::uint32_t(high - low + 1)); }
};

// A picture of smooth value noise with grain on top, as a photograph or a
// scan compresses: poorly. Written as a binary PNM (grey or RGB).
bool write_picture(const std::string& path, int width, int height, int channels, std::uint32_t seed) {
  // Draws one random value per corner of a 16-pixel grid, blends them across each cell and adds
  // grain to every pixel.
  Numbers n{seed};
  constexpr int kCell = 16;
  // One extra column for the division's remainder and one for the right-hand neighbour. At a width
  // of 1066, pixel 1065 lies in cell 66 and reads column 67, the last of 68.
  const int gw = width / kCell + 2, gh = height / kCell + 2;
  std::vector<double> grid(std::size_t(gw) * gh);
  for (double& v : grid) v = n.unit();
  std::vector<unsigned char> pixels(std::size_t(width) * height * channels);
  std::size_t at = 0;
  for (int y = 0; y < height; ++y) {
    const int iy = y / kCell;
    const double fy = double(y % kCell) / kCell;
    for (int x = 0; x < width; ++x) {
      const int ix = x / kCell;
      const double fx = double(x % kCell) / kCell;
      auto g = [&](int cx, int cy) { return grid[std::size_t(cy) * gw + cx]; };
      // Blends the cell's four corners by the pixel's place in it: along x on the lower and upper
      // grid rows, then between those two along y, so neighbouring cells meet without a seam.
      const double v = (g(ix, iy) * (1 - fx) + g(ix + 1, iy) * fx) * (1 - fy) +
                       (g(ix, iy + 1) * (1 - fx) + g(ix + 1, iy + 1) * fx) * fy;
      // At most 199 from the noise and 39 from the grain, so 238. The grain is drawn once per
      // pixel and shared by its channels.
      const int base = int(v * 200) + int(n.next() % 40);
      // Each further channel is 23 brighter; the third can reach 238 + 46 = 284, so without the
      // limit of 255 it would wrap round to dark.
      for (int c = 0; c < channels; ++c) pixels[at++] = static_cast<unsigned char>(std::min(255, base + c * 23));
    }
  }
  std::ofstream out(path, std::ios::binary);
  // The pixels must follow the single line break after 255 directly; any further byte would be
  // read as picture data.
  out << (channels == 3 ? "P6" : "P5") << '\n' << width << ' ' << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
  return bool(out);
}

// A circle of four Bézier quarters, as a path (not yet painted).
std::string circle(double cx, double cy, double r) {
  // The usual factor for approximating a quarter circle with one cubic curve: control points lie
  // this far along the tangents. A radius of 12 gives 6.6. The path starts at the right-hand
  // point, and the caller adds the painting operator.
  const double k = 0.5523 * r;
  return fmt::format(
      "{:.1f} {:.1f} m {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} c {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} c "
      "{:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} c {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} {:.1f} c",
      cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r, cx - k, cy + r, cx - r, cy + k, cx - r, cy, cx - r,
      cy - k, cx - k, cy - r, cx, cy - r, cx + k, cy - r, cx + r, cy - k, cx + r, cy);
}

// The sheet's content stream, with the resource lines `mutool create` reads.
void write_sheet(std::ofstream& o, Numbers& n) {
  // The names given here (F1, F2, Im0 to Im3) are the ones the operators below use, and the
  // picture files must match those `dense_drawing` writes. Colours, line widths and dashes stay in
  // force until changed, so the order of the sections matters.
  o << "%%MediaBox 0 0 3024 2160\n%%Font F1 Helvetica\n%%Font F2 Helvetica-Bold\n"
       "%%Image Im0 aerial.ppm\n%%Image Im1 scan.pgm\n%%Image Im2 logo.ppm\n%%Image Im3 photo.ppm\n";
  // Border and title block of notes.
  o << "0 0 0 RG 3 w 36 36 2952 2088 re S 1 w 48 48 2928 2064 re S\n2600 48 m 2600 2112 l S\n";
  // Sixty notes, 34 units apart, from y = 60 to 2066, which keeps them below the title.
  for (int i = 0; i < 60; ++i) {
    const int y = 60 + i * 34;
    o << fmt::format("2600 {} m 2976 {} l S\nBT /F1 9 Tf 2610 {} Td (SHEET NOTE {:02}: ALL WORK TO COMPLY WITH "
                     "CODE SECTION {}.{}) Tj ET\n",
                     y, y, y + 10, i, n.in(100, 999), n.in(1, 99));
  }
  o << "BT /F2 28 Tf 2620 2070 Td (A-101 FLOOR PLAN) Tj ET\n";
  // Column grid, dashed, with lettered bubbles.
  o << "0.5 w [12 4 2 4] 0 d\n";
  for (int i = 0; i < 25; ++i) o << fmt::format("{} 80 m {} 2060 l S\n", 100 + i * 100, 100 + i * 100);
  for (int j = 0; j < 19; ++j) o << fmt::format("80 {} m 2560 {} l S\n", 100 + j * 100, 100 + j * 100);
  // Back to solid lines; otherwise the bubbles and all later strokes would be dashed too.
  o << "[] 0 d\n";
  // Twenty-five bubbles, one per vertical grid line, lettered A to Y; more than 26 would run past
  // Z.
  for (int i = 0; i < 25; ++i)
    o << circle(100 + i * 100, 2075, 12) << " S\n"
      << fmt::format("BT /F2 10 Tf {} 2071 Td ({}) Tj ET\n", 96 + i * 100, char('A' + i));
  // Walls as filled bars.
  o << "0.15 0.15 0.15 rg\n";
  // Each cell draws only its bottom and left bars, 6 units thick; the neighbours above and to the
  // right supply the other two sides.
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 18; ++j) {
      const int x = 100 + i * 100, y = 100 + j * 100;
      o << fmt::format("{} {} 100 6 re {} {} 6 100 re f\n", x, y, x, y);
    }
  // Hatched rooms, each clipped to its room.
  o << "0.3 w 0.4 0.4 0.4 RG\n";
  for (int k = 0; k < 180; ++k) {
    // The corner lies just inside the two bars, 6 units in from the grid, which leaves 94 of the
    // cell's 100 units to hatch.
    const int x = 106 + n.in(0, 23) * 100, y = 106 + n.in(0, 17) * 100;
    const int step = 4 + 2 * n.in(0, 2);
    // The clip is set between q and Q, so it ends with this room; without the pair it would cut
    // off everything drawn later.
    o << fmt::format("q {} {} 94 94 re W n\n", x, y);
    // Slanted lines start up to 94 units left of the room so that its upper left half is filled as
    // well; the clip removes what sticks out.
    for (int d = -94; d < 94; d += step) o << fmt::format("{} {} m {} {} l\n", x + d, y, x + d + 94, y + 94);
    o << "S Q\n";
  }
  // Door swings.
  o << "0 0 0 RG 0.6 w\n";
  for (int k = 0; k < 900; ++k) {
    // The hinge stands 20 to 69 units into the cell and the swing reaches 30 further, so at most
    // 99 of 100: a door never crosses into the next cell.
    const int x = 120 + n.in(0, 23) * 100 + n.in(0, 49), y = 106 + n.in(0, 17) * 100;
    o << fmt::format("{} {} m {} {} l {} {} m {:.1f} {} {} {:.1f} {} {} c S\n", x, y, x, y + 30, x, y + 30,
                     x + 16.5, y + 30, x + 30, y + 16.5, x + 30, y);
  }
  // Fixtures and furniture: small boxes, circles and triangles.
  o << "0.2 0.2 0.7 RG 0.4 w\n";
  // Each round picks a box, a circle or a triangle at random, and each shape is stroked by itself,
  // so the page carries 8000 separate paint operations here.
  for (int k = 0; k < 8000; ++k) {
    const double x = 110 + n.unit() * 2380, y = 110 + n.unit() * 1780;
    switch (n.next() % 3) {
      case 0: o << fmt::format("{:.1f} {:.1f} {} {} re S\n", x, y, n.in(4, 14), n.in(4, 14)); break;
      case 1: o << circle(x, y, n.in(2, 6)) << " S\n"; break;
      default:
        o << fmt::format("{:.1f} {:.1f} m {:.1f} {:.1f} l {:.1f} {:.1f} l h S\n", x, y, x + n.in(-15, 15),
                         y + n.in(-15, 15), x + n.in(-15, 15), y + n.in(-15, 15));
    }
  }
  // Dimension strings with their figures.
  o << "0 0 0 RG 0.25 w 0 0 0 rg\n";
  for (int k = 0; k < 1500; ++k) {
    const double x = 100 + n.unit() * 2400, y = 100 + n.unit() * 1850, l = 20 + n.unit() * 120;
    o << fmt::format("{:.1f} {:.1f} m {:.1f} {:.1f} l {:.1f} {:.1f} m {:.1f} {:.1f} l {:.1f} {:.1f} m {:.1f} {:.1f} l S\n",
                     x, y, x + l, y, x, y - 3, x, y + 3, x + l, y - 3, x + l, y + 3)
      << fmt::format("BT /F1 5 Tf {:.1f} {:.1f} Td ({}'-{}\") Tj ET\n", x + l / 2 - 6, y + 2, n.in(1, 40), n.in(0, 11));
  }
  // Room tags.
  for (int k = 0; k < 400; ++k)
    o << fmt::format("BT /F2 7 Tf {:.1f} {:.1f} Td (ROOM {}) Tj /F1 5 Tf 0 -7 Td ({} SF) Tj ET\n",
                     120 + n.unit() * 2300, 120 + n.unit() * 1800, n.in(100, 499), n.in(50, 400));
  // The pictures.
  o << "q 700 0 0 466 1880 1560 cm /Im0 Do Q\nq 500 0 0 375 2080 120 cm /Im1 Do Q\n"
       "q 300 0 0 150 2640 1880 cm /Im2 Do Q\nq 420 0 0 280 140 1700 cm /Im3 Do Q\n";
}

}  // namespace

// `scratch` should be an absolute path: the command below changes into the folder before it names
// the PDF. The pictures and the page's text stay in that folder afterwards.
std::optional<std::string> dense_drawing(const std::string& scratch) {
  const std::string folder = scratch + "/dense", pdf = scratch + "/dense-drawing.pdf";
  if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) return std::nullopt;
  // The seeds differ, so no two pictures share their noise. The first failure skips the rest.
  const bool pictures = write_picture(folder + "/aerial.ppm", 1600, 1066, 3, 1) &&
                        write_picture(folder + "/scan.pgm", 1200, 900, 1, 2) &&
                        write_picture(folder + "/logo.ppm", 600, 300, 3, 3) &&
                        write_picture(folder + "/photo.ppm", 1200, 800, 3, 4);
  if (!pictures) return std::nullopt;
  {
    // The inner block closes the page before `mutool` runs; text still held in the stream's buffer
    // would be missing from the PDF.
    std::ofstream page(folder + "/page.txt");
    Numbers n{7};
    write_sheet(page, n);
    if (!page) return std::nullopt;
  }
  // The images are named relative to the page's folder.
  const std::string made = "cd '" + folder + "' && mutool create -o '" + pdf + "' page.txt >/dev/null 2>&1";
  // A missing `mutool` and a failed one both give a non-zero status. Its own messages are
  // discarded, so the caller does the reporting.
  if (std::system(made.c_str()) != 0) return std::nullopt;
  return pdf;
}

// The kit builds the whole PDF in memory and this only stores it, so unlike the dense drawing it
// needs no outside tool.
std::optional<std::string> raster_sheet(const std::string& scratch) {
  const std::string pdf = scratch + "/raster-sheet.pdf";
  const std::vector<std::uint8_t> bytes = kit::pdf::raster_sheet();
  std::ofstream out(pdf, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) return std::nullopt;
  return pdf;
}

std::vector<std::pair<std::string, std::string>> sample_pdfs() {
  const std::filesystem::path folder = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "pdf";
  // Finds a sample by the start of its name, so a file with more after that start is still found.
  // A folder that can't be opened counts as holding no match.
  const auto named = [&folder](const std::string& start) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(start) && entry.path().extension() == ".pdf") found.push_back(entry.path().string());
    }
    // Folders are listed in no fixed order; sorting makes the choice among several matches the
    // same each time.
    std::sort(found.begin(), found.end());
    // A missing sample keeps its row: the viewer then reports the file it could not open.
    return found.empty() ? (folder / (start + ".pdf")).string() : found.front();
  };
  return {{"wren manual", named("wren-assembly-manual")}, {"shared-mime-info set", named("shared-mime-info")}};
}

std::vector<std::pair<std::string, std::string>> peer_files(const std::string& scratch,
                                                            const std::optional<std::string>& large) {
  // The order here is the order of the rows: samples, the large drawing, the dense one, the raster
  // sheet.
  std::vector<std::pair<std::string, std::string>> files = sample_pdfs();
  if (large) files.emplace_back("large one-page drawing", *large);
  else std::printf("peer: mutool create could not make the large drawing\n");
  // A made file joins the list with its size said; one that could not be made is said so.
  const auto made = [&files](const char* name, const char* what, const std::optional<std::string>& path,
                             const char* failure) {
    if (!path) {
      std::printf("peer: %s\n", failure);
      return;
    }
    std::error_code ec;
    std::printf("peer: the %s is %.1f MB\n", what, double(std::filesystem::file_size(*path, ec)) / 1e6);
    files.emplace_back(name, *path);
  };
  // The drawing is made while this call's arguments are evaluated, so the file already exists when
  // its size is asked for.
  made("dense one-page drawing", "dense drawing", dense_drawing(scratch),
       "mutool create could not make the dense drawing");
  made("one-page raster permit sheet", "raster sheet", raster_sheet(scratch), "the raster sheet could not be written");
  return files;
}

// True when any comma-separated word occurs somewhere in `name`, with case respected. Empty words
// are skipped, so an empty list matches nothing.
bool named_in(const std::string& name, const std::string& words) {
  std::size_t from = 0;
  // With "dense,wren" the first word ends at 5 and the second at the text's end, 10; `from` then
  // becomes 11 and the loop stops. Without the limit to the text's size, a last word with no comma
  // after it would never end the loop properly.
  while (from <= words.size()) {
    const std::size_t comma = std::min(words.find(',', from), words.size());
    const std::string word = words.substr(from, comma - from);
    if (!word.empty() && name.find(word) != std::string::npos) return true;
    from = comma + 1;
  }
  return false;
}

}  // namespace host_bench
