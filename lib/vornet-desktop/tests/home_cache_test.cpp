// The home screen's preview and metadata caches: record rules, pruning,
// preparation from a real project, and two writers sharing one folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "test_util.hpp"
#include "vornet-desktop/native_fs.hpp"
#include "vornet-desktop/recent_metadata.hpp"
#include "vornet-desktop/recent_preview.hpp"

namespace vornet::desktop {
namespace {

namespace fs = std::filesystem;

// Lays out a preview record: the magic, the header's length as four bytes with the lowest first,
// the header, then the picture. `length` replaces the true length, so a test can state one that
// does not fit the header. For example 4097, or 0x1001, is stored as the bytes 01 10 00 00.
std::string record(std::string_view header, std::string_view picture = {}, std::optional<std::uint32_t> length = {}) {
  std::string bytes(recent_preview::kMagic);
  const std::uint32_t h = length.value_or(static_cast<std::uint32_t>(header.size()));
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((h >> (8 * i)) & 0xFF);
  bytes += header;
  bytes += picture;
  return bytes;
}

// The reader reports the first rule a record breaks, so the expected messages fix the order of the
// checks as well as the checks themselves.
TEST(RecentPreview, RecordChecksInOrder) {
  kit::TempDir dir;
  const fs::path path = dir / "r.vrp";
  // The version comes first, then the length. The 4097 case carries a two-byte header and is still
  // called oversized, so the limit is tested before the header is read. Cutting at 15 bytes leaves
  // eight of magic, four of length and three of header. A JSON array has no revision to match and
  // counts as stale. The last case has the right revision, so it gets as far as the missing
  // origin.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"VRPREV2\n", "Invalid preview cache version"},
      {"VRPREV3\n\x01\x00", "Truncated preview cache"},
      {record("{}", {}, 4097), "Oversized preview cache header"},
      {record("{\"revision\":\"r1\"}").substr(0, 15), "Truncated cache metadata"},
      {record("{\"revision\":\"r2\",\"origin\":\"o\"}"), "Stale preview cache"},
      {record("[1,2]"), "Stale preview cache"},
      {record("{\"revision\":\"r1\",\"title\":3}"), "Missing preview origin"},
  };
  for (const auto& [bytes, expected] : cases) {
    testing::write_text(path, bytes);
    auto read = recent_preview::read(path, "r1");
    ASSERT_FALSE(read.has_value()) << expected;
    EXPECT_EQ(read.error(), expected);
  }
  // A record that ends right after its header has no picture; a numeric title is no title.
  testing::write_text(path, record("{\"origin\":\"thumbnail\",\"revision\":\"r1\",\"title\":3}"));
  auto read = recent_preview::read(path, "r1");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->origin, "thumbnail");
  EXPECT_FALSE(read->title.has_value());
  EXPECT_EQ(read->image, nullptr);
  // A header of exactly 4,096 bytes passes the length check.
  std::string header = "{\"origin\":\"o\",\"revision\":\"r1\",\"pad\":\"";
  // The 2 leaves room for the closing quote and brace, which brings the whole header to exactly
  // 4096 bytes.
  header += std::string(4096 - header.size() - 2, 'x') + "\"}";
  ASSERT_EQ(header.size(), 4096u);
  testing::write_text(path, record(header));
  EXPECT_TRUE(recent_preview::read(path, "r1").has_value());
}

TEST(RecentPreview, WrittenRecordsReadBack) {
  kit::TempDir dir;
  const fs::path path = dir / "r.vrp";
  document::ProjectPreview preview;
  preview.origin = "thumbnail";
  // The quotes in the title have to be escaped in the JSON header and come back unescaped.
  preview.title = "Wren \"house\"";
  // Four by three pixels of three bytes each make 36 bytes. The largest value is 35 * 7 = 245, so
  // nothing wraps and each byte is different; a swapped row or channel would show in the
  // comparison.
  std::vector<std::uint8_t> pixels(4 * 3 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  preview.image = std::make_shared<const document::Raster>(document::Raster{4, 3, pixels});
  ASSERT_TRUE(recent_preview::write(path, "r1", preview).has_value());
  auto back = recent_preview::read(path, "r1");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->title, preview.title);
  ASSERT_NE(back->image, nullptr);
  EXPECT_EQ(back->image->pixels, pixels);
  EXPECT_EQ(::access(path.c_str(), F_OK), 0);

  // A title long enough to push the header past what the reader accepts is
  // refused by the writer instead of being written and refused on every read.
  preview.title = std::string(5000, 't');
  const fs::path big = dir / "big.vrp";
  EXPECT_EQ(recent_preview::write(big, "r1", preview).error(), "Oversized preview cache header");
  // The refusal must leave nothing at the path, not even a partial record.
  EXPECT_FALSE(fs::exists(big));
}

