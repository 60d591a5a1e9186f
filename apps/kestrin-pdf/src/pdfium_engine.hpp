#pragma once
// The serve loop's engine over the PDF engine library: it maps the library's
// results to page information, links, pixels and failures, and keeps the two
// most recently used pages open. Every bound of the conversation is the serve
// loop's; this checks only what the library itself could get wrong.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "open_pages.hpp"
#include "pdfium_library.hpp"
#include "vornet-pdf/serve.hpp"

namespace kestrin_pdf {

using vornet_pdf::Bytes;
using vornet_pdf::protocol::Failure;
using vornet_pdf::protocol::PageInfo;
using vornet_pdf::protocol::PageLink;
using vornet_pdf::serve::Placement;

class PdfiumEngine final : public vornet_pdf::serve::Engine {
 public:
  explicit PdfiumEngine(std::shared_ptr<const PdfiumLibrary> library);
  // Closes the open pages and the document, releases the library and only then
  // frees the document's bytes, which the library reads until it is closed.
  ~PdfiumEngine() override;

  std::expected<std::uint32_t, Failure> open(Bytes document) override;
  std::expected<PageInfo, Failure> page(std::uint32_t index) override;
  std::expected<std::optional<std::string>, Failure> label(std::uint32_t index) override;
  std::expected<std::vector<std::uint8_t>, Failure> render(std::uint32_t index, const Placement& placement) override;
  std::expected<void, Failure> render_into(std::uint32_t index, const Placement& placement,
                                           std::span<std::uint8_t> out) override;
  std::expected<std::vector<PageLink>, Failure> links(std::uint32_t index) override;
  std::expected<vornet_pdf::protocol::DocumentInfo, Failure> info() override;

  // Closes the pages kept open: what the library holds for them (their
  // drawings, the images decoded to draw them) goes with them, and the next
  // request opens its page again.
  void close_pages();

 private:
  // One entry of the document information dictionary; empty when absent.
  std::string meta_text(const char* tag);
  std::expected<FPDF_PAGE, Failure> get_page(std::uint32_t index);
  void close_document();

  // Declared first so it is destroyed last.
  Bytes bytes_;
  std::shared_ptr<const PdfiumLibrary> library_;
  FPDF_DOCUMENT document_ = nullptr;
  open_pages::OpenPages pages_;
};

// A label from the library's UTF-16LE bytes: up to the first zero unit (an odd
// last byte ignored), unpaired surrogates replaced by U+FFFD, white space trimmed
// at both ends. Empty means no label.
std::string utf16_label(std::span<const std::uint8_t> bytes);

}  // namespace kestrin_pdf
