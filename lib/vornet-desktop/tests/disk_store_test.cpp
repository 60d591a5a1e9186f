// The disk display store and the legacy model spools over a display cache.
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/temp_env.hpp"
#include "test_util.hpp"
#include "vornet-base/log.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-desktop/disk_store.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-image/ktx2.hpp"

namespace vornet::desktop::disk_cache {
namespace {

namespace fs = std::filesystem;
using content::ErrorKind;
using content::NativeKey;
using image::Format;
using image::SheetImage;

SheetImage tile(Format format, std::uint32_t side, std::uint8_t seed) {
  SheetImage image;
  image.width = side;
  image.height = side;
  // The sides are rounded up to whole 4 x 4 blocks: 64 stays 64, and a side of 5 would become 8.
  image.aligned_width = (side + 3) / 4 * 4;
  image.aligned_height = image.aligned_width;
  image.format = format;
  image.data.resize(image::format::bytes(side, side));
  // The values wrap at 256 on purpose. The seed shifts the whole pattern, so images with different
  // seeds differ in every byte.
  for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return image;
}

// Only the column varies. The four numbers appear in this order in an entry's name, so key(1) ends
// in "3-2-1-5".
NativeKey key(std::uint32_t column) { return NativeKey{3, {2, column, 5}}; }

// The size an image takes as a file in the cache. Capacities built from it hold an exact number of
// entries.
std::uint64_t ktx2_size(const SheetImage& image) { return image.to_ktx2()->size(); }

std::vector<std::string> entries_in(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(root)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The members are built in this order and destroyed in reverse: the cache needs the folder and the
// store needs the cache, so the folder goes last.
struct Fixture : ::testing::Test {
  kit::TempDir dir;
  std::shared_ptr<DiskCache> cache = std::make_shared<DiskCache>(dir / "display", 8 << 20);
  Store store{"1-2-3", cache};
};

using DiskStore = Fixture;

TEST_F(DiskStore, NativeImagesComeBackByKeyAndFormatOnly) {
  const auto image = tile(Format::Bc7, 256, 1);
  store.save_native(key(1), Format::Bc7, image);
  // The name carries the store's identity, then version and format parts, then the key. Looking up
  // another identity, format or key therefore looks for another file.
  EXPECT_EQ(entries_in(cache->root()), std::vector<std::string>{"1-2-3-v4-p3-f1-3-2-1-5.ktx2"});
  EXPECT_EQ(store.load_native(key(1), Format::Bc7), image);
  EXPECT_FALSE(store.load_native(key(1), Format::Astc));
  EXPECT_FALSE(store.load_native(key(2), Format::Bc7));
  // One load found its entry; the wrong format and the wrong key each count as a miss.
  EXPECT_EQ(cache->hits(), 1u);
  EXPECT_EQ(cache->misses(), 2u);
  // A save whose format is not the image's own, or an invalid image, stores nothing.
  store.save_native(key(3), Format::Etc2, image);
  auto broken = image;
  // One byte short of what its width and height require, so the image is invalid although its
  // format matches.
  broken.data.pop_back();
  store.save_native(key(4), Format::Bc7, broken);
  EXPECT_EQ(entries_in(cache->root()).size(), 1u);
  // Another revision of the source, or another engine build in the identity, never sees the image.
  Store other{"1-2-4-pdf1-pdfium8165", cache};
  EXPECT_FALSE(other.load_native(key(1), Format::Bc7));
}

TEST_F(DiskStore, DamagedEntriesAreDeletedAndReplaced) {
  const auto image = tile(Format::Astc, 64, 2);
  // Each function spoils a stored entry in its own way. The load must then give nothing and delete
  // the file, and the next save must be able to write it anew.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> damage = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 9); }},
      {"garbage", [](const fs::path& p) { testing::write_text(p, "not a container"); }},
      {"too long", [](const fs::path& p) { testing::write_text(p, std::string(image::kMaxKtx2Bytes + 1, 'k')); }},
      {"folder", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }},
      // A whole container whose blocks changed on disk, and one written
      // before the blocks' digest was kept with them.
      {"blocks flipped", [](const fs::path& p) {
         // In a KTX2 file the level index starts at byte 80 with the 8-byte offset of the first
         // level. Sixteen bytes from offset + 32 are one whole block, so the container stays well
         // formed and only the digest can tell that its blocks changed.
         auto bytes = kit::read_file(p);
         std::uint64_t offset = 0;
         std::memcpy(&offset, bytes.data() + 80, sizeof offset);
         for (std::size_t i = 0; i < 16; ++i) bytes[offset + 32 + i] ^= 0xFF;
         testing::write_text(p, std::string(bytes.begin(), bytes.end()));
       }},
      {"no digest of its blocks", [&image](const fs::path& p) {
         // Size, format and blocks are all right here; the digest alone is missing, and that is
         // enough for the entry to be refused.
         const auto bytes = image::ktx2::write_blocks(image::vk_format(Format::Astc), image::ktx2::BlockModel::Astc4x4,
                                                      image.width, image.height, image.data);
         testing::write_text(p, std::string(bytes.begin(), bytes.end()));
       }},
  };
  for (const auto& [what, harm] : damage) {
    SCOPED_TRACE(what);
    store.save_native(key(1), Format::Astc, image);
    const fs::path path = cache->root() / native_name("1-2-3", Format::Astc, key(1));
    harm(path);
    EXPECT_FALSE(store.load_native(key(1), Format::Astc));
    // A folder in the entry's place is not deleted by the load, so its path is not checked.
    if (std::string_view(what) != "folder") {
      EXPECT_FALSE(fs::exists(path));
    }
    // Needed for the folder, which would block the next save. In the other rounds the load has
    // already deleted the file and this does nothing.
    fs::remove_all(path);
    store.save_native(key(1), Format::Astc, image);
    EXPECT_EQ(store.load_native(key(1), Format::Astc), image);
  }
  // After six rounds of damage and replacement the count must equal one entry, so files deleted or
  // changed from outside leave no error in the running total.
  EXPECT_EQ(cache->usage(), ktx2_size(image));
}

TEST_F(DiskStore, SavesKeepTheCacheUnderItsCapacityLeastRecentFirst) {
  const auto a = tile(Format::Bc7, 64, 1);
  const std::uint64_t size = ktx2_size(a);
  // The capacity holds exactly three images of this size, so the fourth save has to evict one.
  cache->set_capacity(3 * size);
  for (std::uint32_t i = 0; i < 3; ++i) store.save_native(key(i), Format::Bc7, tile(Format::Bc7, 64, 10 + i));
  // A load renews an entry's recency. Without it entry 0, saved first, would be the one to go
  // instead of entry 1.
  ASSERT_TRUE(store.load_native(key(0), Format::Bc7));  // 0 becomes the most recent
  store.save_native(key(3), Format::Bc7, a);
  EXPECT_TRUE(store.load_native(key(0), Format::Bc7));
  EXPECT_FALSE(store.load_native(key(1), Format::Bc7)) << "the least recently used entry goes first";
  EXPECT_TRUE(store.load_native(key(2), Format::Bc7));
  EXPECT_EQ(cache->usage(), 3 * size);
  // Spare saves only fill free room.
  EXPECT_FALSE(store.native_spare(size));
  // With three entries in room for three, the spare save is refused; an ordinary save would have
  // evicted an entry.
  EXPECT_FALSE(store.save_native_spare(key(9), a));
  EXPECT_EQ(cache->usage(), 3 * size);
  cache->set_capacity(4 * size);
  EXPECT_TRUE(store.native_spare(size));
  EXPECT_TRUE(store.save_native_spare(key(9), a));
  EXPECT_EQ(store.load_native(key(9), Format::Bc7), a);
  // An image larger than the whole capacity is not stored and evicts nothing.
  cache->set_capacity(size - 1);
  const auto before = entries_in(cache->root());
  cache->set_capacity(4 * size);
  // This store has its own folder, whose capacity is one byte less than the image needs. The save
  // must therefore give up instead of trying to make room.
  Store tiny{"t", std::make_shared<DiskCache>(dir / "tiny", size - 1)};
  tiny.save_native(key(0), Format::Bc7, a);
  EXPECT_FALSE(tiny.load_native(key(0), Format::Bc7));
  EXPECT_EQ(entries_in(cache->root()), before);
}

// A padded tile's RGB pixels, different for each seed.
document::Raster plain_tile(std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
  document::Raster r;
  r.width = width;
  r.height = height;
  // Three bytes per pixel without row padding. Widening the width first makes the whole product a
  // size_t.
  r.pixels.resize(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < r.pixels.size(); ++i) r.pixels[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return r;
}

bool same(const std::optional<document::Raster>& a, const document::Raster& b) {
  // An empty optional equals nothing, so a missed load fails the comparison without being
  // dereferenced.
  return a && a->width == b.width && a->height == b.height && a->pixels == b.pixels;
}

TEST_F(DiskStore, PlainTilesComeBackWholeBesideCompressedImagesAndDamagedOnesGo) {
  // 258 is the widest size shown to be accepted here, as 259 is refused below. Unequal sides let
  // the damage cases notice a width and height that were exchanged.
  const auto pixels = plain_tile(258, 131, 4);
  const auto image = tile(Format::Bc7, 64, 1);
  store.save_native(key(1), Format::Bc7, image);
  store.save_plain(key(1), pixels);
  const fs::path path = cache->root() / plain_name("1-2-3", key(1));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(same(store.load_plain(key(1)), pixels));
  EXPECT_EQ(store.load_native(key(1), Format::Bc7), image) << "the compressed image of the same tile stays";
  EXPECT_FALSE(store.load_plain(key(2)));
  Store other{"1-2-4", cache};
  EXPECT_FALSE(other.load_plain(key(1))) << "another revision of the source never sees them";
  // Pixels that are no tile are not stored.
  auto short_of = pixels;
  // Three kinds of raster are refused: one byte too few for its size, one pixel too wide, and an
  // empty one.
  short_of.pixels.pop_back();
  auto too_wide = plain_tile(259, 4, 1);
  store.save_plain(key(3), short_of);
  store.save_plain(key(4), too_wide);
  store.save_plain(key(5), document::Raster{});
  EXPECT_FALSE(fs::exists(cache->root() / plain_name("1-2-3", key(3))));
  EXPECT_FALSE(fs::exists(cache->root() / plain_name("1-2-3", key(4))));
  EXPECT_FALSE(fs::exists(cache->root() / plain_name("1-2-3", key(5))));

  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> damage = {
      {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 3); }},
      {"grown", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) + 3); }},
      {"garbage", [](const fs::path& p) { testing::write_text(p, "not a tile"); }},
      {"pixel flipped", [](const fs::path& p) {
         // The middle of the file lies among the 101,394 pixel bytes. One changed bit leaves the
         // length and sizes right, so it can be found only by checking the content.
         auto bytes = kit::read_file(p);
         bytes[bytes.size() / 2] ^= 0x01;
         testing::write_text(p, std::string(bytes.begin(), bytes.end()));
       }},
      {"sizes changed", [](const fs::path& p) {
         // Bytes 4 to 7 and 8 to 11 hold the two sides. Exchanging them keeps the length valid,
         // since 258 x 131 equals 131 x 258, so the refusal shows that the sizes are checked along
         // with the pixels.
         auto bytes = kit::read_file(p);
         // 131 x 258 holds as many bytes.
         std::swap_ranges(bytes.begin() + 4, bytes.begin() + 8, bytes.begin() + 8);
         testing::write_text(p, std::string(bytes.begin(), bytes.end()));
       }},
      {"folder", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }},
  };
  for (const auto& [what, harm] : damage) {
    SCOPED_TRACE(what);
    store.save_plain(key(1), pixels);
    harm(path);
    EXPECT_FALSE(store.load_plain(key(1)));
    if (std::string_view(what) != "folder") {
      EXPECT_FALSE(fs::exists(path));
    }
    // Clears the folder left by the last case; for the others the path is already gone.
    fs::remove_all(path);
    store.save_plain(key(1), pixels);
    EXPECT_TRUE(same(store.load_plain(key(1)), pixels));
  }

  // Spare saves only fill free room.
  ASSERT_TRUE(cache->usage());
  const std::uint64_t used = *cache->usage();
  // The room equals the pixels alone. The file also holds its sizes and check data, so it needs a
  // little more and the spare save is refused; twice the pixel bytes is enough.
  cache->set_capacity(used + pixels.pixels.size());
  EXPECT_FALSE(store.save_plain_spare(key(7), pixels));
  EXPECT_FALSE(store.load_plain(key(7)));
  cache->set_capacity(used + 2 * pixels.pixels.size());
  EXPECT_TRUE(store.save_plain_spare(key(7), pixels));
  EXPECT_TRUE(same(store.load_plain(key(7)), pixels));
  EXPECT_TRUE(same(store.load_plain(key(1)), pixels)) << "a spare save evicts nothing";
}

