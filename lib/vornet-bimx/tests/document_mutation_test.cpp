// Seeded byte mutations of small books in both container kinds: opening and
// reading every entry either succeeds or fails with an issue, never crashes or
// reads outside its limits (the sanitizers watch).
#include <gtest/gtest.h>

#include <random>

#include "kit/bimx_book.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"

namespace {

using namespace vornet::bimx;
namespace book = kit::book;

// At 100 dpi the sheet is 600 by 100 pixels, two tiles wide, and at 50 dpi 300 by 50, a single
// tile.
book::Book small_book() {
  book::Book b;
  b.project_preview = true;
  book::Sheet s;
  s.width = 6;
  s.height = 1;
  s.dpis = {100, 50};
  b.sheets.push_back(s);
  book::Model m;
  m.legacy = true;
  b.models.push_back(m);
  return b;
}

// Results other than a failed open are thrown away: a mutated book may fail any call, so the test
// rests on the calls returning at all.
void exercise(const std::vector<std::uint8_t>& bytes) {
  auto doc = BimxDocument::open(std::make_unique<kit::MemSource>(bytes));
  if (!doc) {
    EXPECT_FALSE(doc.error().message.empty());
    return;
  }
  for (const auto& c : doc->project_preview_candidates()) (void)doc->decode(c.member, vornet::image::kThumbnailLimits);
  for (std::size_t e = 0; e < doc->catalog().entries.size(); ++e) {
    (void)doc->preview_bytes(e);
    (void)doc->selected_payload(e, {});
    (void)doc->layout_metadata(e);
    (void)doc->thumbnail(e);
    auto plan = doc->plan(e);
    if (!plan) continue;
    // Columns 0 to 2 go one past the two tiles of the 600-pixel level, so requests outside the
    // grid run too.
    for (const auto& level : (*plan)->levels)
      for (std::uint32_t column = 0; column < 3; ++column) (void)doc->tile(e, level.id, column, 0);
    (void)doc->validate_grid(e);
  }
}

TEST(DocumentMutation, MutatedBooksFailCleanly) {
  const std::vector<std::uint8_t> originals[] = {book::bxpk(small_book()), book::bxcn([] {
                                                   auto b = small_book();
                                                   b.models[0].legacy = false;
                                                   return b;
                                                 }())};
  // One fixed sequence feeds both containers, so an added or removed draw changes the mutations
  // that follow it.
  std::mt19937 rng(20261216);
  for (const auto& original : originals) {
    exercise(original);
    for (int round = 0; round < 150; ++round) {
      auto bytes = original;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < edits; ++i) {
        // Indexes and headers sit at the ends of a container: aim there often.
        const std::size_t span = std::min<std::size_t>(bytes.size(), 8192);
        const std::size_t pick = rng() % 3;
        // The last choice counts back from the final byte; span never exceeds the size, so no
        // index falls outside. In a book of 5,000 bytes span is 5,000 and all three picks cover it
        // whole.
        const std::size_t at = pick == 0   ? rng() % bytes.size()
                               : pick == 1 ? rng() % span
                                           : bytes.size() - 1 - rng() % span;
        switch (rng() % 3) {
          case 0: bytes[at] = static_cast<std::uint8_t>(rng()); break;
          // Flipping one bit is sure to change the byte, while the other two may write the value
          // already there.
          case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
          default: bytes[at] = (rng() % 2) ? 0x00 : 0xFF; break;
        }
      }
      exercise(bytes);
    }
  }
}

}  // namespace
