#pragma once
// The two most recently used page handles, kept open between requests so that
// the many tiles of one page do not reload it each time.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "pdfium/api.h"

namespace kestrin_pdf::open_pages {

class OpenPages {
 public:
  static constexpr std::size_t kCapacity = 2;

  // The page's handle, now the most recently used; nothing when it is not open.
  std::optional<FPDF_PAGE> lookup(std::uint32_t index);
  // Adds a page as the most recently used; returns the handle that fell out,
  // which the caller closes.
  std::optional<FPDF_PAGE> insert(std::uint32_t index, FPDF_PAGE handle);
  // Empties the list, least recently used first.
  std::vector<FPDF_PAGE> take_all();

 private:
  std::vector<std::pair<std::uint32_t, FPDF_PAGE>> pages_;  // least recently used first
};

}  // namespace kestrin_pdf::open_pages