TEST_F(DiskStore, ThumbnailsUpToTheirLimit) {
  // A thumbnail of exactly the limit is kept, and one byte more is not stored at all. The store
  // takes the bytes as they are, so the content need not be an image.
  const std::vector<std::uint8_t> largest(kMaxThumbnailBytes, 0x89);
  store.save_thumbnail(0, largest);
  EXPECT_EQ(store.load_thumbnail(0), largest);
  const std::vector<std::uint8_t> over(kMaxThumbnailBytes + 1, 0x89);
  store.save_thumbnail(1, over);
  EXPECT_FALSE(store.load_thumbnail(1));
  EXPECT_FALSE(fs::exists(cache->root() / thumbnail_name("1-2-3", 1)));
  // One grown behind the cache's back is deleted at its next load.
  testing::write_text(cache->root() / thumbnail_name("1-2-3", 0), std::string(kMaxThumbnailBytes + 1, 'x'));
  EXPECT_FALSE(store.load_thumbnail(0));
  EXPECT_FALSE(fs::exists(cache->root() / thumbnail_name("1-2-3", 0)));
}

TEST_F(DiskStore, AReadOnlyProcessReadsImagesButNeverWrites) {
  const auto image = tile(Format::Bc7, 128, 4);
  store.save_native(key(1), Format::Bc7, image);
  store.save_thumbnail(0, std::vector<std::uint8_t>{1, 2, 3});
  const auto before = entries_in(cache->root());
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The parent has saved already and owns the folder, so this cache can only read. Its capacity
    // of one byte would evict everything if it were allowed to trim.
    auto second = std::make_shared<DiskCache>(cache->root(), 1);
    Store reader{"1-2-3", second};
    int code = 0;
    if (reader.load_native(key(1), Format::Bc7) != image) code = 1;
    if (second->hits() != 1 || !second->read_only_fallback()) code = 2;
    // Falling back to reading covers the native images but not the thumbnails: the one the parent
    // saved must not be returned here.
    if (reader.load_thumbnail(0)) code = 3;
    // These saves return without an error and must leave no file behind, which the parent checks
    // from the folder's listing.
    reader.save_native(key(7), Format::Bc7, image);
    reader.save_thumbnail(7, std::vector<std::uint8_t>{1});
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(entries_in(cache->root()), before);
}

