// Finding the helper program and the engine library, and checking its build.
#include <thread>

#include <gtest/gtest.h>

#include "kit/temp_env.hpp"
#include "vornet-pdf/discovery.hpp"

namespace vornet_pdf::pdfium {
namespace {

// Takes text as raw bytes, so a case can hold invalid UTF-8. A failed ASSERT_TRUE leaves only this
// function: the calling test is marked as failed but goes on.
void write(const path& file, const std::string& text) {
  ASSERT_TRUE(kit::write_file(file, std::vector<unsigned char>(text.begin(), text.end())));
}

TEST(Discovery, PlacesFollowTheInstallTree) {
  auto [beside, libexec] = helper_candidates("/opt/tool/bin/kestrin");
  EXPECT_EQ(beside, path("/opt/tool/bin/kestrin-pdf"));
  EXPECT_EQ(libexec, path("/opt/tool/lib/kestrin/kestrin-pdf"));

  // With no library path given, both places follow from the executable: /opt/tool/bin leads to
  // /opt/tool/lib/kestrin.
  auto [lib, version] = locations(std::nullopt, "/opt/tool/bin/kestrin");
  EXPECT_EQ(lib, path("/opt/tool/lib/kestrin/libpdfium.so"));
  EXPECT_EQ(version, path("/opt/tool/lib/kestrin/PDFIUM_VERSION"));

  // A given library path wins over the executable's place, and the version file is then expected
  // beside that library.
  auto [custom, custom_version] = locations(path("/x/libpdfium.so"), "/opt/tool/bin/kestrin");
  EXPECT_EQ(custom, path("/x/libpdfium.so"));
  EXPECT_EQ(custom_version, path("/x/PDFIUM_VERSION"));

  // An executable without a folder lives in "."; "." is its own parent.
  auto [here, here_libexec] = helper_candidates("kestrin");
  EXPECT_EQ(here, path("./kestrin-pdf"));
  EXPECT_EQ(here_libexec, path("./lib/kestrin/kestrin-pdf"));
}

// Blanks around the line and the number are dropped, then the number must fill the rest: "8165a"
// gives nothing. 4294967296 is one more than a 32-bit unsigned value holds. 8166 still parses,
// since comparing it with the wanted build is left to check.
TEST(Discovery, TheFirstBuildLineDecides) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> build;
  } cases[] = {
      {"NAME=PDFium\n  BUILD= 8165  \nBUILD=9000\n", 8165},
      {"BUILD=8165\r\n", 8165},
      {"BUILD=+8165", 8165},
      {"BUILD=8165a", std::nullopt},
      {"BUILD=", std::nullopt},
      {"build=8165", std::nullopt},
      {"BUILD=-1", std::nullopt},
      {"BUILD=4294967296", std::nullopt},
      {"BUILD=8166", 8166},
      {"NAME=PDFium\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_build(c.text), c.build) << c.text;
}

// The steps build on each other: each changes the files the one before left in the folder, so
// their order matters.
TEST(Discovery, CheckJudgesTheLibraryAndItsVersionFile) {
  kit::TempDir dir;
  const path lib = dir / "libpdfium.so", version = dir / "PDFIUM_VERSION";
  EXPECT_EQ(check(lib, version), LibraryResult(Unavailable(Missing{lib})));
  // A folder exists at this path but is no library file, so it counts as missing.
  EXPECT_EQ(check(dir.path(), version), LibraryResult(Unavailable(Missing{dir.path()})));

  // The content is no real library, yet the last step accepts it: the verdict rests on the version
  // file, and nothing here is loaded.
  write(lib, "not really a library");
  EXPECT_EQ(check(lib, version), LibraryResult(Unavailable(Mismatch{lib, std::nullopt})));
  write(version, "NAME=PDFium\nBUILD=8166\n");
  EXPECT_EQ(check(lib, version), LibraryResult(Unavailable(Mismatch{lib, 8166})));
  // The BUILD line is right and comes first, but the bytes after it are not UTF-8, so the whole
  // file counts as stating no build.
  write(version, "BUILD=8165\n\xff\xfe");
  EXPECT_EQ(check(lib, version), LibraryResult(Unavailable(Mismatch{lib, std::nullopt})));
  write(version, "BUILD=8165\n");
  EXPECT_EQ(check(lib, version), LibraryResult(Library{lib}));
}

// The helper lookup is passed in as a function, so each outcome can be set without files on disk.
// The whole JSON text is compared, so an added key fails too. "build" is the wanted build in each
// outcome, while "found" is what the version file stated.
TEST(Discovery, DiagnosticsDescribeEachOutcome) {
  auto no_helper = [] { return std::optional<path>(); };
  auto found_helper = [] { return std::optional<path>("/opt/k/lib/kestrin/kestrin-pdf"); };
  bool looked = false;
  auto watched = [&] {
    looked = true;
    return std::optional<path>();
  };

  EXPECT_EQ(diagnostics_of(Unavailable(Missing{"/l.so"}), watched).dump(),
            R"({"available":false,"build":8165,"path":"/l.so","reason":"missing"})");
  EXPECT_FALSE(looked);  // the helper is looked for only with a usable library
  EXPECT_EQ(diagnostics_of(Unavailable(Mismatch{"/l.so", 8166}), no_helper).dump(),
            R"({"available":false,"build":8165,"found":8166,"path":"/l.so","reason":"mismatch"})");
  EXPECT_EQ(diagnostics_of(Unavailable(Mismatch{"/l.so", std::nullopt}), no_helper).dump(),
            R"({"available":false,"build":8165,"found":null,"path":"/l.so","reason":"mismatch"})");
  // A usable library alone is not enough: without the helper the result is still unavailable.
  EXPECT_EQ(diagnostics_of(Library{"/l.so"}, no_helper).dump(),
            R"({"available":false,"build":8165,"path":"/l.so","reason":"helper_missing"})");
  EXPECT_EQ(diagnostics_of(Library{"/l.so"}, found_helper).dump(),
            R"({"available":true,"build":8165,"helper":"/opt/k/lib/kestrin/kestrin-pdf","path":"/l.so"})");
  // A path that is not UTF-8 is shown with replacement characters.
  EXPECT_EQ(diagnostics_of(Unavailable(Missing{"/\xff.so"}), no_helper)["path"], "/\xEF\xBF\xBD.so");
}

// A library problem is named first, even when the helper is absent as well. The executable's path
// matters only in the fourth case, where it yields the two places listed; with both parts present
// the text is empty.
TEST(Discovery, WhyPdfIsUnavailableNamesThePlacesLookedAt) {
  const path exe = "/opt/k/bin/kestrin";
  struct Case {
    LibraryResult library;
    std::optional<path> helper;
    std::string text;
  } cases[] = {
      {Unavailable(Missing{"/opt/k/lib/kestrin/libpdfium.so"}), std::nullopt,
       "no PDF engine library at /opt/k/lib/kestrin/libpdfium.so"},
      {Unavailable(Mismatch{"/l.so", 8166}), std::nullopt, "the PDF engine library at /l.so is build 8166, not 8165"},
      {Unavailable(Mismatch{"/l.so", std::nullopt}), std::nullopt,
       "the PDF engine library at /l.so states no build, not 8165"},
      {Library{"/l.so"}, std::nullopt, "no kestrin-pdf at /opt/k/bin/kestrin-pdf or /opt/k/lib/kestrin/kestrin-pdf"},
      {Library{"/l.so"}, path("/opt/k/bin/kestrin-pdf"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unavailable_text(c.library, c.helper, exe), c.text);
}

// Addresses are compared, not values, so a second instance would show even if it were equal. Each
// thread writes its own slot and is joined before the slots are read, so no lock is needed.
TEST(Discovery, OneTimeValuesAreSharedByEveryThread) {
  const LibraryResult* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &library(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, &library());
  EXPECT_EQ(&helper(), &helper());
  // Only the build is checked, as the other fields depend on what is installed where the test
  // runs.
  EXPECT_EQ(diagnostics()["build"], 8165);
}

}  // namespace
}  // namespace vornet_pdf::pdfium
