#pragma once
// Writes small PDF files from the format's rules: numbered objects, a classic
// cross-reference table and a trailer naming the catalog.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kit::pdf {

class PdfBuilder {
 public:
  // Reserves an object number whose body is set later.
  int reserve() {
    bodies_.emplace_back();
    return static_cast<int>(bodies_.size());
  }
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  void set(int number, std::string body) { bodies_.at(static_cast<std::size_t>(number - 1)) = std::move(body); }
  // A stream object with its /Length.
  int add_stream(const std::string& data, const std::string& dict_entries = "") {
    return add("<< /Length " + std::to_string(data.size()) + " " + dict_entries + " >>\nstream\n" + data +
               "\nendstream");
  }

  // `trailer_extra` goes into the trailer after /Root (an /Info entry, say).
  std::vector<std::uint8_t> finish(int root, const std::string& trailer_extra = "") const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R " + trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return {out.begin(), out.end()};
  }

 private:
  std::vector<std::string> bodies_;
};

inline std::string ref(int number) { return std::to_string(number) + " 0 R"; }

// `count` pages, each one uncompressed image of pseudo-random colours, `side` x
// `side` pixels on as many points: a document of about count x side^2 x 3
// bytes (a scanned drawing set's size) in which a byte lost or moved anywhere
// changes a pixel.
inline std::vector<std::uint8_t> noise_pages(int count, int side, std::uint32_t seed = 7) {
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  const std::string size = std::to_string(side);
  const int content = pdf.add_stream("q " + size + " 0 0 " + size + " 0 0 cm /Im Do Q");
  std::string kids;
  for (int i = 0; i < count; ++i) {
    std::string pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 3, '\0');
    for (char& c : pixels) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    const int image = pdf.add_stream(pixels, "/Type /XObject /Subtype /Image /Width " + size + " /Height " + size +
                                                 " /ColorSpace /DeviceRGB /BitsPerComponent 8");
    const int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 " + size + " " + size +
                             "] /Resources << /XObject << /Im " + ref(image) + " >> >> /Contents " + ref(content) +
                             " >>");
    kids += ref(page) + " ";
  }
  pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return pdf.finish(catalog);
}

// One page whose crop box, of fractional size, lies in the lower left of a
// larger media box, as a page stapled into a set keeps its sheet's box:
// three rules 10, 20 and 30 pt above the crop box's bottom edge, a bar down
// its left side and a square at its top right, all dark blue; above the crop
// box, in the media box only, a red band no viewer shows.
inline constexpr double kCroppedWidth = 612.75, kCroppedHeight = 396.3;
inline std::vector<std::uint8_t> cropped_page() {
  PdfBuilder pdf;
  const int catalog = pdf.reserve(), pages = pdf.reserve();
  const int content = pdf.add_stream(
      "0.1 0.2 0.5 RG 0.1 0.2 0.5 rg 1.5 w\n"
      "20 10 m 590 10 l S 20 20 m 590 20 l S 20 30 m 590 30 l S\n"
      "8.5 40 4 340 re f 560.25 350.5 40 40 re f\n"
      "1 0 0 rg 0 420 900 60 re f\n");
  const int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 900 700] /CropBox [0 0 612.75 396.3]"
                           " /Contents " + ref(content) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return pdf.finish(catalog);
}

}  // namespace kit::pdf