TEST(DiskStoreProcesses, TwoWritersAtOnceLoseAndCorruptNothing) {
  kit::TempDir dir;
  const fs::path root = dir / "display";
  constexpr std::uint32_t kImages = 40;
  // The pipe is a starting gate. Both children block in read until the parent writes, so they open
  // the folder at nearly the same time.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> children;
  for (std::uint8_t writer = 0; writer < 2; ++writer) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      char go = 0;
      if (::read(ready[0], &go, 1) != 1) ::_exit(9);
      // The cache is made after the fork, so each child opens the folder and competes for its lock
      // on its own.
      auto cache = std::make_shared<DiskCache>(root, 1 << 30);
      Store store{"same", cache};
      for (std::uint32_t i = 0; i < kImages; ++i) {
        // Both writers store the same image under a key, so either one's copy is right. Thumbnails
        // are filled with the writer's number but have the same length, which is why the parent
        // checks their size alone.
        store.save_native(key(i), Format::Bc7, tile(Format::Bc7, 64, static_cast<std::uint8_t>(i)));
        store.save_thumbnail(i, std::vector<std::uint8_t>(100 + i, writer));
      }
      // Whichever process owned the folder must find all it wrote.
      if (cache->read_only_fallback()) ::_exit(0);
      for (std::uint32_t i = 0; i < kImages; ++i) {
        // A separate exit code marks an image that the owner wrote but could not read back. A
        // child that had to fall back to reading skips this check.
        if (store.load_native(key(i), Format::Bc7) != tile(Format::Bc7, 64, static_cast<std::uint8_t>(i))) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  // Two bytes, one for each child, as each reads a single byte before it goes on.
  ASSERT_EQ(::write(ready[1], "gg", 2), 2);
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ::close(ready[0]);
  ::close(ready[1]);
  // Both writers have been waited for, so the folder is free and this cache sees what they left on
  // disk.
  auto cache = std::make_shared<DiskCache>(root, 1 << 30);
  Store store{"same", cache};
  for (std::uint32_t i = 0; i < kImages; ++i) {
    EXPECT_EQ(store.load_native(key(i), Format::Bc7), tile(Format::Bc7, 64, static_cast<std::uint8_t>(i))) << i;
    const auto thumb = store.load_thumbnail(i);
    ASSERT_TRUE(thumb) << i;
    EXPECT_EQ(thumb->size(), 100 + i);
  }
  // A ".tmp-" file here would be a write that was neither finished nor cleaned up.
  for (const auto& name : entries_in(root)) EXPECT_FALSE(name.starts_with(".tmp-")) << name;
}

TEST(DiskStoreFailures, ACacheThatCannotBeWrittenIsSkipped) {
  // No one, not even root, can make a folder there.
  auto cache = std::make_shared<DiskCache>("/proc/kestrin-no-cache/display", 1 << 20);
  Store store{"id", cache};
  std::vector<std::string> causes;
  // The sink keeps just the "cause" field of each record. It refers to the local vector, so it has
  // to be taken out again before the test returns.
  set_log_sink([&](LogLevel, std::string_view, const std::vector<LogField>& fields) {
    for (const auto& field : fields) {
      if (field.name == "cause") causes.push_back(field.value);
    }
  });
  store.save_native(key(1), Format::Bc7, tile(Format::Bc7, 8, 1));
  // A second save fails for the same reason. It must add no second cause, or an unusable folder
  // would fill the log with one record per tile.
  store.save_native(key(2), Format::Bc7, tile(Format::Bc7, 8, 1));
  set_log_sink({});
  ASSERT_EQ(causes.size(), 1u) << "the log says why once";
  EXPECT_FALSE(causes[0].empty());
  EXPECT_FALSE(store.load_native(key(1), Format::Bc7));
  EXPECT_TRUE(cache->read_only_fallback());
  EXPECT_FALSE(cache->usage());
  spool::LegacySpools spools(cache);
  // A cache that cannot be opened makes this an error. A disabled one instead succeeds with an
  // empty pointer.
  auto spool = spools.temporary_export(10);
  ASSERT_FALSE(spool);
  EXPECT_EQ(spool.error().detail, "Legacy model spool storage is disabled, busy or unavailable");
}

TEST(DiskStoreFailures, AFullDiskStoresNothingAndLeavesNoTemporaries) {
  kit::TempDir dir;
  // The work runs in a child because the file-size limit applies to a whole process and a lowered
  // hard limit cannot normally be raised again. Ignoring SIGXFSZ turns the signal that would end
  // the process into a failed write.
  const fs::path root = dir / "display";
  const auto image = tile(Format::Bc7, 256, 3);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Writes past 4 KiB fail as on a full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(8);
    auto cache = std::make_shared<DiskCache>(root, 1 << 30);
    Store store{"id", cache};
    // 256 x 256 pixels are 64 x 64 blocks of 16 bytes, 65,536 in all, so this write breaks off
    // partway. The 3,000-byte thumbnail after it fits and must still be stored.
    store.save_native(key(1), Format::Bc7, image);
    store.save_thumbnail(1, std::vector<std::uint8_t>(3000, 1));
    if (store.load_native(key(1), Format::Bc7)) ::_exit(1);
    if (store.load_thumbnail(1)->size() != 3000) ::_exit(2);
    spool::LegacySpools spools(cache);
    auto spool = spools.temporary_export(0);
    if (!spool || !*spool) ::_exit(3);
    // An export starting at 0 bytes reserves nothing, so it opens. The append of 8,192 bytes then
    // crosses the limit and must come back as an error with the spool's own prefix.
    auto written = (*spool)->append(std::vector<std::uint8_t>(8192, 1));
    if (written || written.error().detail.rfind("Legacy model spool: ", 0) != 0) ::_exit(4);
    spool->reset();  // deletes its file
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The thumbnail is the sole survivor: the broken image write left no temporary, and the spool's
  // file went with its reset.
  EXPECT_EQ(entries_in(root), std::vector<std::string>{thumbnail_name("id", 1)});
}

struct SpoolFixture : Fixture {
  spool::LegacySpools spools{cache};
  // Gives the spool's ownership to the caller, or null after recording a failure. Callers check
  // the pointer before using it.
  std::unique_ptr<content::Spool> make(std::uint64_t initial) {
    auto made = spools.temporary_export(initial);
    EXPECT_TRUE(made) << made.error().detail;
    return made ? std::move(*made) : nullptr;
  }
};

using DiskSpools = SpoolFixture;

TEST_F(DiskSpools, TheQuotaIsSharedAndReturnedWhenSpoolsGo) {
  // The spools share the cache's capacity as their quota. 60 of 100 bytes are taken, so 50 more
  // would make 110 and are refused.
  cache->set_capacity(100);
  auto first = make(60);
  ASSERT_TRUE(first);
  auto refused = spools.temporary_export(50);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ResourceLimit);
  EXPECT_EQ(refused.error().detail, "Model preparation temporary-disk quota exhausted");
  EXPECT_EQ(entries_in(cache->root()).size(), 1u) << "the refused spool leaves no file";
  // The refused request must not stay charged, so the counter still shows the first spool's 60
  // bytes.
  EXPECT_EQ(cache->spool_usage().load(), 60u);
  // Destroying a spool returns its reservation and deletes its file, which makes room for the
  // request for 50 bytes that failed before.
  first.reset();
  EXPECT_EQ(cache->spool_usage().load(), 0u);
  EXPECT_TRUE(entries_in(cache->root()).empty());
  EXPECT_TRUE(make(50));
}

