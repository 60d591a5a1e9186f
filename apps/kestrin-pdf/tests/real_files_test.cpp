// Real PDF files through the viewer's reader and the real helper, compared with
// what poppler-utils and qpdf report about the same files.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "oracle.hpp"
#include "pdf_fixture.hpp"
#include "vornet-pdf/reader.hpp"
#include "kestrin_build_paths.hpp"

namespace kestrin_pdf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vornet_pdf::protocol::Failure;
using vornet_pdf::reader::Error;
using vornet_pdf::reader::ErrorKind;
using vornet_pdf::reader::Reader;

vornet_pdf::helper::Launch real_helper() {
  return vornet_pdf::helper::HelperCommand{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}};
}

vornet_pdf::helper::Document bytes_of(std::vector<unsigned char> bytes) {
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

std::expected<Reader, Error> open_file(const fs::path& file, vornet_pdf::reader::Options options = {2, 30s, 20s}) {
  return Reader::open(real_helper(), bytes_of(kit::read_file(file)), options);
}

std::vector<fs::path> sample_pdfs() {
  std::vector<fs::path> out;
  std::optional<fs::path> dir = kit::samples_dir();
  std::error_code ec;
  if (!dir && fs::is_directory(KESTRIN_SAMPLES_DIR, ec)) dir = fs::path(KESTRIN_SAMPLES_DIR);
  if (dir && fs::is_directory(*dir / "pdf", ec)) {
    for (const auto& entry : fs::directory_iterator(*dir / "pdf")) {
      if (entry.path().extension() == ".pdf") out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!oracle::tools_present()) GTEST_SKIP() << "pdfinfo, pdftoppm or qpdf missing";
    samples_ = sample_pdfs();
    if (samples_.empty()) GTEST_SKIP() << "no sample PDF files (KESTRIN_SAMPLES_DIR)";
  }
  std::vector<fs::path> samples_;
  kit::IsolatedHome home_;
};

TEST_F(RealFiles, PagesLabelsAndLinksMatchTheOracles) {
  for (const fs::path& file : samples_) {
    SCOPED_TRACE(file.filename().string());
    auto reader = open_file(file);
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    auto facts = oracle::pdfinfo_pages(file);
    ASSERT_EQ(reader->page_count(), facts.size());

    for (std::uint32_t p = 0; p < facts.size(); ++p) {
      auto info = reader->page(p);
      ASSERT_TRUE(info.has_value()) << info.error().text();
      EXPECT_NEAR(info->width, facts[p].width, 0.01) << "page " << p;
      EXPECT_NEAR(info->height, facts[p].height, 0.01) << "page " << p;
      EXPECT_EQ(info->rotation, facts[p].rotation) << "page " << p;
      EXPECT_EQ(info->user_unit, 1.0f);
    }

    std::vector<bool> known;
    auto expected_labels = oracle::qpdf_labels(file, facts.size(), known);
    auto labels = reader->labels();
    ASSERT_TRUE(labels.has_value()) << labels.error().text();
    for (std::size_t p = 0; p < facts.size(); ++p) {
      if (known[p]) {
        EXPECT_EQ((*labels)[p], expected_labels[p].value_or("")) << "page " << p;
      }
    }

    auto expected_links = oracle::qpdf_links(file, facts);
    std::size_t total = 0;
    for (std::uint32_t p = 0; p < facts.size(); ++p) {
      auto links = reader->links(p);
      ASSERT_TRUE(links.has_value()) << links.error().text();
      ASSERT_EQ(links->size(), expected_links[p].size()) << "page " << p;
      for (std::size_t i = 0; i < links->size(); ++i) {
        const auto& got = (*links)[i];
        const auto& want = expected_links[p][i];
        // Corners are measured on a grid of sixteenths of a point.
        EXPECT_NEAR(got.x0, want.x0, 0.07);
        EXPECT_NEAR(got.y0, want.y0, 0.07);
        EXPECT_NEAR(got.x1, want.x1, 0.07);
        EXPECT_NEAR(got.y1, want.y1, 0.07);
        EXPECT_EQ(got.target, want.target) << "page " << p << " link " << i;
      }
      total += links->size();
    }
    RecordProperty(file.filename().string() + "-links", static_cast<int>(total));
  }
}

// Agreement with another rasteriser. Anti-aliased edges and glyph shapes differ
// a little pixel by pixel, so the comparison is made on 4 x 4 blocks: nearly all
// blocks must agree closely, which a shift of two pixels or a wrong scale, colour
// or placement does not.
void expect_close_to(const vornet_pdf::reader::Tile& tile, const oracle::Raster& raster) {
  ASSERT_EQ(static_cast<int>(tile.width), raster.width);
  ASSERT_EQ(static_cast<int>(tile.height), raster.height);
  const std::size_t w = tile.width, h = tile.height;
  double pixel_total = 0;
  for (std::size_t i = 0; i < w * h; ++i) {
    ASSERT_EQ(tile.pixels[i * 4 + 3], 255);
    for (std::size_t c = 0; c < 3; ++c) {
      pixel_total += std::abs(int(tile.pixels[i * 4 + (2 - c)]) - int(raster.rgb[i * 3 + c]));  // ours are BGRA
    }
  }
  EXPECT_LT(pixel_total / static_cast<double>(w * h * 3), 8.0);

  constexpr std::size_t kBlock = 4;
  std::size_t blocks = 0, far = 0;
  double block_total = 0;
  for (std::size_t by = 0; by + kBlock <= h; by += kBlock) {
    for (std::size_t bx = 0; bx + kBlock <= w; bx += kBlock) {
      double difference = 0;
      for (std::size_t y = by; y < by + kBlock; ++y) {
        for (std::size_t x = bx; x < bx + kBlock; ++x) {
          for (std::size_t c = 0; c < 3; ++c) {
            difference += int(tile.pixels[(y * w + x) * 4 + (2 - c)]) - int(raster.rgb[(y * w + x) * 3 + c]);
          }
        }
      }
      difference = std::abs(difference) / (kBlock * kBlock * 3);
      block_total += difference;
      far += difference > 32 ? 1 : 0;
      ++blocks;
    }
  }
  EXPECT_LT(static_cast<double>(far) / static_cast<double>(blocks), 0.02) << far << " of " << blocks << " blocks";
  EXPECT_LT(block_total / static_cast<double>(blocks), 3.0);
}

TEST_F(RealFiles, RenderedTilesMatchPdftoppm) {
  kit::TempDir scratch;
  for (const fs::path& file : samples_) {
    SCOPED_TRACE(file.filename().string());
    auto reader = open_file(file);
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    // 144 dpi is 2 pixels per point; one tile near the top left, one further in.
    const std::uint32_t last = reader->page_count() - 1;
    const struct {
      std::uint32_t page, x, y, w, h;
    } tiles[] = {{0, 64, 96, 256, 256}, {last, 300, 700, 384, 200}};
    for (const auto& t : tiles) {
      auto tile = reader->render(t.page, t.x, t.y, t.w, t.h, {}, 2.0);
      ASSERT_TRUE(tile.has_value()) << tile.error().text();
      auto raster = oracle::pdftoppm_region(file, static_cast<int>(t.page), 144, static_cast<int>(t.x),
                                            static_cast<int>(t.y), static_cast<int>(t.w), static_cast<int>(t.h),
                                            scratch.path());
      ASSERT_TRUE(raster.has_value());
      expect_close_to(*tile, *raster);
    }
  }
}

TEST_F(RealFiles, RotatedPagesAreDrawnAsTheyAreShown) {
  kit::TempDir scratch;
  // A black block in the lower-left corner of a landscape page turned a quarter.
  const std::string block = "0 0 0 rg 0 0 50 30 re f";
  testing::PdfBuilder pdf;
  int catalog = pdf.reserve(), pages = pdf.reserve(), content = pdf.add_stream(block);
  int page = pdf.add("<< /Type /Page /Parent " + testing::ref(pages) + " /MediaBox [0 0 200 100] /Rotate 90 /Contents " +
                     testing::ref(content) + " >>");
  pdf.set(pages, "<< /Type /Pages /Kids [" + testing::ref(page) + "] /Count 1 >>");
  pdf.set(catalog, "<< /Type /Catalog /Pages " + testing::ref(pages) + " >>");
  auto bytes = pdf.finish(catalog);
  fs::path file = scratch / "rotated.pdf";
  ASSERT_TRUE(kit::write_file(file, bytes));
  auto reader = Reader::open(real_helper(), bytes_of(bytes), {2, 30s, 20s});
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  auto tile = reader->render(0, 0, 0, 100, 200, {}, 1.0);
  ASSERT_TRUE(tile.has_value());
  auto raster = oracle::pdftoppm_region(file, 0, 72, 0, 0, 100, 200, scratch.path());
  ASSERT_TRUE(raster.has_value());
  expect_close_to(*tile, *raster);
}

TEST_F(RealFiles, EncryptedFilesNeedTheirPassword) {
  kit::TempDir scratch;
  const fs::path& sample = samples_.front();
  const fs::path locked = scratch / "locked.pdf", owner_only = scratch / "owner-only.pdf";
  ASSERT_EQ(kit::run_process({"/usr/bin/qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--",
                              sample.string(), locked.string()})
                .exit_code,
            0);
  ASSERT_EQ(kit::run_process({"/usr/bin/qpdf", "--encrypt", "", "owner-secret", "256", "--", sample.string(),
                              owner_only.string()})
                .exit_code,
            0);
  auto reader = open_file(locked);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error(), Error::answered(Failure::PasswordRequired));
  EXPECT_EQ(reader.error().text(), "the PDF needs a password to open the document");

  // Without a user password the document opens like the original.
  auto open = open_file(owner_only);
  ASSERT_TRUE(open.has_value()) << open.error().text();
  EXPECT_EQ(open->page_count(), oracle::pdfinfo_pages(sample).size());
  EXPECT_TRUE(open->render(0, 0, 0, 64, 64, {}, 1.0).has_value());
}

