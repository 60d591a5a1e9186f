#pragma once
// Small PDF documents for the engine and helper tests.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/pdf_builder.hpp"

namespace kestrin_pdf::testing {

using kit::pdf::PdfBuilder;
using kit::pdf::ref;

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