TEST_F(DiskSpools, AppendsGrowTheReservationByTheShortfall) {
  auto spool = make(100);
  ASSERT_TRUE(spool);
  std::vector<std::uint8_t> bytes(10, 7);
  ASSERT_TRUE(spool->append(bytes));
  EXPECT_EQ(cache->spool_usage().load(), 100u);
  bytes.assign(95, 9);
  // 10 + 95 = 105 bytes against 100 reserved, so the reservation grows by the missing 5 and not by
  // the whole append.
  ASSERT_TRUE(spool->append(bytes));
  EXPECT_EQ(cache->spool_usage().load(), 105u);
  // Sealing ends appending but not reading: the reads below work on the sealed spool.
  ASSERT_TRUE(spool->seal());
  auto late = spool->append(bytes);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().detail, "Cannot append to sealed legacy spool");
  std::uint8_t last = 0;
  ASSERT_TRUE(spool->read_exact_at(104, std::span(&last, 1)));
  EXPECT_EQ(last, 9);
  std::uint8_t first[11] = {};
  // Eleven bytes from the start cross the border of the two appends: indexes 0 to 9 come from the
  // first and index 10 from the second.
  ASSERT_TRUE(spool->read_exact_at(0, first));
  EXPECT_EQ(first[9], 7);
  EXPECT_EQ(first[10], 9);
  // Offset 105 is one past the last byte, 104. The range is refused instead of returning a short
  // read.
  auto past = spool->read_exact_at(105, std::span(&last, 1));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().kind, ErrorKind::Malformed);
  EXPECT_EQ(past.error().detail, "Spool read outside range");
  // Over the whole quota an append is refused and the data stays as it was.
  cache->set_capacity(200);
  // The first spool still holds its 105 bytes, so reserving 95 fills the quota of 200 exactly.
  // Appending 100 bytes would need 5 more, for which there is no room.
  auto other = make(95);
  ASSERT_TRUE(other);
  auto full = other->append(std::vector<std::uint8_t>(100, 1));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().detail, "Model preparation temporary-disk quota exhausted");
  // The quota is checked before anything is written, so a refused append leaves no partial data.
  EXPECT_EQ(other->length(), 0u);
}