// Pruning takes the project paths to keep, not record names, and deletes only files whose names
// have the form of a record. Other files in the folder are left alone.
TEST(RecentPreview, PruneKeepsListedAndForeignNames) {
  kit::TempDir dir;
  const fs::path folder = dir / "home-previews-p1-r2";
  const std::string kept = recent_preview::record_name("/p/kept.skp");
  const std::string gone = recent_preview::record_name("/p/gone.skp");
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  std::string upper = kept;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The last name is long but ends in .png, which shows that length alone does not make a file a
  // record.
  for (const auto& name : {kept, gone, upper, std::string("notes.txt"), std::string(64, 'a') + ".png"}) {
    testing::write_text(folder / name, "x");
  }
  recent_preview::prune(folder, {"/p/kept.skp"});
  EXPECT_TRUE(fs::exists(folder / kept));
  EXPECT_FALSE(fs::exists(folder / gone));
  EXPECT_FALSE(fs::exists(folder / upper));  // kept names are compared in lowercase
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder / (std::string(64, 'a') + ".png")));
}

// Gives nothing when the samples folder or the named file is absent, which lets the tests that
// need a real project skip instead of fail.
std::optional<fs::path> sample(const std::string& name) {
  const auto dir = kit::samples_dir();
  if (!dir || !fs::exists(*dir / name)) return std::nullopt;
  return *dir / name;
}

// Follows one project through three preparations: with no record, with a good record and with a
// damaged one. A result with `cache_write` set was made from the project and still has to be
// stored; a result without it came from the record.
TEST(RecentPreview, PreparedPreviewIsCachedAndSurvivesDamage) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  kit::TempDir dir;
  const fs::path project = dir / "Cube.skp";
  fs::copy_file(*cube, project);
  const fs::path base = dir / "vornet" / "home-p1";
  auto budget = content::PreparationBudget::desktop();
  const std::vector<std::string> keep = {project.native()};
  auto first = recent_preview::prepare(project.native(), base, keep, {}, budget);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(first->cache_write.has_value());
  // Preparing only hands back the pending write. The record is read from disk below, so it has to
  // be persisted first.
  first->persist({});
  const fs::path stored = recent_preview::folder(base) / recent_preview::record_name(project.native());
  const auto revision = native_fs::source_revision(project);
  ASSERT_TRUE(revision.has_value());
  const auto cached = recent_preview::read(stored, *revision);
  ASSERT_TRUE(cached.has_value()) << cached.error();
  // Taken now because the result it is read from is emptied on the next line.
  const auto origin = first->preview->preview.origin;
  first.value() = {};  // releases the folder lock

  // The next preparation comes from the record.
  auto second = recent_preview::prepare(project.native(), base, keep, {}, budget);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->cache_write.has_value());
  EXPECT_EQ(second->preview->preview.origin, origin);
  // Emptied like the first result, so that the third preparation can take the folder lock.
  second.value() = {};

  // A truncated record is a miss: prepared afresh and rewritten.
  const std::string bytes = testing::read_text(stored);
  // Twenty bytes keep the magic, the length and only eight bytes of the header, so the reader
  // finds the metadata cut short.
  testing::write_text(stored, bytes.substr(0, 20));
  auto third = recent_preview::prepare(project.native(), base, keep, {}, budget);
  ASSERT_TRUE(third.has_value());
  ASSERT_TRUE(third->cache_write.has_value());
  third->persist({});
  EXPECT_TRUE(recent_preview::read(stored, *revision).has_value());
}

TEST(RecentMetadata, RecordRules) {
  kit::TempDir dir;
  const fs::path path = dir / "m.json";
  // A "fields" key is refused even when its value is null. A number where text belongs refuses the
  // whole record, unlike in a preview record, where a numeric title is merely dropped. A title of
  // 257 characters is one over the limit.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"{\"revision\":\"r2\"}", "Stale metadata"},
      {"{\"revision\":\"r1\",\"fields\":null}", "Obsolete metadata fields"},
      {"{\"revision\":\"r1\",\"author\":3}", "Invalid cached metadata"},
      {"{\"revision\":\"r1\",\"title\":\"" + std::string(257, 'x') + "\"}", "Invalid cached metadata"},
  };
  for (const auto& [text, expected] : refused) {
    testing::write_text(path, text);
    EXPECT_EQ(recent_metadata::read(path, "r1").error(), expected) << text;
  }
  // The accepted side of the same rules: 256 characters still fit, and a null title is valid and
  // reads back as no title.
  testing::write_text(path, "{\"revision\":\"r1\",\"title\":null,\"project\":\"" + std::string(256, 'p') + "\"}");
  const auto read = recent_metadata::read(path, "r1");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->project, std::string(256, 'p'));
  EXPECT_FALSE(read->title.has_value());
}

