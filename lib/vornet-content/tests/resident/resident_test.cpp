/*
 * Prepares 3D models through an open content session and checks both the result and the memory
 * accounting around it. The pattern is to read the budget's counters, prepare inside an inner
 * scope, compare the counters with what the result holds, then let the result die and compare
 * again. Cancellation is tested by counting the polls of one full run and replaying the call with
 * a stop at chosen polls. The remaining cases cover sizes, refusals, the order in which errors are
 * answered, and two helpers called directly: the headroom adjustment and the plane normalisation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "../pdf_launch.hpp"
#include "fixtures.hpp"
#include "kit/resident_books.hpp"
#include "kit/temp_env.hpp"
#include "resident/sizes.hpp"
#include "resident/sketchup_resident.hpp"

namespace {

using namespace resident_test;

// Gives the index of the first catalog entry that holds a model. A catalog without one records a
// failure but does not stop the caller, which goes on with entry 0.
std::uint64_t model_entry(const ContentSession& session) {
  const auto& entries = session.catalog();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (std::holds_alternative<vornet::document::entry::Model>(entries[i].kind)) return i;
  ADD_FAILURE() << "no model entry";
  return 0;
}

// Bytes the result holds in the budget: its own reservation and every
// reservation of its prepared textures.
std::uint64_t held_by(const ResidentModel& r) {
  // Only host bytes are summed, so the total is comparable with the host counter and with nothing
  // else in Counters.
  std::uint64_t total = r.model.reservation.host();
  for (const auto& image : r.textures.images) total += image.reservation.host();
  for (const auto& binding : r.textures.bindings) total += binding.reservation.host();
  return total;
}

// An index past the end of the texture list does not count, so a material with a dangling texture
// cannot satisfy the check.
bool some_material_textured(const vornet::model::ModelGeometry& g) {
  for (const auto& m : g.appearance.materials)
    if (m.texture && *m.texture < g.appearance.textures.size()) return true;
  return false;
}

// The bytes come from a function, so each book is built when a test asks for it. The legacy flag
// switches on the checks for headroom and zone elements.
struct Book {
  const char* name;
  std::vector<std::uint8_t> (*bytes)();
  bool legacy;
};

const Book kBooks[] = {
    {"sda", [] { return kit::resident::sda_book(); }, false},
    {"zres", [] { return kit::resident::zres_book(); }, true},
};

TEST(ResidentBimx, KitBooksPrepareWithTexturesAndReturnEveryByte) {
  for (const auto& book : kBooks) {
    SCOPED_TRACE(book.name);
    auto budget = PreparationBudget::create();
    auto session = open(book.bytes(), budget);
    const auto entry = model_entry(session);
    // Taken after the session is open, so whatever opening reserved is part of the baseline and
    // later differences belong to the model alone.
    const Counters before = counters(*budget);
    std::vector<std::array<std::uint64_t, 3>> progress;
    {
      // The result lives in this inner scope only. Its reservations go back when the scope ends,
      // which is what the comparison after it relies on.
      auto r = session.resident_model_with_progress(entry, bc7(), {}, [&](ResidentStage s, std::uint64_t d, std::uint64_t n) {
        progress.push_back({static_cast<std::uint64_t>(s), d, n});
      });
      ASSERT_TRUE(r.has_value()) << r.error().display();
      const auto& g = r->model.geometry;
      EXPECT_FALSE(g.meshes.empty());
      ASSERT_FALSE(g.appearance.textures.empty());
      // A material's texture index is used for both lists, so they must have the same length.
      EXPECT_EQ(g.appearance.textures.size(), r->textures.bindings.size()) << "records parallel to bindings";
      EXPECT_FALSE(r->textures.images.empty());
      EXPECT_TRUE(some_material_textured(g));
      for (const auto& t : g.appearance.textures) EXPECT_TRUE(t.pixels.empty()) << "prepared for the GPU, not decoded";
      EXPECT_EQ(r->model.reservation.current_phase(), ReservationPhase::Allocated);
      EXPECT_EQ(r->model.reservation.resource_class(), ResourceClass::Content);
      if (book.legacy) {
        // The legacy result is sized exactly: the containers it holds plus a fixed headroom. A
        // reservation left at the reader's worst case would fail here.
        EXPECT_EQ(r->model.reservation.host(), resident::container_bytes(g) + kLegacyHeadroom);
        EXPECT_FALSE(r->model.elements.zones.empty()) << "the legacy zone element is kept";
      }
      const Counters during = counters(*budget);
      // The difference to the baseline must equal the result's own reservations, so a temporary
      // buffer still charged after the call shows up as a surplus.
      EXPECT_EQ(during.host, before.host + held_by(*r)) << "nothing else stays reserved";
      EXPECT_EQ(during.phases[0], before.phases[0]) << "everything held is allocated";
      EXPECT_FALSE(progress.empty());
    }
    EXPECT_EQ(counters(*budget), before) << "dropping the model returns every byte";
    // The session is still open at this point, so this also shows that an open session by itself
    // holds nothing in the budget.
    EXPECT_TRUE(all_zero(counters(*budget)));
  }
}

// Every poll of the cancellation predicate, cancelled in turn, ends the call
// with Cancelled and leaves the budget exactly as it was.
void cancel_at_every_poll(const std::vector<std::uint8_t>& bytes, std::uint64_t max_runs) {
  // The first run is never stopped and only counts the polls; the later runs repeat it on the same
  // session and budget. This needs a repeated preparation to poll as often as the first one, since
  // a run that never reaches its stop would succeed and fail the assertion.
  auto budget = PreparationBudget::create();
  auto session = open(bytes, budget);
  const auto entry = model_entry(session);
  const Counters before = counters(*budget);
  CountingCancel probe;
  {
    auto r = session.resident_model_with_progress(entry, bc7(), probe.check(), {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  const std::uint64_t polls = probe.polls->load();
  // Besides proving that the predicate is used, this keeps polls - 1 below from wrapping around.
  ASSERT_GT(polls, 0u);
  // Integer division makes max_runs a guide and not a strict cap. With 1000 polls and 400 runs the
  // stride is 2, which gives 500 stops plus the last poll. With 10 polls the stride is 1 and each
  // poll is tried.
  const std::uint64_t stride = std::max<std::uint64_t>(1, polls / max_runs);
  std::vector<std::uint64_t> at;
  for (std::uint64_t k = 0; k < polls; k += stride) at.push_back(k);
  // The stride can step over the final poll, so it is added by hand. When the stride is 1 it is
  // simply tried twice.
  at.push_back(polls - 1);  // the last poll, after everything was prepared
  for (std::uint64_t k : at) {
    CountingCancel stop;
    stop.stop_at = k;
    auto r = session.resident_model_with_progress(entry, bc7(), stop.check(), {});
    ASSERT_FALSE(r.has_value()) << "poll " << k << " of " << polls;
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled) << "poll " << k << ": " << r.error().display();
    // A fatal check, because once bytes have stayed behind, the comparisons of the following runs
    // would fail for the same cause.
    ASSERT_EQ(counters(*budget), before) << "poll " << k;
  }
}

TEST(ResidentBimx, CancellationAtAnyPollLeavesTheBudget) {
  for (const auto& book : kBooks) {
    SCOPED_TRACE(book.name);
    // A fatal failure inside the helper returns from the helper only, so the next book is still
    // tried.
    cancel_at_every_poll(book.bytes(), 400);
  }
}

TEST(ResidentSketchUp, CancellationAtAnyPollLeavesTheBudget) {
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "no samples";
  for (const char* name : {"face.skp", "ui-textured.skp"}) {
    SCOPED_TRACE(name);
    // The SketchUp samples get far fewer stops than the kit books: 1000 polls would give a stride
    // of 40, so 25 stops and the last poll.
    cancel_at_every_poll(kit::read_file(*dir / "skp" / name), 25);
  }
}

// The session answers element queries from the table the resident model left:
// every identity, each element's title, attribute blocks and facts.
void expect_elements_answered(const ContentSession& s, const vornet_skp::elements::Elements& table) {
  using Kind = Fact::Kind;
  auto ids = s.element_ids(0);
  ASSERT_TRUE(ids) << ids.error().display();
  EXPECT_TRUE(ids->complete);
  EXPECT_EQ(ids->ids.size(), table.elements.size());
  EXPECT_EQ(s.element_ids(1).error(), Error(ErrorKind::Missing, "SketchUp files have one model"));
  // A default identity stands for one that the table does not contain. The whole error is
  // compared, so its text is part of the contract.
  EXPECT_EQ(s.element_properties(0, vornet::model::ModelId{}).error(),
            Error(ErrorKind::Missing, "No SketchUp element with this identity"));
  for (const auto& [id, e] : table.elements) {
    auto info = s.element_properties(0, id);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->element.id, id);
    // An element without a name of its own is titled by its definition. If both are empty, the
    // title is empty too.
    EXPECT_EQ(info->element.title, e.name.empty() ? e.definition_name : e.name);
    EXPECT_FALSE(info->record);
    EXPECT_TRUE(info->more.empty());
    ASSERT_EQ(info->element.blocks.size(), e.dictionaries.size());
    for (std::size_t b = 0; b < e.dictionaries.size(); ++b) {
      EXPECT_EQ(info->element.blocks[b].title, e.dictionaries[b].name);
      EXPECT_EQ(info->element.blocks[b].properties.size(), e.dictionaries[b].entries.size());
    }
    const auto& facts = info->facts;
    ASSERT_FALSE(facts.empty());
    EXPECT_EQ(facts[0].kind, Kind::Tag);
    // The tag fact comes first even for untagged elements. For those on Layer0 it is present but
    // carries no name.
    EXPECT_EQ(facts[0].name.has_value(), e.layer != "Layer0") << e.layer;
    // One fact for the tag, two for a definition (its name and its placements) and one for a
    // material. An element with both a definition and a material has four facts, and the material
    // is the last.
    const std::size_t expected = 1 + (e.definition_name.empty() ? 0 : 2) + (e.material.empty() ? 0 : 1);
    ASSERT_EQ(facts.size(), expected);
    if (!e.definition_name.empty()) {
      EXPECT_EQ(facts[1], Fact::named(Kind::Definition, e.definition_name));
      EXPECT_EQ(facts[2].kind, Kind::Placements);
      // The element being asked about is itself a placement, so the count cannot be zero.
      EXPECT_GE(facts[2].count, 1u);
    }
    if (!e.material.empty()) {
      EXPECT_EQ(facts.back(), Fact::named(Kind::Material, e.material));
    }
  }
}

TEST(ResidentSketchUp, EverySamplePreparesAndReturnsEveryByte) {
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "no samples";
  std::size_t prepared = 0, textured = 0;
  for (const auto& file : std::filesystem::directory_iterator(*dir / "skp")) {
    SCOPED_TRACE(file.path().filename().string());
    // Opened without a budget first, so that a file that is no SketchUp file is passed over before
    // a budget exists. Each remaining file then gets a fresh budget, and its counters can be
    // compared with absolute values.
    auto session = ContentSession::open_with(content_test::memory(kit::read_file(file.path())), 0, nullptr);
    if (!session) continue;  // not a SketchUp file at all
    auto budget = PreparationBudget::create();
    auto s = std::move(*session).with_preparation_budget(budget);
    {
      auto r = s.resident_model_with_progress(0, bc7(), {}, {});
      if (!r) {
        // Only files the reader refuses may fail, and they hold nothing.
        EXPECT_NE(r.error().kind, ErrorKind::Internal) << r.error().display();
        EXPECT_NE(r.error().kind, ErrorKind::ResourceLimit) << r.error().display();
        EXPECT_TRUE(all_zero(counters(*budget)));
        continue;
      }
      ++prepared;
      const auto& g = r->model.geometry;
      // Unlike the legacy books, no headroom is added here: the reservation must match the size
      // function exactly.
      EXPECT_EQ(r->model.reservation.host(), resident::sketchup_bytes(g)) << "sized to what the model holds";
      EXPECT_EQ(r->model.reservation.current_phase(), ReservationPhase::Allocated);
      EXPECT_EQ(counters(*budget).host, held_by(*r));
      EXPECT_LE(g.appearance.notes.size(), vornet::model::kMaxNotes);
      EXPECT_EQ(g.appearance.textures.size(), r->textures.bindings.size());
      for (const auto& m : g.appearance.materials) {
        if (m.texture) {
          EXPECT_LT(*m.texture, g.appearance.textures.size());
        }
      }
      if (!g.appearance.textures.empty()) {
        ++textured;
        EXPECT_TRUE(some_material_textured(g));
      }
      auto* doc = std::get_if<std::unique_ptr<sketchup::Document>>(&s.document());
      // The variant must hold a SketchUp document. The check is fatal because the pointer is
      // dereferenced below.
      ASSERT_NE(doc, nullptr);
      ASSERT_NE((*doc)->elements(), nullptr) << "element table left for later queries";
      expect_elements_answered(s, *(*doc)->elements());
      const auto& tags = (*doc)->tags();
      if (tags.untagged) {
        // Using at() turns an index outside the list into an exception, which fails the test
        // instead of reading past the end.
        EXPECT_EQ(tags.names.at(*tags.untagged), "Layer0");
      }
      for (auto h : tags.hidden_tags) EXPECT_LT(h, tags.names.size());
      for (const auto& v : (*doc)->saved_views()) {
        if (auto* image = std::get_if<saved_views::Image>(&v.environment)) {
          // A saved view refers to its environment by position in the model's image list, so the
          // two must have been built from the same numbering.
          EXPECT_LT(image->index, g.environment.images.size());
        }
      }
    }
    EXPECT_TRUE(all_zero(counters(*budget)));
  }
  // Refused files are skipped above, so without these floors the loop would also pass if hardly
  // any sample could be prepared.
  EXPECT_GE(prepared, 10u);
  EXPECT_GE(textured, 2u) << "ui-textured.skp and uv_tile_at.skp carry textures";
}

TEST(ResidentSketchUp, EntryEstimateAndRefusals) {
  // A tiny file is still estimated at 32 MiB, while 2 MiB of input gives 80 MiB, forty times its
  // size. The largest input stays at the maximum, because a wrapped product would ask for too
  // little.
  EXPECT_EQ(resident::sketchup_estimate(100), 33'554'432u);
  EXPECT_EQ(resident::sketchup_estimate(2 * 1024 * 1024), 83'886'080u);
  EXPECT_EQ(resident::sketchup_estimate(UINT64_MAX), UINT64_MAX) << "saturates";
  auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "no samples";
  auto bytes = kit::read_file(*dir / "skp" / "face.skp");
  {
    auto budget = PreparationBudget::create();
    auto s = open(bytes, budget);
    auto r = s.resident_model_with_progress(1, bc7(), {}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Error(ErrorKind::Missing, "SketchUp files have one model"));
    EXPECT_TRUE(all_zero(counters(*budget)));
  }
  {
    // The first reservation is refused as the budget refuses it.
    auto budget = PreparationBudget::with_limits(16 * 1024 * 1024, 1024, false);
    // The limit of 16 MiB is below even the estimate for a 100-byte file. Asking the budget
    // directly for the same amount yields the refusal that the session must pass on unchanged.
    const auto expected = budget->reserve_parts(ResourceClass::Content, resident::sketchup_estimate(bytes.size()), 0);
    ASSERT_FALSE(expected.has_value());
    auto s = open(bytes, budget);
    auto r = s.resident_model_with_progress(0, bc7(), {}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), expected.error());
  }
  {
    // A source that changed answers the validation error first.
    auto changed = std::make_shared<bool>(false);
    // The source shares the flag with the test, so the content can be made to look changed after
    // the session has opened successfully.
    auto session = ContentSession::open_with(std::make_unique<content_test::MemorySource>(bytes, changed), 0, nullptr);
    ASSERT_TRUE(session.has_value());
    *changed = true;
    auto r = session->resident_model_with_progress(0, bc7(), {}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::SourceChanged);
  }
}

// The same call is made on both sides of the change flag. With the source unchanged it gives the
// format's own refusal, and once the flag is set the changed source takes precedence over it.
TEST(ResidentPdf, PdfHasNoModelAfterValidation) {
  auto dir = kit::samples_dir();
  const auto launch = content_test::build_tree_launch();
  if (!dir || !launch) GTEST_SKIP() << "no samples or PDF helper";
  auto changed = std::make_shared<bool>(false);
  auto session = ContentSession::open_with(
      std::make_unique<content_test::MemorySource>(kit::read_file(*dir / "pdf" / "wren-assembly-manual.pdf"), changed),
      0, &*launch);
  ASSERT_TRUE(session.has_value()) << session.error().display();
  auto r = session->resident_model_with_progress(0, bc7(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Error(ErrorKind::Unsupported, "PDF files have no 3D model"));
  *changed = true;
  r = session->resident_model_with_progress(0, bc7(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::SourceChanged) << "validation answers first";
}

// The legacy reader reserves for its worst case and the result is cut to what
// it holds; a geometry larger than the reservation grows it through the budget
// and is refused only with the budget's own sentence.
TEST(ResidentLegacy, HeadroomShrinksOrGrowsThroughTheBudget) {
  vornet::model::ModelGeometry g;
  g.meshes.resize(3);
  g.meshes[0].positions.resize(1000);
  g.meshes[1].triangles.resize(500);
  const std::uint64_t holds = resident::container_bytes(g);
  // A lower bound from the two filled arrays: 1000 positions of 24 bytes and 500 triangles of 12
  // bytes make at least 30,000 bytes.
  EXPECT_GE(holds, 1000u * 24 + 500u * 12);

  // The limit leaves 96 bytes free beside the first reservation, which is itself 4000 bytes larger
  // than needed. Shrinking must give those 4000 back, leaving 4096 free.
  auto budget = PreparationBudget::with_limits(holds + kLegacyHeadroom + 4096, 1024, false);
  auto big = budget->reserve_parts(ResourceClass::Content, holds + kLegacyHeadroom + 4000, 0);
  ASSERT_TRUE(big.has_value());
  ASSERT_TRUE(release_preparation_headroom(g, *big).has_value());
  EXPECT_EQ(big->host(), holds + kLegacyHeadroom);

  auto small = budget->reserve_parts(ResourceClass::Content, 10, 0);
  ASSERT_TRUE(small.has_value());
  auto other = budget->reserve_parts(ResourceClass::Content, 0, 0);
  // The growth that follows needs almost the full size, and only 4086 bytes are free until this
  // assignment replaces the large reservation with an empty one.
  big = std::move(other);  // frees the first reservation
  ASSERT_TRUE(release_preparation_headroom(g, *small).has_value()) << "grown while memory is free";
  EXPECT_EQ(small->host(), holds + kLegacyHeadroom);
  EXPECT_EQ(counters(*budget).host, holds + kLegacyHeadroom);

  g.meshes[2].normals.resize(1000);  // now more than the budget allows
  const std::uint64_t grown = resident::container_bytes(g) + kLegacyHeadroom;
  // Growing asks the budget only for the difference to what is already held. A direct request for
  // that same difference therefore produces the error text to expect.
  const auto refusal = budget->reserve_parts(ResourceClass::Content, grown - small->host(), 0);
  ASSERT_FALSE(refusal.has_value());
  auto r = release_preparation_headroom(g, *small);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), refusal.error());
  EXPECT_EQ(small->host(), holds + kLegacyHeadroom) << "a refusal changes nothing";
}

// All four numbers are divided by the length of the normal, and the offset is then multiplied by
// 0.0254. For (3, 4, 0, 5) the length is 5, which gives (0.6, 0.8, 0, 1) and a final offset of
// 0.0254.
TEST(SavedViews, PlaneNormalisation) {
  struct Case {
    std::array<double, 4> in;
    std::optional<std::array<double, 4>> out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The cases without a result are normals that are zero or too short to give a direction, and
  // values that are infinite or not a number, in the normal or in the offset.
  const Case cases[] = {
      {{0, 0, 2, -10}, std::array<double, 4>{0, 0, 1, -5 * 0.0254}},
      {{3, 4, 0, 5}, std::array<double, 4>{0.6, 0.8, 0, 0.0254}},
      {{0, 0, 0, 1}, std::nullopt},
      {{1e-13, 0, 0, 1}, std::nullopt},
      {{inf, 0, 0, 1}, std::nullopt},
      {{1, 0, 0, inf}, std::nullopt},
      {{std::nan(""), 1, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto n = saved_views::normalise(c.in);
    ASSERT_EQ(n.has_value(), c.out.has_value()) << c.in[0] << " " << c.in[3];
    // The assertion above has established that both sides are empty here, so there are no numbers
    // to compare.
    if (!n) continue;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR((*n)[i], (*c.out)[i], 1e-12);
  }
}

}  // namespace
