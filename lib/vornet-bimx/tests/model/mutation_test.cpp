// Seeded damage to both archive kinds: every outcome is a model or an issue,
// within the budget, without a crash.
#include <gtest/gtest.h>

#include <random>

#include "fixtures.hpp"
#include "vornet-bimx/model/legacy.hpp"

namespace {

using namespace model_test;
namespace bm = vornet::bimx::model;

// One compressed cube placed once, with a material whose 4 x 4 texture needs 4 * 4 * 4 = 64 bytes.
// Pools are copied into the archive, so the cube has to be appended to its pool first.
std::vector<std::uint8_t> sda_archive() {
  kit::sda::Archive a;
  kit::sda::Pool p;
  p.id = kit::sda::id(1, 1);
  p.compressed = true;
  const auto mat = kit::sda::id(5, 3);
  kit::sda::Definition d;
  d.id = kit::sda::id(2, 2);
  d.meshes.push_back(kit::sda::append(p, kit::sda::cube({0, 0, 0}, mat)));
  d.instances = {kit::sda::placed(kit::sda::id(3, 4), {1, 2, 3})};
  kit::sda::Pool img;
  img.id = kit::sda::id(9, 1);
  img.data.assign(64, 200);
  kit::sda::Texture t;
  t.id = kit::sda::id(6, 5);
  t.width = t.height = 4;
  t.variants = {{5 | 1 << 8, img.id, 0}};
  kit::sda::Material m;
  m.id = mat;
  m.texture = t.id;
  a.pools = {p, img};
  a.definitions = {d};
  a.textures = {t};
  a.materials = {m};
  return kit::sda::write(a);
}

// The legacy counterpart: one quad in an element marked 17, with a single textured material.
std::vector<std::uint8_t> zres_archive() {
  kit::zres::Model m;
  kit::zres::Material mat;
  mat.texture = 4;
  m.materials = {mat};
  m.textures = {{4, kit::zres::dds(4, 4, 1), 0}};
  m.elements = {{kit::zres::guid(1), 17, {kit::zres::quad({0, 0, 0})}}};
  return kit::zres::package(kit::zres::build(m));
}

// Loads 150 damaged copies. Each seed starts its own generator, so a reported seed can be replayed
// alone.
void mutate(bool sda, std::uint32_t seed_base) {
  const auto archive = sda ? sda_archive() : zres_archive();
  int loaded = 0;
  for (std::uint32_t seed = seed_base; seed < seed_base + 150; ++seed) {
    std::mt19937 rng(seed);
    auto damaged = archive;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      const std::size_t at = rng() % damaged.size();
      // About one change in three writes a random byte; the others flip a single bit.
      damaged[at] = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(damaged[at] ^ (1 << (rng() % 8)));
    }
    auto o = open(book_with(damaged, sda));
    // The damage is done before the book is built around the archive, so the book itself must
    // still open.
    ASSERT_TRUE(o.document);
    Budget budget;
    budget.limit = 256ULL << 20;
    const auto entry = model_entry(*o.document);
    auto prepare = [](const std::vector<vornet::texture::SourceTexture>& t) { return bm::prepare_rgba(t, {}); };
    bool ok = false;
    if (sda) {
      bm::SdaHooks h;
      h.prepare = prepare;
      auto r = bm::resident_sda_geometry(*o.document, entry, h, budget.reserve(), {}, {});
      ok = r && r->has_value();
    } else {
      bm::LegacyHooks h;
      h.reserve = budget.reserve();
      h.prepare = prepare;
      auto r = bm::resident_legacy_geometry(*o.document, entry, h, {}, {});
      ok = r.has_value();
      if (!r) {
        EXPECT_FALSE(r.error().message.empty());
      }
    }
    loaded += ok ? 1 : 0;
    EXPECT_LE(budget.peak, budget.limit);
    // The result went out of scope with its branch, so both a loaded model and a refused one must
    // have returned every byte.
    EXPECT_EQ(budget.held, 0U) << seed;
  }
  // Some damage lands in bytes nobody reads; most is refused.
  EXPECT_GT(loaded, 0);
  // If all 150 copies loaded, the damage would not be reaching the checks at all.
  EXPECT_LT(loaded, 150);
}

TEST(ModelMutation, SdaArchives) { mutate(true, 1000); }
TEST(ModelMutation, ZresArchives) { mutate(false, 5000); }

}  // namespace
