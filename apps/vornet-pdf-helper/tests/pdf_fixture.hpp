#pragma once
// Writes small PDF files from the format's rules: numbered objects, a classic
// cross-reference table and a trailer naming the catalog.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kestrin_pdf::testing {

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

// A document of `count` pages of width x height points, each filled black
// (the fill covers the whole page), with optional extra entries per page and in
// the catalog. Page i's extra entries come from `page_extra(i, page_numbers)`.
template <typename PageExtra>
std::vector<std::uint8_t> black_pages(int count, double width, double height, PageExtra page_extra,
                                      const std::string& catalog_extra = "") {
  PdfBuilder pdf;
  int catalog = pdf.reserve();
  int pages = pdf.reserve();
  char fill[96];
  std::snprintf(fill, sizeof fill, "0 0 0 rg 0 0 %.3f %.3f re f", width, height);
  int content = pdf.add_stream(fill);
  std::vector<int> page_numbers;
  for (int i = 0; i < count; ++i) page_numbers.push_back(pdf.reserve());
  std::string kids;
  for (int i = 0; i < count; ++i) {
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", width, height);
    pdf.set(page_numbers[static_cast<std::size_t>(i)],
            "<< /Type /Page /Parent " + ref(pages) + " /MediaBox " + box + " /Contents " + ref(content) + " " +
                page_extra(i, page_numbers) + " >>");
    kids += ref(page_numbers[static_cast<std::size_t>(i)]) + " ";
  }
  pdf.set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " " + catalog_extra + " >>");
  return pdf.finish(catalog);
}

inline std::vector<std::uint8_t> black_pages(int count, double width, double height,
                                             const std::string& catalog_extra = "") {
  return black_pages(count, width, height, [](int, const std::vector<int>&) { return std::string(); }, catalog_extra);
}

}  // namespace kestrin_pdf::testing