TEST_F(RealFiles, FilesThatAreNoPdfAreMalformed) {
  kit::TempDir scratch;
  auto original = kit::read_file(samples_.front());
  const std::string text = "Minutes of the site meeting, 3 March.\nNothing to draw here.\n";
  std::vector<unsigned char> header_only(original.begin(), original.begin() + 16);
  for (const auto& bytes : {std::vector<unsigned char>(text.begin(), text.end()), header_only}) {
    auto reader = Reader::open(real_helper(), bytes_of(bytes), {2, 30s, 20s});
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error(), Error::answered(Failure::Malformed));
  }
}

// Every answer of a damaged document is a value or one of the reader's errors
// within the deadlines: the helper may fail, the viewer never does.
void exercise(const std::vector<unsigned char>& bytes) {
  auto start = std::chrono::steady_clock::now();
  auto reader = Reader::open(real_helper(), bytes_of(bytes), {2, 10s, 5s});
  if (!reader) {
    // The helper judged the bytes and said why, as damaged or beyond a limit.
    const Error& e = reader.error();
    EXPECT_TRUE(e == Error::answered(Failure::Malformed) || e == Error::answered(Failure::ResourceLimit)) << e.text();
    return;
  }
  // What opens has pages to show.
  EXPECT_GT(reader->page_count(), 0u);
  const std::uint32_t pages = std::min<std::uint32_t>(reader->page_count(), 3);
  (void)reader->labels();
  for (std::uint32_t p = 0; p < pages; ++p) {
    auto info = reader->page(p);
    if (info) {
      EXPECT_TRUE(std::isfinite(info->width) && info->width > 0);
      EXPECT_LT(info->rotation, 4);
    }
    (void)reader->links(p);
    auto tile = reader->render(p, 0, 0, 96, 96, {}, 0.5);
    if (tile) {
      EXPECT_EQ(tile->pixels.size(), 96u * 96u * 4u);
    }
  }
  // Each call is bounded by its deadline and one retry.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);
}

