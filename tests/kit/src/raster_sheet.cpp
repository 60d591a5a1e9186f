/*
 * Produces a one-page PDF that looks like a scanned plan: a grid of Flate-compressed image strips
 * under a band of JPEG pictures. raster_sheet draws the pixels for each image, adds it as an
 * object, and collects two strings on the way, the resource names and the drawing operators, which
 * become the page at the end. A single generator seeded from the shape is passed by reference
 * through the pixel functions, so adding or moving a draw changes the images that come after it.
 */
#include "kit/raster_sheet.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <zlib.h>

#include "kit/drawn_sheet.hpp"
#include "kit/jpeg_writer.hpp"
#include "kit/pdf_builder.hpp"

namespace kit::pdf {

namespace {

// The state wraps modulo 2^32 and next() returns its upper 24 bits. in() spends one draw and steps
// through the range in 1/100000 parts without reaching high: a remainder of 50000 between 10 and
// 60 gives 35.
struct SheetNumbers {
  std::uint32_t seed;
  std::uint32_t next() { return (seed = seed * 1664525u + 1013904223u) >> 8; }
  double in(double low, double high) { return low + (high - low) * double(next() % 100000) / 100000.0; }
};

// One strip: paper with lines of a plan, room names and dimension figures,
// then grain over every pixel as a scanner leaves it.
std::vector<std::uint8_t> strip_pixels(int width, int height, SheetNumbers& n) {
  drawn::Raster r(std::uint32_t(width), std::uint32_t(height), {238, 236, 230});
  const drawn::Rgb ink{40, 40, 48}, blue{50, 60, 140};
  for (int k = 0; k < 60; ++k) {
    const double x = n.in(0, width), y = n.in(0, height), l = n.in(40, 400);
    if (k % 2 == 0) r.line(x, y, x + l, y, n.in(1, 4), ink);
    else r.line(x, y, x, y + l, n.in(1, 4), ink);
  }
  for (int k = 0; k < 30; ++k) r.arc(n.in(0, width), n.in(0, height), n.in(10, 60), 0, 90, 1.5, ink);
  for (int k = 0; k < 40; ++k) {
    // The ranges keep a label's start 120 pixels from the right edge and 20 from the bottom,
    // leaving room for its text.
    r.text(n.in(0, width - 120), n.in(0, height - 20), fmt::format("ROOM {}", int(n.in(100, 499))), n.in(9, 16),
           k % 3 == 0 ? blue : ink);
  }
  std::vector<std::uint8_t> pixels = r.rgb();
  // Grain of -4 to +4 is drawn per channel, so flat paper stops being a run of equal bytes that
  // would compress to almost nothing. The clamp comes before the narrowing, which would otherwise
  // wrap.
  for (std::uint8_t& p : pixels) {
    const int grain = int(n.next() % 9) - 4;
    p = static_cast<std::uint8_t>(std::clamp(int(p) + grain, 0, 255));
  }
  return pixels;
}

// A small picture: smooth colour bands with grain, a photograph's texture.
std::vector<std::uint8_t> picture_pixels(int width, int height, SheetNumbers& n) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 3);
  std::size_t at = 0;
  // The bands stay below 200 and the grain below 40, so the sum is at most 238 and fits a byte. At
  // x 100, y 40, channel 1: (200 + 80) / 4 = 70, plus 0 to 39.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[at++] = static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c)) / 4 % 200 + int(n.next() % 40));
  return pixels;
}

}  // namespace

// compressBound gives the worst-case size, compress2 replaces it with the size used, and the
// resize drops the rest. A zlib error yields an empty string.
std::string flate_encoded(const std::vector<std::uint8_t>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return {};
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> raster_sheet(const RasterSheetShape& shape) {
  SheetNumbers n{shape.seed};
  PdfBuilder pdf;
  // Both numbers are reserved up front because the page must name its parent before the page list,
  // which names the page, can be written. The bodies are set at the end.
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  // 150 pixels an inch: 0.48 points a pixel.
  constexpr double kPoints = 72.0 / 150.0;
  const double sw = shape.strip_width * kPoints, sh = shape.strip_height * kPoints;
  const double margin = 36, band = 140;
  const double page_w = 2 * margin + shape.columns * sw, page_h = 2 * margin + band + shape.rows * sh;
  std::string xobjects, content = fmt::format("0 0 0 RG 2 w {:.2f} {:.2f} {:.2f} {:.2f} re S\n", margin / 2,
                                              margin / 2, page_w - margin, page_h - margin);
  for (int row = 0; row < shape.rows; ++row) {
    for (int col = 0; col < shape.columns; ++col) {
      const std::string data = flate_encoded(strip_pixels(shape.strip_width, shape.strip_height, n));
      const int image = pdf.add_stream(data, fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                                         "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                                                         shape.strip_width, shape.strip_height));
      const std::string name = fmt::format("S{}", row * shape.columns + col);
      xobjects += fmt::format("/{} {} ", name, ref(image));
      // PDF y grows upwards and an image is placed by its lower left corner, hence row + 1: row 0
      // hangs directly below the picture band. The matrix stretches the unit square to one strip.
      content += fmt::format("q {:.2f} 0 0 {:.2f} {:.2f} {:.2f} cm /{} Do Q\n", sw, sh, margin + col * sw,
                             page_h - margin - band - (row + 1) * sh, name);
    }
  }
  for (int k = 0; k < shape.jpegs; ++k) {
    constexpr int kW = 320, kH = 240;
    const std::vector<std::uint8_t> jpeg = jpeg_of(picture_pixels(kW, kH, n), kW, kH, 85);
    const int image = pdf.add_stream(std::string(jpeg.begin(), jpeg.end()),
                                     fmt::format("/Type /XObject /Subtype /Image /Width {} /Height {} "
                                                 "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
                                                 kW, kH));
    xobjects += fmt::format("/P{} {} ", k, ref(image));
    // A picture is 120 points high with its base 130 below the margin, so it sits in the 140-point
    // band with 10 points free above and below. Steps of 180 leave 20 between pictures.
    content += fmt::format("q 160 0 0 120 {:.2f} {:.2f} cm /P{} Do Q\n", margin + k * 180, page_h - margin - 130, k);
  }
  const int stream = pdf.add_stream(content);
  const int page = pdf.add(fmt::format("<< /Type /Page /Parent {} /MediaBox [0 0 {:.2f} {:.2f}] /Resources << "
                                       "/XObject << {}>> >> /Contents {} >>",
                                       ref(pages), page_w, page_h, xobjects, ref(stream)));
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return pdf.finish(catalog);
}

}  // namespace kit::pdf
