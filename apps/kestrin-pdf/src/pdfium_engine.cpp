#include "pdfium_engine.hpp"

#include <cmath>
#include <limits>

namespace kestrin_pdf {

namespace {

constexpr std::uint32_t kSignedPageLimit = 0x80000000u;
constexpr unsigned long kLabelBytesMin = 3;
constexpr unsigned long kLabelBytesMax = 4096;
// Document descriptions are read whole up to this size and cut when sent.
constexpr unsigned long kMetaBytesMax = 65536;
// Link corners are measured on a grid of 16 cells per point.
constexpr double kLinkGrid = 16.0;
constexpr double kLinkGridLimit = 16777216.0;
constexpr int kLinkExamineLimit = 0x4000;
constexpr int kFormatBgra = 4;
constexpr unsigned int kOpaqueWhite = 0xFFFFFFFFu;
// The largest bitmap the engine library itself would allocate.
constexpr std::size_t kTileBytesLimit = std::size_t{1} << 30;

class BitmapGuard {
 public:
  BitmapGuard(const PdfiumLibrary& lib, FPDF_BITMAP bitmap) : lib_(lib), bitmap_(bitmap) {}
  ~BitmapGuard() {
    if (bitmap_ != nullptr) lib_.FPDFBitmap_Destroy(bitmap_);
  }
  BitmapGuard(const BitmapGuard&) = delete;
  BitmapGuard& operator=(const BitmapGuard&) = delete;

 private:
  const PdfiumLibrary& lib_;
  FPDF_BITMAP bitmap_;
};

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string utf16_label(std::span<const std::uint8_t> bytes) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      chars.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      chars.push_back(0xFFFD);
    } else {
      chars.push_back(u);
    }
  }
  std::size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, chars[i]);
  return out;
}

PdfiumEngine::PdfiumEngine(std::shared_ptr<const PdfiumLibrary> library) : library_(std::move(library)) {}

PdfiumEngine::~PdfiumEngine() {
  close_document();
  library_.reset();
}

void PdfiumEngine::close_pages() {
  for (FPDF_PAGE page : pages_.take_all()) library_->FPDF_ClosePage(page);
}

void PdfiumEngine::close_document() {
  close_pages();
  if (document_ != nullptr) library_->FPDF_CloseDocument(document_);
  document_ = nullptr;
}

std::expected<std::uint32_t, Failure> PdfiumEngine::open(Bytes document) {
  // The library reads the old bytes until their document is closed, so a
  // document left open by an earlier open is closed before they are replaced.
  close_document();
  bytes_ = std::move(document);
  FPDF_DOCUMENT handle = library_->FPDF_LoadMemDocument64(bytes_.data(), bytes_.size(), nullptr);
  if (handle == nullptr) {
    switch (library_->FPDF_GetLastError()) {
      case FPDF_ERR_FILE:
      case FPDF_ERR_FORMAT: return std::unexpected(Failure::Malformed);
      case FPDF_ERR_PASSWORD: return std::unexpected(Failure::PasswordRequired);
      case FPDF_ERR_SECURITY: return std::unexpected(Failure::Unsupported);
      default: return std::unexpected(Failure::Internal);
    }
  }
  document_ = handle;
  int count = library_->FPDF_GetPageCount(document_);
  if (count < 0) {
    close_document();
    return std::unexpected(Failure::Malformed);
  }
  return static_cast<std::uint32_t>(count);
}

std::expected<FPDF_PAGE, Failure> PdfiumEngine::get_page(std::uint32_t index) {
  if (document_ == nullptr) return std::unexpected(Failure::Internal);
  if (auto open = pages_.lookup(index)) return *open;
  if (index >= kSignedPageLimit) return std::unexpected(Failure::InvalidRequest);
  FPDF_PAGE page = library_->FPDF_LoadPage(document_, static_cast<int>(index));
  if (page == nullptr) return std::unexpected(Failure::Malformed);
  if (auto evicted = pages_.insert(index, page)) library_->FPDF_ClosePage(*evicted);
  return page;
}

std::expected<PageInfo, Failure> PdfiumEngine::page(std::uint32_t index) {
  auto page = get_page(index);
  if (!page) return std::unexpected(page.error());
  float width = library_->FPDF_GetPageWidthF(*page);
  float height = library_->FPDF_GetPageHeightF(*page);
  int rotation = library_->FPDFPage_GetRotation(*page);
  if (rotation < 0 || rotation > 255) return std::unexpected(Failure::Malformed);
  return PageInfo{width, height, static_cast<std::uint8_t>(rotation), 1.0f};
}