TEST_F(RealFiles, DamagedFilesNeverTakeTheViewerDown) {
  auto original = kit::read_file(samples_.front());
  // Cut at a few places, from just past the header to just before the end.
  for (double fraction : {0.05, 0.5, 0.97}) {
    SCOPED_TRACE(fraction);
    std::vector<unsigned char> cut(original.begin(),
                                   original.begin() + static_cast<std::ptrdiff_t>(original.size() * fraction));
    exercise(cut);
  }
  // Bytes overwritten at random places: the same seed gives the same damage.
  std::mt19937 random(20261216);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    auto damaged = original;
    std::uniform_int_distribution<std::size_t> where(0, damaged.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int i = 0; i < 40; ++i) damaged[where(random)] = static_cast<unsigned char>(value(random));
    exercise(damaged);
  }
}

// A file cut short is either refused as malformed or keeps pages to show: it
// never opens as a drawing set without pages.
TEST_F(RealFiles, TruncatedFilesAreMalformedOrKeepTheirPages) {
  for (const fs::path& file : samples_) {
    SCOPED_TRACE(file.filename().string());
    auto original = kit::read_file(file);
    std::vector<std::size_t> cuts = {100};
    for (int percent : {1, 10, 25, 50, 75, 90, 99}) cuts.push_back(original.size() * static_cast<std::size_t>(percent) / 100);
    for (std::size_t cut : cuts) {
      SCOPED_TRACE(cut);
      std::vector<unsigned char> bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
      auto reader = Reader::open(real_helper(), bytes_of(bytes), {2, 30s, 20s});
      if (!reader) {
        EXPECT_EQ(reader.error(), Error::answered(Failure::Malformed)) << reader.error().text();
        continue;
      }
      EXPECT_GT(reader->page_count(), 0u);
    }
    std::vector<unsigned char> head(original.begin(), original.begin() + 100);
    auto reader = Reader::open(real_helper(), bytes_of(head), {2, 30s, 20s});
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error(), Error::answered(Failure::Malformed));
  }
}