TEST_F(DiskSpools, ASpoolChangedUnderneathIsRefused) {
  auto spool = make(16);
  ASSERT_TRUE(spool);
  ASSERT_TRUE(spool->append(std::vector<std::uint8_t>(16, 1)));
  ASSERT_TRUE(spool->seal());
  const auto names = entries_in(cache->root());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with(".tmp-model-spool-"));
  // The file is cut from 16 to 8 bytes while the spool still records 16.
  fs::resize_file(cache->root() / names[0], 8);
  std::uint8_t byte = 0;
  // Byte 0 still exists in the shortened file, so a plain read would succeed. The refusal comes
  // from comparing the file with what was written, and it is reported as SourceChanged and not as
  // a bad range.
  auto changed = spool->read_exact_at(0, std::span(&byte, 1));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, ErrorKind::SourceChanged);
  EXPECT_EQ(changed.error().detail, "Temporary geometry spool changed");
}

TEST_F(DiskSpools, ADisabledCacheOffersNoSpool) {
  cache->set_enabled(false);
  auto none = spools.temporary_export(10);
  // The call succeeds but holds a null pointer, so callers must test both the result and the
  // pointer. Being disabled is a setting and not a failure, and no folder is created for it.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(cache->root()));
}

TEST(DiskCacheSessions, OpenedFilesGetTheStoreAndTheSpools) {
  const auto samples = kit::samples_dir();
  if (!samples || !fs::exists(*samples / "skp/Cube.skp")) GTEST_SKIP() << "sample files are not available";
  kit::IsolatedHome home;
  auto cache = DiskCache::default_cache();
  ASSERT_TRUE(cache);
  // Without a cache argument the session has neither a display store nor spools; the second open
  // passes the cache and gets both.
  auto without = file_source::open_content(*samples / "skp/Cube.skp");
  ASSERT_TRUE(without) << without.error().text();
  EXPECT_FALSE(without->display_store());
  EXPECT_FALSE(without->legacy());
  auto with = file_source::open_content(*samples / "skp/Cube.skp", cache);
  ASSERT_TRUE(with) << with.error().text();
  ASSERT_TRUE(with->display_store());
  ASSERT_TRUE(with->legacy());
  with->display_store()->save_thumbnail(0, std::vector<std::uint8_t>{1, 2});
  EXPECT_EQ(with->display_store()->load_thumbnail(0), (std::vector<std::uint8_t>{1, 2}));
}