std::expected<std::optional<std::string>, Failure> PdfiumEngine::label(std::uint32_t index) {
  if (document_ == nullptr) return std::unexpected(Failure::Internal);
  if (index >= kSignedPageLimit) return std::unexpected(Failure::InvalidRequest);
  int page = static_cast<int>(index);
  unsigned long size = library_->FPDF_GetPageLabel(document_, page, nullptr, 0);
  if (size < kLabelBytesMin || size > kLabelBytesMax) return std::optional<std::string>();
  std::vector<std::uint8_t> buffer(size, 0);
  if (library_->FPDF_GetPageLabel(document_, page, buffer.data(), size) != size) return std::optional<std::string>();
  std::string text = utf16_label(buffer);
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

std::expected<std::vector<PageLink>, Failure> PdfiumEngine::links(std::uint32_t index) {
  auto page = get_page(index);
  if (!page) return std::unexpected(page.error());
  const PdfiumLibrary& lib = *library_;
  double gw = std::round(static_cast<double>(lib.FPDF_GetPageWidthF(*page)) * kLinkGrid);
  double gh = std::round(static_cast<double>(lib.FPDF_GetPageHeightF(*page)) * kLinkGrid);
  for (double side : {gw, gh}) {
    if (!std::isfinite(side) || side < 1.0 || side > kLinkGridLimit) return std::unexpected(Failure::Malformed);
  }
  const int grid_w = static_cast<int>(gw), grid_h = static_cast<int>(gh);

  std::vector<PageLink> out;
  int position = 0;
  for (int examined = 0; examined < kLinkExamineLimit; ++examined) {
    FPDF_LINK link = nullptr;
    if (!lib.FPDFLink_Enumerate(*page, &position, &link)) break;
    FS_RECTF rect;
    if (!lib.FPDFLink_GetAnnotRect(link, &rect)) continue;

    std::optional<std::uint32_t> target;
    FPDF_DEST dest = lib.FPDFLink_GetDest(document_, link);
    if (dest == nullptr) {
      FPDF_ACTION action = lib.FPDFLink_GetAction(link);
      // Web, launch and other actions are not page links.
      if (action == nullptr || lib.FPDFAction_GetType(action) != PDFACTION_GOTO) continue;
      dest = lib.FPDFAction_GetDest(document_, action);
    }
    if (dest != nullptr) {
      int page_index = lib.FPDFDest_GetDestPageIndex(document_, dest);
      if (page_index >= 0) target = static_cast<std::uint32_t>(page_index);
    }

    int x0, y0, x1, y1;
    if (!lib.FPDF_PageToDevice(*page, 0, 0, grid_w, grid_h, 0, rect.left, rect.top, &x0, &y0)) continue;
    if (!lib.FPDF_PageToDevice(*page, 0, 0, grid_w, grid_h, 0, rect.right, rect.bottom, &x1, &y1)) continue;
    out.push_back(PageLink{static_cast<float>(x0 / kLinkGrid), static_cast<float>(y0 / kLinkGrid),
                           static_cast<float>(x1 / kLinkGrid), static_cast<float>(y1 / kLinkGrid), target});
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Failure> PdfiumEngine::render(std::uint32_t index, const Placement& p) {
  if (p.tile_width < 0 || p.tile_height < 0) return std::unexpected(Failure::ResourceLimit);
  const std::size_t bytes = static_cast<std::size_t>(p.tile_width) * 4 * static_cast<std::size_t>(p.tile_height);
  std::vector<std::uint8_t> pixels;
  try {
    // A tile over the limit is refused by the drawing below, after the page.
    if (bytes <= kTileBytesLimit) pixels.resize(bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Failure::ResourceLimit);
  }
  if (auto drawn = render_into(index, p, pixels); !drawn) return std::unexpected(drawn.error());
  return pixels;
}

std::expected<void, Failure> PdfiumEngine::render_into(std::uint32_t index, const Placement& p,
                                                      std::span<std::uint8_t> out) {
  if (p.tile_width < 0 || p.tile_height < 0) return std::unexpected(Failure::ResourceLimit);
  auto page = get_page(index);
  if (!page) return std::unexpected(page.error());
  const PdfiumLibrary& lib = *library_;
  // The page is drawn straight into the buffer that leaves as the reply.
  const std::size_t row = static_cast<std::size_t>(p.tile_width) * 4;
  const std::size_t bytes = row * static_cast<std::size_t>(p.tile_height);
  if (p.tile_width == 0 || p.tile_height == 0 || bytes > kTileBytesLimit) return std::unexpected(Failure::ResourceLimit);
  if (out.size() != bytes) return std::unexpected(Failure::Internal);
  FPDF_BITMAP bitmap =
      lib.FPDFBitmap_CreateEx(p.tile_width, p.tile_height, kFormatBgra, out.data(), static_cast<int>(row));
  if (bitmap == nullptr) return std::unexpected(Failure::ResourceLimit);
  BitmapGuard guard(lib, bitmap);
  lib.FPDFBitmap_FillRect(bitmap, 0, 0, p.tile_width, p.tile_height, kOpaqueWhite);
  const int status = lib.FPDF_RenderPageBitmap_Start(bitmap, *page, p.left, p.top, p.page_width, p.page_height, 0,
                                                     FPDF_ANNOT, nullptr);
  lib.FPDF_RenderPage_Close(*page);
  if (lib.FPDFBitmap_GetBuffer(bitmap) != out.data() || lib.FPDFBitmap_GetStride(bitmap) != static_cast<int>(row)) {
    return std::unexpected(Failure::Internal);
  }
  // A page whose content is lost or cut short is refused rather than shown as
  // whatever part of it could be drawn, which may well be a blank sheet.
  if (status != FPDF_RENDER_DONE) return std::unexpected(Failure::Malformed);
  return {};
}

std::string PdfiumEngine::meta_text(const char* tag) {
  unsigned long size = library_->FPDF_GetMetaText(document_, tag, nullptr, 0);
  if (size < kLabelBytesMin || size > kMetaBytesMax) return {};
  std::vector<std::uint8_t> buffer(size, 0);
  if (library_->FPDF_GetMetaText(document_, tag, buffer.data(), size) != size) return {};
  return utf16_label(buffer);
}

std::expected<vornet_pdf::protocol::DocumentInfo, Failure> PdfiumEngine::info() {
  if (document_ == nullptr) return std::unexpected(Failure::Internal);
  vornet_pdf::protocol::DocumentInfo out;
  out.repaired = !library_->FPDF_DocumentHasValidCrossReferenceTable(document_);
  out.title = meta_text("Title");
  out.author = meta_text("Author");
  return out;
}

}  // namespace kestrin_pdf
