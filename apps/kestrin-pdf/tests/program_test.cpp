// The kestrin-pdf program: its command line, exit status and messages.
#include <gtest/gtest.h>

#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "pdf_fixture.hpp"
#include "vornet-pdf/protocol.hpp"
#include "kestrin_build_paths.hpp"

namespace kestrin_pdf {
namespace {

using namespace std::chrono_literals;

std::string frames(const std::vector<vornet_pdf::protocol::Request>& requests) {
  std::string out;
  struct Sink final : vornet_pdf::ByteWriter {
    std::string* out;
    std::expected<std::size_t, vornet_pdf::IoError> write(std::span<const std::uint8_t> bytes) override {
      out->append(bytes.begin(), bytes.end());
      return bytes.size();
    }
    std::expected<void, vornet_pdf::IoError> flush() override { return {}; }
  } sink;
  sink.out = &out;
  for (const auto& r : requests) EXPECT_TRUE(vornet_pdf::protocol::write_request(sink, r).has_value());
  return out;
}

kit::ProcessResult run(std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), KESTRIN_PDF_HELPER);
  return kit::run_process(args, input, 60s);
}

TEST(Program, WithoutAnArgumentPrintsItsUsage) {
  auto r = run({}, "ignored input");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "usage: kestrin-pdf LIBRARY\n");
  EXPECT_TRUE(r.out.empty());
}

TEST(Program, HelpPrintsTheUsageAndSucceeds) {
  for (const char* word : {"--help", "-h"}) {
    auto r = run({word});
    EXPECT_EQ(r.exit_code, 0) << word;
    EXPECT_EQ(r.out, "usage: kestrin-pdf LIBRARY\n") << word;
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

TEST(Program, ALibraryThatCannotBeLoadedIsNamed) {
  kit::TempDir dir;
  const std::string not_a_library = (dir / "libpdfium.so").string();
  ASSERT_TRUE(kit::write_file(not_a_library, {'t', 'e', 'x', 't'}));
  auto r = run({not_a_library});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("cannot load PDFium from " + not_a_library + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(r.out.empty());

  // A real shared library without the engine's functions.
  const std::string zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  if (std::filesystem::exists(zlib)) {
    auto z = run({zlib});
    EXPECT_EQ(z.exit_code, 1);
    EXPECT_EQ(z.err.rfind("cannot load PDFium from " + zlib + ": ", 0), 0u) << z.err;
    EXPECT_NE(z.err.find("FPDF_"), std::string::npos) << z.err;
  }
}

// A helper starts for every PDF the viewer opens, and every shared library it
// maps is paid again each time: beside the engine library and what that needs,
// it loads only the C library (and, in sanitizer builds, the C++ runtime).
TEST(Program, LoadsNoLibrariesItDoesNotNeed) {
  auto r = kit::run_process({"/usr/bin/env", "LD_DEBUG=libs", KESTRIN_PDF_HELPER, PDFIUM_LIBRARY}, {}, 60s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_NE(r.err.find("libc.so"), std::string::npos) << "the loader gave no account";
  ASSERT_NE(r.err.find("libpdfium"), std::string::npos) << "the engine library was not loaded";
  EXPECT_EQ(r.err.find("libfmt"), std::string::npos) << "the helper loads fmt";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(r.err.find("libstdc++"), std::string::npos) << "the helper loads the shared C++ runtime";
#endif
}

TEST(Program, ServesUntilItsInputEnds) {
  auto idle = run({PDFIUM_LIBRARY});
  EXPECT_EQ(idle.exit_code, 0) << idle.err;
  EXPECT_TRUE(idle.out.empty());

  // A second argument is ignored.
  auto doc = testing::black_pages(2, 100, 100);
  auto served = run({PDFIUM_LIBRARY, "extra"}, frames({vornet_pdf::protocol::request::Open{doc},
                                                       vornet_pdf::protocol::request::Page{1}}));
  EXPECT_EQ(served.exit_code, 0) << served.err;
  EXPECT_EQ(served.out.size(), (4u + 5u) + (4u + 14u));
}

TEST(Program, ConversationErrorsStopTheHelper) {
  auto cut = run({PDFIUM_LIBRARY}, std::string("\x05\x00", 2));
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_EQ(cut.err, "PDF helper stopped: unexpected end of stream\n");

  auto early = run({PDFIUM_LIBRARY}, frames({vornet_pdf::protocol::request::Labels{}}));
  EXPECT_EQ(early.exit_code, 1);
  EXPECT_EQ(early.err, "PDF helper stopped: requests must follow exactly one open\n");
  EXPECT_TRUE(early.out.empty());

  auto unknown = run({PDFIUM_LIBRARY}, std::string("\x01\x00\x00\x00\x09", 5));
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "PDF helper stopped: unknown request\n");
}

}  // namespace
}  // namespace kestrin_pdf