// The description matches pdfinfo's, and a whole file is read as it stands.
TEST_F(RealFiles, TitleAndAuthorMatchPdfinfo) {
  for (const fs::path& file : samples_) {
    SCOPED_TRACE(file.filename().string());
    auto reader = open_file(file);
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    auto info = reader->info();
    ASSERT_TRUE(info.has_value()) << info.error().text();
    EXPECT_FALSE(info->repaired);
    EXPECT_EQ(info->title, oracle::pdfinfo_field(file, "Title"));
    EXPECT_EQ(info->author, oracle::pdfinfo_field(file, "Author"));
  }
}

// A file cut short is rebuilt by scanning; the pages whose content was lost
// are refused as malformed, never drawn as blank paper, and the pages that
// survived whole are drawn as in the whole file.
TEST_F(RealFiles, CutShortFilesSayWhichPagesAreLost) {
  // The drawing set, whose page contents follow its page tree in the file.
  auto found = std::find_if(samples_.begin(), samples_.end(),
                            [](const fs::path& p) { return p.filename() == "wren-assembly-manual.pdf"; });
  if (found == samples_.end()) GTEST_SKIP() << "wren-assembly-manual.pdf missing";
  const fs::path file = *found;
  auto original = kit::read_file(file);
  std::vector<unsigned char> head(original.begin(), original.begin() + 60'000);
  auto cut = Reader::open(real_helper(), bytes_of(head), {2, 30s, 20s});
  auto whole = open_file(file);
  ASSERT_TRUE(cut.has_value()) << cut.error().text();
  ASSERT_TRUE(whole.has_value()) << whole.error().text();
  ASSERT_EQ(cut->page_count(), whole->page_count());
  auto info = cut->info();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->repaired);
  std::size_t lost = 0, drawn = 0;
  for (std::uint32_t p = 0; p < cut->page_count(); ++p) {
    SCOPED_TRACE(p);
    auto page = cut->page(p);
    ASSERT_TRUE(page.has_value()) << page.error().text();
    const double scale = 256.0 / std::max(page->width, page->height);
    const auto w = static_cast<std::uint32_t>(page->width * scale), h = static_cast<std::uint32_t>(page->height * scale);
    auto tile = cut->render(p, 0, 0, w, h, {}, scale);
    if (!tile) {
      EXPECT_EQ(tile.error(), Error::answered(Failure::Malformed)) << tile.error().text();
      ++lost;
      continue;
    }
    auto reference = whole->render(p, 0, 0, w, h, {}, scale);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(tile->pixels.view().size(), reference->pixels.view().size());
    EXPECT_TRUE(std::equal(tile->pixels.view().begin(), tile->pixels.view().end(), reference->pixels.view().begin()));
    ++drawn;
  }
  // The first 60 kB hold the page tree and the last page's content only.
  EXPECT_EQ(lost, 8u);
  EXPECT_EQ(drawn, 1u);
}

