#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../../kestrin-pdf/tests/pdf_fixture.hpp"
#include "kit/bimx_book.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "kestrin_build_paths.hpp"

namespace fs = std::filesystem;

namespace {

kit::ProcessResult kestrin(std::vector<std::string> args, const std::string& stdout_file = {}) {
  args.insert(args.begin(), KESTRIN_EXE);
  return kit::run_process(args, {}, std::chrono::seconds(60), stdout_file);
}

// The one catalog line, parsed; fails the test when the output is anything else.
nlohmann::json catalog_line(const kit::ProcessResult& r) {
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "exactly one line";
  auto line = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_FALSE(line.is_discarded());
  return line;
}

TEST(KestrinList, EverySketchUpAndPdfSampleListsOrIsRefused) {
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "sample files are not present";
  for (const auto& file : fs::directory_iterator(*dir / "skp")) {
    const std::string name = file.path().filename().string();
    auto r = kestrin({"--list", file.path().string()});
    if (name == "invalid.skp" || name == "not_a_sketchup_file.skp") {
      EXPECT_EQ(r.exit_code, 1) << name;
      EXPECT_TRUE(r.out.empty()) << name;
      EXPECT_EQ(r.err.rfind("Kestrin: cannot list project: ", 0), 0u) << name << ": " << r.err;
      continue;
    }
    auto line = catalog_line(r);
    EXPECT_EQ(line.dump(), R"({"entries":[{"format":"SketchUp","index":0,"kind":"model","parent":null,"title":null}],"event":"catalog"})")
        << name;
  }
  // A legacy stream behind a newer header that cannot be read (LiveComponent.skp
  // cut off inside its component definitions) is refused with the model read's
  // text rather than listed as a model that then fails.
  kit::TempDir tmp;
  auto whole = kit::read_file(*dir / "skp" / "LiveComponent.skp");
  ASSERT_GT(whole.size(), 60'000u);
  whole.resize(60'000);
  ASSERT_TRUE(kit::write_file(tmp / "cut.skp", whole));
  auto cut = kestrin({"--list", (tmp / "cut.skp").string()});
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_TRUE(cut.out.empty());
  EXPECT_EQ(cut.err.rfind("Kestrin: cannot list project: ", 0), 0u) << cut.err;
  EXPECT_NE(cut.err.find("legacy .skp parse failed"), std::string::npos) << cut.err;
  // It names the record being read when the bytes ran out, and the byte.
  EXPECT_NE(cut.err.find(" | tag=CFace | offset=0x"), std::string::npos) << cut.err;
  // So does a copy cut before its class tables (the walk looked for the layer
  // table to the end) or inside them.
  for (const auto& [size, where] : {std::pair{std::size_t{9'200}, " | tag=CLayer | offset=0x23f0\n"},
                                    std::pair{std::size_t{200}, " | tag=CLayer | offset=0xc8\n"},
                                    std::pair{std::size_t{28'800}, " | tag=CMaterial | offset=0x"}}) {
    auto early = kit::read_file(*dir / "skp" / "LiveComponent.skp");
    early.resize(size);
    ASSERT_TRUE(kit::write_file(tmp / "early.skp", early));
    auto r = kestrin({"--list", (tmp / "early.skp").string()});
    EXPECT_EQ(r.exit_code, 1) << size;
    EXPECT_NE(r.err.find(std::string("legacy .skp parse failed | stage=legacy_walk") + where), std::string::npos)
        << size << ": " << r.err;
  }
  for (const auto& file : fs::directory_iterator(*dir / "pdf")) {
    auto line = catalog_line(kestrin({"--list", file.path().string()}));
    ASSERT_TRUE(line["entries"].is_array());
    EXPECT_GT(line["entries"].size(), 1u) << file.path();
    for (std::size_t i = 0; i < line["entries"].size(); ++i) {
      const auto& e = line["entries"][i];
      EXPECT_EQ(e["index"], i);
      EXPECT_EQ(e["kind"], "sheet");
      EXPECT_TRUE(e["format"].is_null());
    }
  }
}

TEST(KestrinList, SyntheticBooksOfBothContainerKinds) {
  kit::TempDir tmp;
  kit::book::Book book;
  book.folder = "Drawings";
  book.sheets.push_back({});
  book.models.push_back({});
  for (const auto& [name, bytes] : {std::pair{"book.bimx", kit::book::bxpk(book)}, std::pair{"paged.bimx", kit::book::bxcn(book)}}) {
    ASSERT_TRUE(kit::write_file(tmp / name, bytes));
    auto line = catalog_line(kestrin({"--list", (tmp / name).string()}));
    bool sheet = false, model = false;
    for (const auto& e : line["entries"]) {
      if (e["kind"] == "sheet") sheet = true;
      if (e["kind"] == "model") {
        model = true;
        EXPECT_EQ(e["format"], "SDA");
      }
    }
    EXPECT_TRUE(sheet) << name << " " << line.dump();
    EXPECT_TRUE(model) << name << " " << line.dump();
  }
}

TEST(KestrinList, BadFilesGiveOneFailureLineAndExitOne) {
  kit::TempDir tmp;
  ASSERT_TRUE(kit::write_file(tmp / "empty.bimx", {}));
  ASSERT_EQ(::mkfifo((tmp / "pipe.skp").c_str(), 0600), 0);
  fs::create_directory(tmp / "folder.skp");
  for (const std::string name : {"missing.skp", "empty.bimx", "pipe.skp", "folder.skp"}) {
    auto r = kestrin({"--list", "--json-events", (tmp / name).string()});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_FALSE(r.timed_out) << name;
    EXPECT_EQ(r.err.rfind("Kestrin: cannot list project: ", 0), 0u) << name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name;
    auto event = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << name << ": " << r.out;
    EXPECT_EQ(event["event"], "error");
    EXPECT_EQ("Kestrin: cannot list project: " + event["detail"].get<std::string>() + "\n", r.err);
    // The path as typed, folder and all, so the user sees where it looked.
    if (name == "missing.skp") {
      EXPECT_EQ(r.err, "Kestrin: cannot list project: source.unavailable: " + (tmp / name).string() +
                           ": No such file or directory\n");
    }
  }
}

TEST(KestrinList, RefusalsSayWhatCouldNotBeRead) {
  kit::TempDir tmp;
  auto put = [&tmp](const char* name, std::string_view text) {
    ASSERT_TRUE(kit::write_file(tmp / name, std::vector<std::uint8_t>(text.begin(), text.end())));
  };
  put("damaged.pdf", "%PDF-1.7\nthis drawing set lost everything after its first line\n");
  const std::string text = "Minutes of the site meeting. Nothing to draw here.\n";
  put("notes.skp", text);
  put("notes.txt", text);
  put("tiny.txt", "site\n");
  put("empty.bimx", "");
  // A book cut in half, and one whose trailer's tag lost a bit: each begins
  // as a BIMx book does, so each is a damaged book. One that still bears its
  // trailer tag is told in the BIMx reader's words.
  kit::book::Book book;
  book.sheets.push_back({});
  auto whole = kit::book::bxpk(book);
  ASSERT_TRUE(kit::write_file(tmp / "cut.bimx", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)));
  auto renamed = whole;
  std::copy_n("KPXC", 4, renamed.end() - 4);
  ASSERT_TRUE(kit::write_file(tmp / "signature.bimx", renamed));
  auto versioned = whole;
  versioned[versioned.size() - 8] = 2;
  ASSERT_TRUE(kit::write_file(tmp / "version.bimx", versioned));
  // A SketchUp file cut inside its banner, and one with a bit flipped in its
  // product name, its string marker or its version.
  const std::string banner = std::string("\xFF\xFE\xFF\x0E", 4) + std::string("S\0k\0e\0t\0c\0h\0U\0p\0 \0M\0o\0d\0e\0l\0", 28) +
                             std::string("\xFF\xFE\xFF\x08{\0" "8\0.\0" "0\0.\0" "1\0" "4\0}\0", 20) + std::string(64, '\0');
  auto flipped = [&banner](std::size_t byte, int bit) {
    std::string b = banner;
    b[byte] = static_cast<char>(b[byte] ^ (1 << bit));
    return b;
  };
  put("cut.skp", banner.substr(0, 25));
  put("name.skp", flipped(12, 5));
  put("marker.skp", flipped(1, 0));
  put("version.skp", flipped(38, 4));
  const std::string damaged_book = "content.damaged: Malformed: BIMx project cut short or damaged: its container trailer is missing";
  const std::string not_a_project = "content.unsupported: Unsupported: not a SketchUp model, BIMx project or PDF drawing set";
  const std::string damaged_skp = "content.damaged: Malformed: damaged or cut short SketchUp file header: ";
  struct Case {
    const char* name;
    std::string err;
  } cases[] = {
      {"damaged.pdf", "content.damaged: Malformed: the PDF engine cannot read the document: it is damaged or not valid PDF"},
      // A file of no kind the readers know is no project, whatever its name.
      {"notes.skp", not_a_project},
      {"notes.txt", not_a_project},
      {"tiny.txt", not_a_project},
      {"empty.bimx", not_a_project},
      {"cut.bimx", damaged_book},
      {"signature.bimx", damaged_book},
      {"version.bimx", "content.unsupported: Unsupported BXPK trailer version"},
      {"cut.skp", damaged_skp + "truncated string"},
      {"name.skp", damaged_skp + "model name differs"},
      {"marker.skp", damaged_skp + "missing Unicode string marker"},
      {"version.skp", damaged_skp + "version has no leading number"},
  };
  for (const auto& c : cases) {
    auto r = kestrin({"--list", (tmp / c.name).string()});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.err, "Kestrin: cannot list project: " + c.err + "\n") << c.name;
  }
}

// Page labels are listed from the UTF-16 units the file stores: a unit that
// is half of a pair with nothing to pair with becomes U+FFFD and the units
// around it stay, in either byte order; other labels are decoded from their
// own encoding.
TEST(KestrinList, PageLabelsKeepTheUnitsAroundAnUnpairedSurrogate) {
  kit::TempDir tmp;
  const std::string labels =
      "/PageLabels << /Nums [0 << /P <FEFFD800D800> >> 1 << /P <FEFFD8000041> /S /D >> 2 << /P <FFFE4100DCD8> >>"
      " 3 << /P <FEFF00E9D83DDE00> /S /r /St 4 >> 4 << /P (plain\\351) >>] >>";
  const auto bytes = kestrin_pdf::testing::black_pages(5, 100, 100, labels);
  ASSERT_TRUE(kit::write_file(tmp / "labels.pdf", bytes));
  auto line = catalog_line(kestrin({"--list", (tmp / "labels.pdf").string()}));
  const char* titles[] = {"\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD" "A1", "A\xEF\xBF\xBD", "\xC3\xA9\xF0\x9F\x98\x80iv",
                          "plain\xC3\xA9"};
  ASSERT_EQ(line["entries"].size(), 5u) << line;
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(line["entries"][i]["title"], titles[i]) << i;
}

TEST(KestrinList, AListingThatCannotBeWrittenExitsOne) {
  kit::TempDir tmp;
  kit::book::Book book;
  book.sheets.push_back({});
  ASSERT_TRUE(kit::write_file(tmp / "book.bimx", kit::book::bxpk(book)));
  auto r = kestrin({"--list", (tmp / "book.bimx").string()}, "/dev/full");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Kestrin: cannot write the listing: No space left on device\n");
}

}  // namespace
