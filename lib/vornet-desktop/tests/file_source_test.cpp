/*
 * Checks reading a project file through a pinned opening, and the bounded reader and revision
 * string that go with it. Most tests write a file in an isolated home, pin it through
 * `open_project`, and then read, validate or compare stamps through the pin and the FileSource
 * built on it. Tests that touch a file wait a clock tick after pinning, because a stamp taken in
 * the same tick could look unchanged. Errors are mostly compared as whole strings, so a change of
 * wording in the library shows up here.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kit/temp_env.hpp"
#include "test_util.hpp"
#include "vornet-desktop/file_source.hpp"

namespace vornet::desktop {
namespace {

namespace fs = std::filesystem;
using content::ErrorKind;
using testing::write_text;

constexpr std::string_view kChanged = "Project file changed while open; reopen the project";

struct Opened {
  std::shared_ptr<PinnedFile> pinned;
  FileSource source;
};

// The source is built on the same PinnedFile that is returned beside it, so a test can take the
// stamp from `pinned` and know it describes the file `source` reads.
Opened open_project(const fs::path& path) {
  auto pinned = file_source::pin_path(path);
  EXPECT_TRUE(pinned) << (pinned ? "" : pinned.error().text());
  return Opened{*pinned, FileSource(*pinned)};
}

// Folds both outcomes into one string, the bytes or "error: " and the detail, so a single
// comparison covers either. The buffer's size is the length asked for, and n = 0 gives an empty
// string on success.
std::string read(FileSource& source, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> buffer(n);
  auto r = source.read_exact_at(offset, buffer);
  if (!r) return "error: " + r.error().detail;
  return {buffer.begin(), buffer.end()};
}

// Status-change times have a coarse clock on some file systems; wait for a tick.
void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(FileSource, ReadsWithinThePinnedRange) {
  kit::IsolatedHome home;
  const fs::path path = home.root() / "plan.bimx";
  write_text(path, "0123456789");
  auto p = open_project(path);
  EXPECT_EQ(p.source.length(), 10U);
  EXPECT_EQ(read(p.source, 2, 3), "234");
  EXPECT_EQ(read(p.source, 9, 1), "9");
  // Offset 10 is the end of the ten bytes: reading nothing there is in range, reading one byte is
  // not.
  EXPECT_EQ(read(p.source, 10, 0), "");
  EXPECT_EQ(read(p.source, 10, 1), "error: Project read outside source range");
  // In 64 bits this offset plus 2 wraps round to 1, so a range check that simply added the two
  // would let the read through.
  EXPECT_EQ(read(p.source, ~0ULL, 2), "error: Project read outside source range");
  std::vector<std::uint8_t> b(1);
  // A bad range is the caller's mistake and has its own kind, distinct from the SourceChanged of a
  // file that moved underneath.
  EXPECT_EQ(p.source.read_exact_at(11, b).error().kind, ErrorKind::Malformed);
}

TEST(FileSource, ChangesInPlaceAreSticky) {
  kit::IsolatedHome home;
  const fs::path path = home.root() / "plan.bimx";
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
  };
  const Case cases[] = {
      {"append", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 1); }},
      {"chmod", [](const fs::path& p) { ::chmod(p.c_str(), 0400); }},
      {"touch", [](const fs::path& p) { ::utimes(p.c_str(), nullptr); }},
  };
  // Each change gets a rewritten file and a new pin; a source that has once seen a change keeps
  // failing, so it could not serve the next case.
  for (const auto& c : cases) {
    write_text(path, "0123456789");
    auto p = open_project(path);
    EXPECT_TRUE(p.source.validate()) << c.name;
    next_tick();
    c.change(path);
    auto r = p.source.validate();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, ErrorKind::SourceChanged);
    EXPECT_EQ(r.error().detail, kChanged);
    // A plain read reports the change as well, although in the append case the byte at offset 0 is
    // still the one that was pinned.
    EXPECT_EQ(read(p.source, 0, 1), "error: " + std::string(kChanged)) << c.name;
    fs::resize_file(path, 10);  // restoring the size does not clear it
    EXPECT_EQ(read(p.source, 0, 1), "error: " + std::string(kChanged)) << c.name;
    ::chmod(path.c_str(), 0644);
  }

}

// The error text is made of the kind, the file's name without its folders, and the reason.
TEST(FileSource, OpeningRefusesWhatIsNotARegularFile) {
  kit::IsolatedHome home;
  fs::create_directory(home.root() / "folder.bimx");
  auto folder = file_source::pin_path(home.root() / "folder.bimx");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "source.unavailable: folder.bimx: Choose a regular local file");

  auto missing = file_source::pin_path(home.root() / "missing.pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "source.unavailable: missing.pdf: No such file or directory");

  // A FIFO with no writer would block an ordinary open forever.
  const fs::path fifo = home.root() / "pipe.skp";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = file_source::pin_path(fifo);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().text(), "source.unavailable: pipe.skp: Choose a regular local file");
  // The bounded reader must refuse the pipe without blocking too; its error is the bare reason,
  // with no kind or name in front.
  EXPECT_EQ(file_io::read_bounded(fifo, 10).error(), "Choose a regular local file");
}

TEST(FileSource, IdentityFollowsTheStamp) {
  kit::IsolatedHome home;
  const fs::path path = home.root() / "plan.pdf";
  write_text(path, "%PDF-1.7");
  auto a = open_project(path);
  auto b = open_project(path);
  // The identity comes from the stamp alone, so two separate openings of an untouched file agree.
  const auto id = file_source::source_identity(a.pinned->stamp);
  EXPECT_EQ(id, file_source::source_identity(b.pinned->stamp));
  EXPECT_EQ(std::count(id.begin(), id.end(), '-'), 6);
  next_tick();
  ::utimes(path.c_str(), nullptr);
  EXPECT_NE(file_source::source_identity(open_project(path).pinned->stamp), id);

  // The fields are written in hexadecimal, so 255 becomes ff. A time of -1 becomes sixteen f
  // digits, its 64-bit two's complement form, and not "-1", which would add a dash to the six that
  // separate the seven fields.
  Stamp negative;
  negative.modified_seconds = -1;
  negative.inode = 255;
  EXPECT_EQ(file_source::source_identity(negative), "0-ff-0-ffffffffffffffff-0-0-0");
}

TEST(FileIo, ReadBoundedAndRevision) {
  kit::IsolatedHome home;
  const fs::path path = home.root() / "font.ttf";
  write_text(path, "12345");
  // The limit is inclusive: five bytes pass a limit of 5 and fail a limit of 4.
  EXPECT_EQ(*file_io::read_bounded(path, 5), "12345");
  EXPECT_EQ(file_io::read_bounded(path, 4).error(), "File exceeds 4 byte input limit");
  EXPECT_EQ(file_io::read_bounded(home.root() / "none", 4).error(),
            "Cannot open " + (home.root() / "none").string() + ": No such file or directory");
  EXPECT_EQ(file_io::read_bounded(home.root(), 4).error(), "Choose a regular local file");

  fs::create_symlink(path, home.root() / "link.ttf");
  // The revision follows the link to its target, so both paths to one file give the same string.
  const auto revision = native_fs::source_revision(home.root() / "link.ttf");
  ASSERT_TRUE(revision);
  EXPECT_EQ(*revision, *native_fs::source_revision(path));
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The inner find locates the first colon and the outer one the second, so the substring is the
  // first two fields: "8:77:rest" would give "8:77", the device and inode.
  EXPECT_EQ(revision->substr(0, revision->find(':', revision->find(':') + 1)),
            std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  EXPECT_EQ(native_fs::source_revision(home.root()).error().text, "Choose a regular local file");
}

}  // namespace
}  // namespace vornet::desktop
