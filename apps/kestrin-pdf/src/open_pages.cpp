#include "open_pages.hpp"

namespace kestrin_pdf::open_pages {

std::optional<FPDF_PAGE> OpenPages::lookup(std::uint32_t index) {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].first == index) {
      auto entry = pages_[i];
      pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
      pages_.push_back(entry);
      return entry.second;
    }
  }
  return std::nullopt;
}

std::optional<FPDF_PAGE> OpenPages::insert(std::uint32_t index, FPDF_PAGE handle) {
  pages_.emplace_back(index, handle);
  if (pages_.size() <= kCapacity) return std::nullopt;
  FPDF_PAGE evicted = pages_.front().second;
  pages_.erase(pages_.begin());
  return evicted;
}

std::vector<FPDF_PAGE> OpenPages::take_all() {
  std::vector<FPDF_PAGE> out;
  for (auto& [index, handle] : pages_) out.push_back(handle);
  pages_.clear();
  return out;
}

}  // namespace kestrin_pdf::open_pages