// The wren manual, when the samples and the PDF helper are there.
std::optional<fs::path> sample_pdf() {
  const auto samples = kit::samples_dir();
  // Either one missing makes the PDF tests skip, as a page cannot be drawn without the helper.
  if (!samples || !file_source::pdf_launch()) return std::nullopt;
  fs::path pdf = *samples / "pdf/wren-assembly-manual.pdf";
  if (!fs::exists(pdf)) return std::nullopt;
  return pdf;
}

TEST(DiskCacheSessions, ASecondOpenOfAPdfTakesItsSheetImagesFromDisk) {
  const auto pdf = sample_pdf();
  if (!pdf) GTEST_SKIP() << "needs the sample PDF and the PDF helper";
  kit::IsolatedHome home;
  auto cache = DiskCache::default_cache();
  ASSERT_TRUE(cache);
  const content::DisplayTile first_tile{0, 0, 0};
  // Each call opens a new session, so the second image cannot come from anything the first session
  // kept in memory.
  auto render = [&] {
    auto session = file_source::open_content(*pdf, cache);
    EXPECT_TRUE(session) << session.error().text();
    auto image = content::imaging::sheet_image(*session, 0, first_tile, Format::Bc7, [] { return false; });
    EXPECT_TRUE(image) << image.error().display();
    return image ? *image : SheetImage{};
  };
  const auto rendered = render();
  EXPECT_EQ(cache->hits(), 0u);
  const auto names = entries_in(cache->root());
  ASSERT_EQ(names.size(), 1u);
  // The engine is part of the stored identity, so images drawn by another build of it are not
  // taken for this one's.
  EXPECT_NE(names[0].find("-pdf1-pdfium"), std::string::npos) << names[0];
  EXPECT_EQ(render(), rendered);
  // Equal pixels alone could come from drawing the page again; the hit shows that the second image
  // was read from disk.
  EXPECT_EQ(cache->hits(), 1u);
}