// Rendered pixels are opaque everywhere, on every page of every sample.
TEST_F(RealFiles, EveryRenderedPixelIsOpaque) {
  for (const fs::path& file : samples_) {
    SCOPED_TRACE(file.filename().string());
    auto reader = open_file(file);
    ASSERT_TRUE(reader.has_value()) << reader.error().text();
    for (std::uint32_t p = 0; p < reader->page_count(); ++p) {
      auto info = reader->page(p);
      ASSERT_TRUE(info.has_value());
      // The whole page in one tile of at most 512 pixels a side.
      const double scale = 512.0 / std::max(info->width, info->height);
      const auto w = static_cast<std::uint32_t>(info->width * scale), h = static_cast<std::uint32_t>(info->height * scale);
      auto tile = reader->render(p, 0, 0, w, h, {}, scale);
      ASSERT_TRUE(tile.has_value()) << tile.error().text();
      std::size_t translucent = 0;
      for (std::size_t i = 3; i < tile->pixels.size(); i += 4) translucent += tile->pixels[i] != 255 ? 1 : 0;
      EXPECT_EQ(translucent, 0u) << "page " << p;
    }
  }
}

// Documents built to hurt a reader: each ends in a value or one of the reader's
// errors, and what the reader can judge itself it judges exactly.
TEST(HostileFiles, EndInValuesOrErrors) {
  using testing::PdfBuilder;
  using testing::ref;
  auto one_page = [](const std::string& page_entries, const std::string& content,
                     const std::vector<std::string>& extra_objects = {}) {
    PdfBuilder pdf;
    int catalog = pdf.reserve(), pages = pdf.reserve(), stream = pdf.add_stream(content);
    for (const std::string& body : extra_objects) pdf.add(body);
    int page = pdf.add("<< /Type /Page /Parent " + ref(pages) + " /Contents " + ref(stream) + " " + page_entries + " >>");
    pdf.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    pdf.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
    return pdf.finish(catalog);
  };
  // A page tree whose only kid is the tree itself, claiming two billion pages.
  PdfBuilder cyclic;
  int catalog = cyclic.reserve(), pages = cyclic.reserve();
  cyclic.set(pages, "<< /Type /Pages /Kids [" + ref(pages) + "] /Count 2000000000 >>");
  cyclic.set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");

  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> documents = {
      {"cyclic page tree", cyclic.finish(catalog)},
      {"nested arrays in the content", one_page("/MediaBox [0 0 100 100]", deep + " pop")},
      {"an image of ten billion pixels",
       one_page("/MediaBox [0 0 100 100] /Resources << /XObject << /I 3 0 R >> >>", "q 100 0 0 100 0 0 cm /I Do Q",
                {"<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB "
                 "/BitsPerComponent 8 /Length 4 >>\nstream\nabcd\nendstream"})},
      {"a page box of 1e30 points", one_page("/MediaBox [0 0 1e30 1e30]", "0 0 m 10 10 l S")},
      {"a rotation of 45 degrees", one_page("/MediaBox [0 0 100 50] /Rotate 45", "")},
      {"annotations that are no dictionaries", one_page("/MediaBox [0 0 100 100] /Annots [1 (x) null 7 0 R]", "")},
  };
  for (const auto& [name, bytes] : documents) {
    SCOPED_TRACE(name);
    exercise(std::vector<unsigned char>(bytes.begin(), bytes.end()));
  }

  // A page too large in pixels at the asked scale is refused by the reader
  // itself: no helper is asked to draw it.
  auto large = one_page("/MediaBox [0 0 10000 10000]", "");
  auto reader = Reader::open(real_helper(), bytes_of({large.begin(), large.end()}), {2, 30s, 20s});
  ASSERT_TRUE(reader.has_value()) << reader.error().text();
  auto tile = reader->render(0, 0, 0, 64, 64, {}, 30.0);
  ASSERT_FALSE(tile.has_value());
  EXPECT_EQ(tile.error(), Error::refused(Failure::ResourceLimit));
}

}  // namespace
}  // namespace kestrin_pdf
