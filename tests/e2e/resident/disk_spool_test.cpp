/*
 * Checks that a legacy model read under short memory passes through a temporary file in the
 * display cache and leaves nothing behind. The test writes a generated book to an isolated home,
 * opens it with a disk cache, and gives the session a budget that has been told memory is low.
 * Progress calls during the read sample the cache folder, since the spool file is gone afterwards.
 * Once the result is destroyed, the files, the spool quota and the budget must all be back at
 * zero.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/resident_books.hpp"
#include "kit/temp_env.hpp"
#include "vornet-desktop/disk_cache.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-content/session.hpp"

namespace {

using namespace vornet;
using namespace std::chrono_literals;

std::size_t spool_files(const std::filesystem::path& root) {
  std::size_t n = 0;
  if (!std::filesystem::exists(root)) return 0;
  for (const auto& e : std::filesystem::directory_iterator(root))
    if (e.path().filename().string().starts_with(".tmp-model-spool-")) ++n;
  return n;
}

// Answers the index of the first model in the catalogue. It is also 0 when there is none, so the
// caller needs a book known to hold a model.
std::uint64_t model_entry(const content::ContentSession& s) {
  for (std::size_t i = 0; i < s.catalog().size(); ++i)
    if (std::holds_alternative<document::entry::Model>(s.catalog()[i].kind)) return i;
  return 0;
}

// With memory short, a legacy model opened through the desktop library spools its
// decoded geometry into the display cache folder; the spool file lives only
// while the model is prepared, and the budget gets every byte back.
TEST(ResidentDiskSpool, LegacyGeometryGoesThroughTheCacheSpools) {
  kit::IsolatedHome home;
  const auto book = home.root() / "legacy.bimx";
  {
    const auto bytes = kit::resident::zres_book(300);
    std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  auto cache = std::make_shared<desktop::disk_cache::DiskCache>(home.cache() / "display", 64ull << 20);
  auto opened = desktop::file_source::open_content(book, cache);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  ASSERT_NE(opened->legacy(), nullptr) << "open_content attaches the model spools";
  auto budget = content::PreparationBudget::create();
  // The session is moved out of `opened`, so the check on its spools has to come before this.
  auto session = std::move(*opened).with_preparation_budget(budget);
  budget->observe(0, 0,
                  content::memory::Observation{0s, content::memory::HostMemory{1ull << 30, 1024},
                                               content::memory::device::Unknown{}, content::memory::Pressure::Normal},
                  std::nullopt);
  std::size_t during = 0;
  {
    // This block ends the result's life before the usage checks below, which expect that nothing
    // is still held for the model.
    content::textures::ModelTextureCapabilities caps;
    caps.encoded = image::Format::Bc7;
    auto r = session.resident_model_with_progress(
        model_entry(session), caps, {}, [&](content::ResidentStage, std::uint64_t, std::uint64_t) {
          // The largest count is kept because a later progress call may come when the file is
          // already gone: counts of 0, 1, 0 leave 1.
          during = std::max(during, spool_files(cache->root()));
        });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_GE(r->model.geometry.meshes.size(), 3u);
    EXPECT_FALSE(r->model.geometry.appearance.textures.empty());
  }
  EXPECT_EQ(during, 1u) << "the geometry was spooled to disk while it was read";
  EXPECT_EQ(spool_files(cache->root()), 0u) << "the spool file is gone with the spool";
  EXPECT_EQ(cache->spool_usage().load(), 0u) << "the spool quota is returned";
  auto usage = budget->usage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->host_used, 0u);
  EXPECT_EQ(usage->device_used, 0u);
}

}  // namespace
