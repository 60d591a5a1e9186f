#pragma once
// What poppler-utils and qpdf say about a PDF file, for comparison with what the
// helper reports: page count, sizes and rotation (pdfinfo), page label ranges and
// link annotations (qpdf's JSON), named destinations (pdfinfo -dests) and
// rasters (pdftoppm).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin_pdf::oracle {

bool tools_present();

struct PageFacts {
  double width = 0, height = 0;  // as drawn: after the rotation
  int rotation = 0;              // quarter turns
};
std::vector<PageFacts> pdfinfo_pages(const std::filesystem::path& file);
// A field of the document's description as pdfinfo prints it ("Title",
// "Author"), white space trimmed; empty when pdfinfo shows none.
std::string pdfinfo_field(const std::filesystem::path& file, const std::string& name);

// One label per page; nullopt where no range covers the page, or where the
// range uses a numbering style this oracle does not compute.
std::vector<std::optional<std::string>> qpdf_labels(const std::filesystem::path& file, std::size_t pages,
                                                    std::vector<bool>& known);

struct Link {
  double x0, y0, x1, y1;  // points from the top-left corner, y downward
  std::optional<std::uint32_t> target;
};
// Page links per page (web and other actions left out).
std::vector<std::vector<Link>> qpdf_links(const std::filesystem::path& file, const std::vector<PageFacts>& pages);

struct Raster {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};
// pdftoppm's raster of a region of one page (0-based) at `dpi`.
std::optional<Raster> pdftoppm_region(const std::filesystem::path& file, int page, int dpi, int x, int y, int w, int h,
                                      const std::filesystem::path& scratch);

}  // namespace kestrin_pdf::oracle