// An empty result means the source has no issue. A folder does exist, so it is reported as
// unreadable with a reason, not as missing.
TEST(RecentMetadata, SourceIssues) {
  kit::TempDir dir;
  testing::write_text(dir / "file.pdf", "x");
  fs::create_directories(dir / "folder");
  EXPECT_FALSE(recent_metadata::source_issue((dir / "file.pdf").native()).has_value());
  EXPECT_EQ(recent_metadata::source_issue((dir / "gone.pdf").native()),
            recent_metadata::SourceIssue(recent_metadata::issue::Missing{}));
  EXPECT_EQ(recent_metadata::source_issue((dir / "folder").native()),
            recent_metadata::SourceIssue(recent_metadata::issue::Unreadable{"Source is not a regular file"}));
}

TEST(RecentMetadata, TwoProcessesShareTheCache) {
  const auto cube = sample("skp/Cube.skp");
  if (!cube) GTEST_SKIP() << "samples absent";
  kit::TempDir dir;
  const fs::path base = dir / "vornet" / "home-p1";
  // Each copy has its own path and so its own record name; the two processes compete for the same
  // four records.
  std::vector<std::string> projects;
  for (int i = 0; i < 4; ++i) {
    const fs::path p = dir / ("p" + std::to_string(i) + ".skp");
    fs::copy_file(*cube, p);
    projects.push_back(p.native());
  }
  // A damaged record must be replaced, never crash a reader.
  testing::write_text(recent_metadata::folder(base) / recent_metadata::record_name(projects[0]), "{\"revision\":");
  const pid_t child = ::fork();
  // The child ignores its load results, since a failed expectation in its copy of the test would
  // not reach the parent. It reports through its exit status and leaves by `_exit`, so it neither
  // carries on with the rest of the test nor runs the exit handlers it inherited.
  if (child == 0) {
    for (int round = 0; round < 5; ++round) {
      for (const auto& p : projects) (void)recent_metadata::load(p, base, {});
    }
    ::_exit(0);
  }
  // The parent makes the same rounds while the child runs. Each load has to succeed whichever
  // process holds the lock, because the cache only saves work.
  for (int round = 0; round < 5; ++round) {
    for (const auto& p : projects) EXPECT_TRUE(recent_metadata::load(p, base, {}).has_value());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WEXITSTATUS has a meaning only after WIFEXITED; a child killed by a signal, as in a crash,
  // fails on the first half.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A load that finds the other process holding the folder's lock goes on
  // without the cache, so on a busy machine a record may not have been written
  // yet (nor the damaged one replaced); whatever was written is whole.
  for (std::size_t i = 1; i < projects.size(); ++i) {
    // Project 0 is left out of this loop because its record may still be the damaged one written
    // before the fork.
    const auto record = recent_metadata::folder(base) / recent_metadata::record_name(projects[i]);
    if (fs::exists(record)) {
      EXPECT_TRUE(recent_metadata::read(record, *native_fs::source_revision(projects[i])).has_value()) << i;
    }
  }
  // The child has ended and no longer competes for the lock, so this pass must leave a good record
  // for all four projects, the damaged one included. The loop after it checks that on disk.
  for (const auto& p : projects) EXPECT_TRUE(recent_metadata::load(p, base, {}).has_value());
  for (const auto& p : projects) {
    const auto revision = native_fs::source_revision(p);
    EXPECT_TRUE(recent_metadata::read(recent_metadata::folder(base) / recent_metadata::record_name(p), *revision)
                    .has_value());
  }
  // This prune takes the cache base and finds its own folder, whereas the preview prune is given
  // the folder itself.
  recent_metadata::prune(base, {projects[1]});
  EXPECT_FALSE(fs::exists(recent_metadata::folder(base) / recent_metadata::record_name(projects[0])));
  EXPECT_TRUE(fs::exists(recent_metadata::folder(base) / recent_metadata::record_name(projects[1])));
}

}  // namespace
}  // namespace vornet::desktop
