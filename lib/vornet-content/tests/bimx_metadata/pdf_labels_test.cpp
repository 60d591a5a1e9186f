// Page labels lose Unicode white space at both ends, as sheet numbers do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../memory_source.hpp"
#include "../pdf_launch.hpp"
#include "vornet-content/session.hpp"

namespace {

using namespace vornet::content;
namespace fs = std::filesystem;

// A one-page PDF whose label is written in UTF-16 with an ideographic space
// before and a no-break space after "A-1". Offsets are computed as written.
std::vector<std::uint8_t> labelled_pdf() {
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /P <FEFF30000041002D003100A0> >>] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < 3; ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 4\n0000000000 65535 f \n";
  for (auto o : offsets) {
    std::string n = std::to_string(o);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

TEST(PdfLabels, UnicodeWhiteSpaceIsTrimmed) {
  const auto launch = content_test::build_tree_launch();
  if (!launch) GTEST_SKIP() << "PDF helper not built";
  auto session = ContentSession::open_with(content_test::memory(labelled_pdf()), 0, &*launch);
  ASSERT_TRUE(session) << session.error().display();
  ASSERT_EQ(session->catalog().size(), 1u);
  EXPECT_EQ(session->catalog()[0].title, "A-1");
}

}  // namespace
