// The display disk cache folder: ownership, inventory, trimming, clearing and
// the read-only use of a folder another process owns.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "kit/temp_env.hpp"
#include "test_util.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::desktop::disk_cache {
namespace {

namespace fs = std::filesystem;
using testing::write_text;

void write_aged(const fs::path& path, std::size_t size, std::int64_t seconds) {
  write_text(path, std::string(size, 'x'));
  // The first time is the access time and the second the modification time. Setting both to whole
  // seconds fixes the eviction order, which files written moments apart would leave to chance.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int in_child(Body body) {
  // The ownership tests need a real second process. The child leaves through _exit so that it runs
  // none of the parent's exit handlers and does not flush its copied output buffers.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 100 stands for a child that ended by a signal, apart from the small codes that the bodies
  // return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(DiskCache, FirstUseCreatesThePrivateFolderAndItsLock) {
  kit::IsolatedHome home;
  auto cache = DiskCache::default_cache();
  ASSERT_TRUE(cache);
  const fs::path root = home.cache() / "vornet" / "display-p4-r1";
  EXPECT_EQ(cache->root(), root);
  EXPECT_FALSE(fs::exists(root)) << "construction touches no file";
  EXPECT_EQ(cache->capacity(), 8ull << 30);
  EXPECT_EQ(cache->diagnostics(),
            "Disk tile lookups this session: 0 hits / 0 misses; not opened or busy. RAM hits bypass disk.");
  // usage is the first call that touches the disk: it creates the folder and takes the lock, which
  // moves the status text from "not opened or busy" to "read/write".
  ASSERT_EQ(cache->usage(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The mask drops the file-type bits. 0700 keeps other users out of the cached drawings.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The lock lies beside the folder and not in it, so it is neither an entry to count nor
  // something that clearing could delete.
  EXPECT_TRUE(fs::exists(home.cache() / "vornet" / ".display-p4-r1.lock"));
  EXPECT_EQ(cache->diagnostics(),
            "Disk tile lookups this session: 0 hits / 0 misses; read/write. RAM hits bypass disk.");
  cache->set_enabled(false);
  EXPECT_EQ(cache->diagnostics(),
            "Disk tile lookups this session: 0 hits / 0 misses; disabled. RAM hits bypass disk.");
}

TEST(DiskCache, NoCacheWithoutAnAbsoluteRoot) {
  kit::IsolatedHome home;
  // A relative XDG_CACHE_HOME is ignored and not resolved against the working directory. With HOME
  // unset as well there is no fallback, so no cache is made.
  kit::ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");
  kit::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(DiskCache::default_cache());
}

TEST(DiskCache, OpeningSortsLeftoversAndCountsOnlyEntries) {
  kit::TempDir dir;
  const fs::path root = dir / "display";
  // These first four files, the temporaries and the .page and .index files, are deleted on
  // opening. A file of an unknown kind such as notes.txt stays but is not counted.
  write_aged(root / ".tmp-7", 10, 1000);
  write_aged(root / ".tmp-model-spool-3", 10, 1000);
  write_aged(root / "m-a.page", 10, 1000);
  write_aged(root / "m-b.index", 10, 1000);
  write_aged(root / "notes.txt", 10, 1000);
  write_aged(root / "a.rgb", 5, 1000);
  write_aged(root / "b.png", 7, 1000);
  // A folder and a symbolic link carry an entry's ending but are not regular files. They are left
  // alone and add nothing, so usage is 5 + 7 = 12; following the link would count b.png twice.
  fs::create_directory(root / "sub.ktx2");
  fs::create_symlink(root / "b.png", root / "link.ktx2");
  DiskCache cache(root, 1 << 20);
  ASSERT_EQ(cache.usage(), 12u);
  EXPECT_EQ(listing(root), (std::vector<std::string>{"a.rgb", "b.png", "link.ktx2", "notes.txt", "sub.ktx2"}));
}

TEST(DiskCache, OpeningTrimsLeastRecentFirstWithNamesBreakingTies) {
  kit::TempDir dir;
  const fs::path root = dir / "display";
  write_aged(root / "t1.ktx2", 600, 1000);
  write_aged(root / "t2.ktx2", 600, 2000);
  write_aged(root / "t3.ktx2", 600, 3000);
  {
    // 1,800 bytes must come under 1,000: dropping t1 leaves 1,200 and dropping t2 leaves 600. The
    // scope ends this cache before the next one opens the same folder.
    DiskCache cache(root, 1000);
    ASSERT_TRUE(cache.maintain());
    EXPECT_EQ(listing(root), std::vector<std::string>{"t3.ktx2"});
  }
  write_aged(root / "b.png", 600, 3000);
  write_aged(root / "a.png", 600, 3000);
  // All three files now have the same time and add up to 1,800 bytes. One has to go to fit 1,300,
  // and a.png is first by name.
  DiskCache cache(root, 1300);
  ASSERT_TRUE(cache.maintain());
  EXPECT_EQ(listing(root), (std::vector<std::string>{"b.png", "t3.ktx2"}));
  // A smaller capacity takes effect at the next access.
  cache.set_capacity(700);
  // 1,200 bytes no longer fit in 700. b.png sorts before t3.ktx2, so it goes and 600 remain.
  ASSERT_TRUE(cache.maintain());
  EXPECT_EQ(listing(root), std::vector<std::string>{"t3.ktx2"});
  EXPECT_EQ(cache.usage(), 600u);
}

TEST(DiskCache, ClearRemovesEntriesAndIsSingleFlight) {
  kit::TempDir dir;
  const fs::path root = dir / "display";
  DiskCache empty(dir / "empty", 1 << 20);
  // Clearing a cache whose folder does not exist yet succeeds with 0 bytes.
  EXPECT_EQ(empty.clear(), 0u);

  write_aged(root / "a.ktx2", 100, 1000);
  write_aged(root / "b.png", 50, 1000);
  write_aged(root / "keep.txt", 50, 1000);
  DiskCache cache(root, 1 << 20);
  // clear returns the bytes it removed, 100 + 50. keep.txt has the size of an entry but is neither
  // counted nor removed.
  ASSERT_EQ(cache.clear(), 150u);
  EXPECT_EQ(cache.usage(), 0u);
  EXPECT_EQ(listing(root), std::vector<std::string>{"keep.txt"});
}

TEST(DiskCache, ClearReportsAtMostEightFailuresAndTheBytesLeft) {
  kit::TempDir dir;
  const fs::path root = dir / "display";
  // The rising times give the ten entries a known order, so e0 is the first failure in the
  // message.
  for (int i = 0; i < 10; ++i) write_aged(root / ("e" + std::to_string(i) + ".ktx2"), 10, 1000 + i);
  DiskCache cache(root, 1 << 20);
  // Reading the usage here makes the cache take its inventory while the entries are still files.
  // Opened later, it would find folders and leave them out.
  ASSERT_EQ(cache.usage(), 100u);
  // Entries that became folders behind the cache's back cannot be deleted.
  for (int i = 0; i < 10; ++i) {
    const fs::path path = root / ("e" + std::to_string(i) + ".ktx2");
    fs::remove(path);
    write_text(path / "inside", "x");
  }
  auto cleared = cache.clear();
  ASSERT_FALSE(cleared);
  // Entries that could not be deleted stay on the books: 10 x 10 bytes are still reported.
  EXPECT_TRUE(cleared.error().starts_with("Some generated tiles could not be cleared. 100 bytes remain. e0.ktx2: "))
      << cleared.error();
  // Seven semicolons separate eight failures, although all ten deletions failed.
  EXPECT_EQ(std::count(cleared.error().begin(), cleared.error().end(), ';'), 7);
  EXPECT_EQ(cache.usage(), 100u);
}

TEST(DiskCache, AFileWhereTheFolderBelongsDisablesTheCacheQuietly) {
  kit::TempDir dir;
  write_text(dir / "display", "user data");
  DiskCache cache(dir / "display", 1 << 20);
  // The wrong kind of file is reported by the return values alone, with nothing thrown. Its
  // content is checked again after clear and usage, since those must not replace it either.
  EXPECT_FALSE(cache.maintain());
  EXPECT_TRUE(cache.read_only_fallback());
  EXPECT_EQ(testing::read_text(dir / "display"), "user data");
  EXPECT_FALSE(cache.clear());
  EXPECT_FALSE(cache.usage());
  EXPECT_EQ(testing::read_text(dir / "display"), "user data");
}

TEST(DiskCache, ASecondProcessFallsBackToReadOnly) {
  kit::TempDir dir;
  const fs::path root = dir / "display";
  write_aged(root / "a.ktx2", 100, 1000);
  // The owner stays in scope until the child has finished, so the folder is held for the whole of
  // the child's run.
  DiskCache owner(root, 1 << 20);
  ASSERT_TRUE(owner.maintain());
  const int status = in_child([&] {
    DiskCache second(root, 10);  // would evict everything if it could write
    // Each check returns its own code, so the exit status tells which one failed.
    if (second.maintain()) return 1;
    if (!second.read_only_fallback()) return 2;
    if (second.diagnostics().find("read-only fallback (cache busy or unavailable)") == std::string::npos) return 3;
    if (second.usage()) return 4;  // the lock is still held by the owner
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(listing(root), std::vector<std::string>{"a.ktx2"});
}

TEST(CacheNamespace, RefusesAFileAndABusyFolder) {
  kit::TempDir dir;
  write_text(dir / "file", "x");
  auto refused = cache_namespace::own(dir / "file");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Cache namespace is not a directory");
  // held must stay alive while the child tries, because ownership lasts as long as this object.
  auto held = cache_namespace::own(dir / "folder");
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  const int status = in_child([&] {
    auto busy = cache_namespace::own(dir / "folder");
    return !busy && busy.error().starts_with("Cache busy or unavailable: ") ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vornet::desktop::disk_cache