// A session that keeps tiles as plain pixels (its device shows them so)
// warms the cache with them, unencoded, and a later session shows them from
// it; compressed images cached before are still read and not written again.
TEST(DiskCacheSessions, PlainTilesWarmTheCacheAndComeBackAsTheTilesPixels) {
  const auto pdf = sample_pdf();
  if (!pdf) GTEST_SKIP() << "needs the sample PDF and the PDF helper";
  kit::IsolatedHome home;
  auto cache = DiskCache::default_cache();
  ASSERT_TRUE(cache);
  const auto never = [] { return false; };
  // Opens a fresh session for every step, so what one step finds of another's work has to come
  // through the cache.
  auto open = [&](bool plain) {
    auto session = file_source::open_content(*pdf, cache);
    EXPECT_TRUE(session) << session.error().text();
    if (session) session->keep_plain_tiles(plain);
    return session;
  };
  auto count = [&](std::string_view ending) {
    std::size_t n = 0;
    for (const auto& name : entries_in(cache->root())) n += name.ends_with(ending) ? 1 : 0;
    return n;
  };
  // Two different tiles: one is warmed as plain pixels, the other is already there as a compressed
  // image.
  const content::DisplayTile warmed{0, 1, 0}, shown_before{0, 0, 0};

  // A compressed image cached by a device that samples blocks.
  {
    auto session = open(false);
    ASSERT_TRUE(session);
    // Asking for the image stores it as a side effect, which is the one .ktx2 file counted next.
    ASSERT_TRUE(content::imaging::sheet_image(*session, 0, shown_before, Format::Bc7, never));
  }
  ASSERT_EQ(count(".ktx2"), 1u);

  document::Raster expected;
  {
    auto session = open(true);
    ASSERT_TRUE(session);
    auto written = content::imaging::prepare_sheet_disk(*session, 0, warmed, Format::Bc7, never);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_TRUE(*written);
    EXPECT_EQ(count(".rgb"), 1u);
    EXPECT_EQ(count(".ktx2"), 1u) << "nothing encoded for the warmed tile";
    // The question names Bc7, yet the plain tile satisfies it: for this session either stored form
    // counts as held.
    EXPECT_TRUE(content::imaging::sheet_disk_holds(*session, 0, warmed, Format::Bc7));
    // The compressed image cached before counts as held: nothing is written.
    written = content::imaging::prepare_sheet_disk(*session, 0, shown_before, Format::Bc7, never);
    ASSERT_TRUE(written);
    // True means that the disk holds the tile, whether it was written now or found. The unchanged
    // number of .rgb files tells the two apart.
    EXPECT_TRUE(*written);
    EXPECT_EQ(count(".rgb"), 1u);
    // The expected pixels are reduced directly from the page, so the later comparison does not
    // check the disk against itself.
    content::imaging::SessionPixels source(*session);
    auto fresh = content::imaging::reduce_tile(source, 0, warmed, never);
    ASSERT_TRUE(fresh);
    expected = std::move(*fresh);
  }

  auto session = open(true);
  ASSERT_TRUE(session);
  // The earlier steps may have counted hits of their own, so only the increase by one is checked.
  const std::uint64_t hits = cache->hits();
  auto shown = content::imaging::sheet_tile(*session, 0, warmed, Format::Bc7, never);
  ASSERT_TRUE(shown) << shown.error().display();
  // A tile comes back in one of two forms: compressed blocks in cached, or plain pixels in
  // reduced. The warmed tile must use the second, the one cached before the first.
  EXPECT_FALSE(shown->cached);
  EXPECT_TRUE(same(shown->reduced, expected)) << "the warmed tile's pixels, as reduced from the page";
  EXPECT_EQ(cache->hits(), hits + 1);
  auto old = content::imaging::sheet_tile(*session, 0, shown_before, Format::Bc7, never);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->cached) << "the compressed image cached before is read";
}

}  // namespace
}  // namespace vornet::desktop::disk_cache
