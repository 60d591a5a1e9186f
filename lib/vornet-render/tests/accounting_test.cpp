// The accounting pieces one by one: the clock, receipts, mesh, image, instance
// and fixed memory, against a real budget.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "vornet-render/fixed_memory.hpp"
#include "vornet-render/instance_memory.hpp"
#include "vornet-render/mesh_memory.hpp"

namespace vornet::render {
namespace {

// Drives the accounting types by hand, with a completion clock and a slab view the test moves
// itself in place of a real device. Bytes are first reserved from a budget, then committed to a
// memory object, and from then on follow what the slab view or the instance count says. Freed
// bytes pass through a retiring stage: they stay in the budget until the clock completes a later
// submission, and return at the next reconcile or collect after that. So the tests repeat one
// order: free, check the bytes are still held, complete submissions, reconcile or collect, check
// for zero.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Reads the ledger afresh at each call, so the same expression can be compared before and after a
// step. The result of usage() is dereferenced unchecked and so must hold a value. In the literals
// it is compared with, the GPU bytes come second.
content::Bytes class_bytes(const std::shared_ptr<content::PreparationBudget>& b, content::ResourceClass c) {
  return b->usage()->classes[static_cast<std::size_t>(c)];
}

TEST(Completion, MarkersRetireAndReleaseInOrder) {
  GpuCompletion clock;
  EXPECT_TRUE(clock.released(0));
  EXPECT_FALSE(clock.released(1));
  EXPECT_TRUE(clock.retirements_complete());
  // Submits and completes at once, so nothing is in flight and both counts stand at 3 when the
  // retirement is asked for.
  for (int i = 0; i < 3; ++i) clock.complete(clock.submit());
  EXPECT_EQ(clock.completed(), 3u);
  // The marker lies two submissions past the last one: 3 + 2 = 5. Whatever retires now is held
  // until submission 5 completes, which is why later tests complete three submissions to get past
  // a marker.
  EXPECT_EQ(clock.retire(), 5u);
  EXPECT_FALSE(clock.retirements_complete());
  clock.submit();
  clock.submit();
  // Only the completion that reaches the pending marker returns true; 4 is short of 5. Reaching it
  // also clears the marker to 0, checked below.
  EXPECT_FALSE(clock.complete(4));
  EXPECT_TRUE(clock.complete(5)) << "reaching the watermark wakes the host once";
  EXPECT_EQ(clock.retirement(), 0u);
  EXPECT_TRUE(clock.retirements_complete());
  clock.complete(3);  // out of order never lowers
  EXPECT_EQ(clock.completed(), 5u);
  GpuCompletion top;
  top.set_submitted_for_test(kMax - 1);
  // Two past kMax - 1 would wrap to 0, a marker that counts as released at once. The sum stops at
  // kMax instead.
  EXPECT_EQ(top.retire(), kMax);
  // The first argument stays true in both calls, so the error text alone keeps the pipelines from
  // being ready, and a later status without one clears it.
  clock.pipeline_status(true, "link failed");
  EXPECT_FALSE(clock.pipelines_ready()) << "an error is never ready";
  clock.pipeline_status(true, std::nullopt);
  EXPECT_FALSE(clock.pipeline_error().has_value());
}

TEST(Receipts, BoundsAndTableSlots) {
  auto budget = content::PreparationBudget::create();
  auto r = UploadReceipt::reserve(1024, budget);
  ASSERT_TRUE(r.has_value());
  // 1024 is the largest count accepted; 0 and 1025, just outside the range, get the same refusal.
  EXPECT_EQ(r->bookkeeping.host(), 41'072u);
  EXPECT_EQ(UploadReceipt::reserve(0, budget).error(), "Model upload dependencies exceed bounded receipt");
  EXPECT_EQ(UploadReceipt::reserve(1025, budget).error(), "Model upload dependencies exceed bounded receipt");
  // finish consumes its receipt, so each case needs a fresh one with room for a single dependency.
  auto one = [&] { return std::move(*UploadReceipt::reserve(1, budget)); };
  // One mesh and one image both fit a receipt reserved for 1, as each list is held to the count by
  // itself. Two meshes do not fit, even with no image.
  EXPECT_TRUE(UploadReceipt::finish(one(), {1}, {2}).has_value()) << "separate capacities";
  EXPECT_EQ(UploadReceipt::finish(one(), {1, 2}, {}).error(), "Model mesh receipt exceeds preallocation");
  EXPECT_EQ(UploadReceipt::finish(one(), {}, {}).error(), "Model upload receipt has no asset dependencies");
  UploadReceipts table;
  // Keeps the receipts alive while the table fills: a slot whose receipt has no owner left counts
  // as free, and the table would then never be full.
  std::vector<std::shared_ptr<UploadReceipt>> held;
  for (std::size_t i = 0; i < kReceiptSlots; ++i) {
    held.push_back(*UploadReceipt::finish(one(), {i + 1}, {}));
    ASSERT_TRUE(table.register_receipt(held.back()).has_value());
  }
  auto extra = *UploadReceipt::finish(one(), {99}, {});
  EXPECT_EQ(table.register_receipt(extra).error(), "Model upload receipt table is full; wait for GPU extraction");
  // Acknowledging frees the slot though the test still owns the receipt. The extra receipt then
  // takes it, so the table is full again before the next case drops one.
  held[5]->acknowledge(7);
  EXPECT_TRUE(table.register_receipt(extra).has_value()) << "an acknowledged slot is free";
  held[9].reset();
  EXPECT_TRUE(table.register_receipt(*UploadReceipt::finish(one(), {100}, {})).has_value()) << "a dropped receipt frees its slot";
}

// A slab view set by the test.
struct FakeSlabs : SlabView {
  // Up to three slabs for each mesh; an empty entry means that slab is not used. A mesh missing
  // from the map has not been placed or has been freed.
  std::map<MeshId, std::array<std::optional<std::uint64_t>, 3>> meshes;
  std::map<std::uint64_t, SlabInfo> slabs;
  std::optional<std::array<std::optional<std::uint64_t>, 3>> mesh_slabs(MeshId m) const override {
    auto it = meshes.find(m);
    return it == meshes.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<SlabInfo> slab(std::uint64_t s) const override {
    auto it = slabs.find(s);
    return it == slabs.end() ? std::nullopt : std::optional(it->second);
  }
  // Looks a buffer up by its own id, not its slab's, so a buffer is live for as long as some slab
  // still names it.
  bool buffer_live(std::uint64_t b) const override {
    for (const auto& [id, s] : slabs)
      if (s.buffer && s.buffer->first == b) return true;
    return false;
  }
};

TEST(MeshMemory, LayoutRefusalsAndEstimates) {
  auto budget = content::PreparationBudget::with_limits(1ull << 40, 1ull << 40, false);
  MeshMemory memory;
  struct Case {
    std::uint64_t stride, vertices, index_bytes;
    const char* error;
  };
  // Strides from 1 to 256 pass the first check, so the last case reaches the multiplication: 256
  // times kMax / 128 is about twice what 64 bits hold and must be refused, not wrapped to a small
  // size.
  const Case refused[] = {{0, 10, 0, "Stream mesh vertex stride exceeds admitted layout"},
                          {257, 10, 0, "Stream mesh vertex stride exceeds admitted layout"},
                          {32, 0, 0, "Stream mesh cannot allocate empty data"},
                          {256, kMax / 128, 0, "Mesh allocation size overflow"}};
  for (const Case& c : refused) EXPECT_EQ(memory.reserve_layout(budget, c.stride, c.vertices, c.index_bytes).error(), c.error);
  auto a = memory.reserve_layout(budget, 32, 1000, 6000);
  ASSERT_TRUE(a.has_value());
  // Three small slab bounds of 5,242,880 bytes make 15,728,640 on each side, and the host side
  // adds 4096 for the mesh itself.
  EXPECT_EQ(a->mesh.host(), 15'732'736u);
  EXPECT_EQ(a->mesh.device(), 15'728'640u);
  // 8 * 1,048,576 is 8,388,608 vertex bytes, over the small slab limit, and there are no indices.
  // The device side is 8,388,608 + 1024 for the large slab plus one small bound of 5,242,880,
  // together 13,632,512. The host side is 4096 + 5,242,880, plus 4096 for the mesh, together
  // 5,251,072.
  auto big = memory.reserve_layout(budget, 8, 1'048'576, 0);
  EXPECT_EQ(big->mesh.host(), 5'251'072u);
  EXPECT_EQ(big->mesh.device(), 13'632'512u);
  // The bound changes at 4 MiB, host bytes first. One byte below it, a mesh may open a shared slab
  // and is charged 5 MiB on both sides. From 4 MiB on it is charged its own size plus 1024 on the
  // device and only 4096 on the host.
  EXPECT_EQ(*slab_bound(4'194'303), (std::pair<std::uint64_t, std::uint64_t>{5'242'880, 5'242'880}));
  EXPECT_EQ(*slab_bound(4'194'304), (std::pair<std::uint64_t, std::uint64_t>{4096, 4'195'328}));
}

TEST(MeshMemory, PlacedMeshesKeepTheirBuffersAndReturnTheRest) {
  auto budget = content::PreparationBudget::with_limits(1ull << 40, 1ull << 40, false);
  MeshMemory memory;
  GpuCompletion clock;
  FakeSlabs slabs;
  // The lambda returns void because ASSERT_TRUE needs that. A failed assertion leaves only the
  // lambda, and the test goes on.
  auto commit = [&](MeshId id) {
    auto a = memory.reserve_layout(budget, 32, 100, 0);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(std::move(*a).commit(id, memory).has_value());
  };
  commit(1);
  commit(2);
  // Reserving knows no id, so the duplicate shows only at commit. The exact byte total checked
  // after the reconcile proves that the refused admission left nothing in the ledger.
  auto dup = memory.reserve_layout(budget, 32, 100, 0);
  EXPECT_EQ(std::move(*dup).commit(1, memory).error(), "Mesh allocation admission is duplicate or full");
  slabs.slabs[10] = SlabInfo{false, std::pair{std::uint64_t{77}, std::uint64_t{4'194'304}}};
  slabs.meshes[1] = {10, std::nullopt, std::nullopt};
  slabs.meshes[2] = {10, std::nullopt, std::nullopt};
  memory.reconcile(slabs, clock);
  auto snap = memory.snapshot();
  EXPECT_EQ(snap.pending, 0u);
  EXPECT_EQ(snap.buffers, 1u) << "two meshes in one slab share one buffer entry";
  EXPECT_EQ(snap.meshes, 2u);
  // The estimates give way to what was placed: the device side is the buffer's real 4,194,304
  // bytes, counted once, and the host side is one slab bound plus 4096 for each of the two meshes.
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Geometry), (content::Bytes{5'242'880 + 2 * 4096, 4'194'304}));
  // The engine frees both meshes and the slab; bytes wait for the GPU.
  slabs.meshes.clear();
  slabs.slabs.clear();
  memory.reconcile(slabs, clock);
  // The shared buffer and the two meshes each retire as an entry of their own.
  EXPECT_EQ(memory.snapshot().retiring, 3u);
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Geometry).gpu, 4'194'304u) << "held until the fence";
  // The marker is read again on each turn and falls to 0 once it is reached, which ends the loop.
  // The bytes do not return by themselves; the reconcile after it collects them.
  for (std::uint64_t m = clock.submitted() + 1; m <= clock.retirement(); ++m) clock.complete(clock.submit());
  memory.reconcile(slabs, clock);
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Geometry), (content::Bytes{0, 0}));
  // A pending mesh withdrawn before placement also waits for its ticket.
  commit(3);
  ASSERT_TRUE(memory.cancel(3, clock).has_value());
  EXPECT_GT(class_bytes(budget, content::ResourceClass::Geometry).gpu, 0u);
  EXPECT_TRUE(memory.cancel(42, clock).has_value()) << "cancel of an unknown id changes nothing";
  for (int i = 0; i < 3; ++i) clock.complete(clock.submit());
  memory.reconcile(slabs, clock);
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Geometry), (content::Bytes{0, 0}));
}

// A placed mesh larger than its estimate used to refuse every later admission
// for the renderer's life; the refusal now lasts until a clean reconcile.
TEST(MeshMemory, AReconcileMismatchDoesNotLatch) {
  auto budget = content::PreparationBudget::with_limits(1ull << 40, 1ull << 40, false);
  MeshMemory memory;
  GpuCompletion clock;
  FakeSlabs slabs;
  auto a = memory.reserve_layout(budget, 32, 100, 0);
  ASSERT_TRUE(std::move(*a).commit(1, memory).has_value());
  // 1 GiB, against an estimate of two small slab bounds, about 10 MiB.
  slabs.slabs[10] = SlabInfo{false, std::pair{std::uint64_t{77}, std::uint64_t{1} << 30}};  // far above the estimate
  slabs.meshes[1] = {10, std::nullopt, std::nullopt};
  memory.reconcile(slabs, clock);
  auto failure = memory.snapshot().failure;
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(memory.reserve_layout(budget, 32, 100, 0).error(), *failure);
  // The view has not changed and the mesh is still oversized, but its real size is already on the
  // books, so this pass finds no new mismatch and clears the failure.
  memory.reconcile(slabs, clock);
  EXPECT_FALSE(memory.snapshot().failure.has_value());
  EXPECT_TRUE(memory.reserve_layout(budget, 32, 100, 0).has_value());
  // The mismatched mesh's bytes stay counted and return when it is freed.
  slabs.meshes.clear();
  slabs.slabs.clear();
  memory.reconcile(slabs, clock);
  for (int i = 0; i < 3; ++i) clock.complete(clock.submit());
  memory.reconcile(slabs, clock);
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Geometry), (content::Bytes{0, 0}));
}

// A slab view that counts its placements, as the renderer's does: a
// reconcile with nothing new on either side skips its walk over every mesh
// and buffer. Driven through the same steps as a view without a count (whose
// every reconcile walks), the two keep the same books after every step.
struct CountedSlabs : FakeSlabs {
  // Must move whenever the maps change before a reconcile; otherwise the memory may skip its walk
  // and miss the change.
  std::uint64_t generation = 0;
  std::optional<std::uint64_t> placement_generation() const override { return generation; }
};

TEST(MeshMemory, AReconcileThatSkipsItsWalkKeepsTheSameBooks) {
  struct Side {
    std::shared_ptr<content::PreparationBudget> budget =
        content::PreparationBudget::with_limits(1ull << 40, 1ull << 40, false);
    MeshMemory memory;
    GpuCompletion clock;
  };
  // Each side has its own budget, memory and clock, so bytes booked on one cannot hide a mistake
  // on the other.
  Side walking, counted;
  FakeSlabs walked_view;
  CountedSlabs counted_view;
  // What the allocator does, on both views; `moved` says whether the
  // placement count moves with it (it does for every placement and free).
  auto allocate = [&](const std::function<void(FakeSlabs&)>& change, bool moved) {
    change(walked_view);
    change(counted_view);
    if (moved) ++counted_view.generation;
  };
  auto commit = [&](MeshId id) {
    for (Side* side : {&walking, &counted}) {
      auto a = side->memory.reserve_layout(side->budget, 32, 100, 0);
      ASSERT_TRUE(a.has_value());
      ASSERT_TRUE(std::move(*a).commit(id, side->memory).has_value());
    }
  };
  auto place = [](MeshId id, std::uint64_t slab, std::uint64_t size) {
    // Captures by value, since the returned function outlives the parameters. The buffer id is 100
    // + slab, so slab 10 holds buffer 110 and the two kinds of id cannot be confused.
    return [=](FakeSlabs& v) {
      v.slabs[slab] = SlabInfo{false, std::pair{100 + slab, size}};
      v.meshes[id] = {slab, std::nullopt, std::nullopt};
    };
  };
  auto free_all = [](FakeSlabs& v) {
    v.meshes.clear();
    v.slabs.clear();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // The order matters, as each step builds on the books left by the one before. Several steps
  // leave the placement count alone yet must still change the counted side: a mesh admitted after
  // its placement, a failure to clear, a cancellation, and completed submissions that let bytes
  // return. In the step that places two meshes, one move of the count covers both, since no
  // reconcile runs between them.
  const std::vector<Step> steps = {
      {"two meshes admitted", [&] { commit(1), commit(2); }},
      {"nothing new", [] {}},
      {"both placed in one slab", [&] { allocate(place(1, 10, 4'194'304), true), allocate(place(2, 10, 4'194'304), false); }},
      {"nothing new again", [] {}},
      {"a mesh placed before it was admitted", [&] { allocate(place(3, 11, 4'194'304), true); }},
      {"its admission after the placement", [&] { commit(3); }},
      {"a mesh larger than its estimate", [&] { commit(4), allocate(place(4, 12, std::uint64_t{1} << 30), true); }},
      {"the failure settled by the next reconcile", [] {}},
      {"a pending mesh cancelled", [&] {
         commit(5);
         for (Side* side : {&walking, &counted}) ASSERT_TRUE(side->memory.cancel(5, side->clock).has_value());
       }},
      {"everything freed", [&] { allocate(free_all, true); }},
      {"the device done with all of it", [&] {
         // Nothing was submitted before this step, so the retirement markers lie within the first
         // few submissions and eight pass them all.
         for (Side* side : {&walking, &counted})
           for (int i = 0; i < 8; ++i) side->clock.complete(side->clock.submit());
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    walking.memory.reconcile(walked_view, walking.clock);
    counted.memory.reconcile(counted_view, counted.clock);
    const auto a = walking.memory.snapshot(), b = counted.memory.snapshot();
    EXPECT_EQ(a.pending, b.pending);
    EXPECT_EQ(a.buffers, b.buffers);
    EXPECT_EQ(a.meshes, b.meshes);
    EXPECT_EQ(a.retiring, b.retiring);
    EXPECT_EQ(a.failure.has_value(), b.failure.has_value());
    EXPECT_EQ(class_bytes(walking.budget, content::ResourceClass::Geometry),
              class_bytes(counted.budget, content::ResourceClass::Geometry));
  }
  // The loop shows only that the two sides agree. This shows that they agree on zero, with no
  // bytes left behind.
  EXPECT_EQ(class_bytes(counted.budget, content::ResourceClass::Geometry), (content::Bytes{0, 0}));
}

TEST(ImageAdmission, PayloadMustMatchTheMipLayout) {
  auto budget = content::PreparationBudget::with_limits(1ull << 40, 1ull << 40, false);
  gpu::TextureDesc desc{.width = 256, .height = 256, .levels = 9, .format = gpu::TextureFormat::Bc7Srgb};
  // BC7 stores 16 bytes for each 4 by 4 block. The nine levels take 65,536 + 16,384 + 4096 + 1024
  // + 256 + 64 and three times 16, since the levels of 4, 2 and 1 pixels still need a whole block:
  // 87,408 bytes.
  auto a = ImageAdmission::reserve_layout(budget, desc, 1, 87'408);
  ASSERT_TRUE(a.has_value()) << a.error();
  // More than the payload, because rows are padded to 256 bytes for the upload. The levels from 32
  // pixels down grow to 2048, 1024, 512 and three times 256, which makes 90,368; 4096 is added on
  // top.
  EXPECT_EQ(a->upload.reservation.device(), 90'368u + 4096);
  // One byte too many is refused, so the payload must match exactly rather than merely fit.
  EXPECT_EQ(ImageAdmission::reserve_layout(budget, desc, 1, 87'409).error(), "Stream image payload does not match allocation");
  EXPECT_EQ(ImageAdmission::reserve_layout(budget, desc, 4, 87'408).error(), "Stream image exceeds admitted 2D mip layout");
  desc.levels = 33;
  EXPECT_EQ(ImageAdmission::reserve_layout(budget, desc, 1, 87'408).error(), "Stream image exceeds admitted 2D mip layout");
}

TEST(InstanceMemory, GrowsInPowersOfTwoAndReturnsCapacityOnClose) {
  auto budget = content::PreparationBudget::with_limits(1ull << 40, 1ull << 40, false);
  InstanceMemory memory;
  GpuCompletion clock;
  EXPECT_EQ(memory.prepare_count(65'537, budget, clock).error(), "Model exceeds 65536 active, pending and retiring entities");
  auto a = memory.prepare_count(1000, budget, clock);
  ASSERT_TRUE(a.has_value());
  // 1000 is rounded up to the next power of two, and each of the 1024 slots is charged 16,384
  // bytes: 16,777,216.
  EXPECT_EQ(a->bucket, 1024u);
  EXPECT_EQ(a->reservation->host(), 16'777'216u);
  ASSERT_TRUE(memory.commit(std::move(*a), clock).has_value());
  auto same = memory.prepare_count(1024, budget, clock);
  EXPECT_FALSE(same->reservation.has_value()) << "fits the capacity";
  auto other = content::PreparationBudget::create();
  // Ten instances would fit the capacity already held, but that capacity is booked in the first
  // budget, so the ledger is checked even when nothing new is needed.
  EXPECT_EQ(memory.prepare_count(10, other, clock).error(),
            "Retained model instance capacity belongs to a different resource ledger");
  auto grow = memory.prepare_count(1500, budget, clock);
  ASSERT_TRUE(memory.commit(std::move(*grow), clock).has_value());
  EXPECT_EQ(memory.capacity(), 2048u);
  // The total is that of 2048 slots, not 1024 + 2048: growing leaves the earlier capacity counted
  // once.
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Meshes).gpu, 2048u * 16'384);
  // Closing the model: buckets retire and return after the GPU's fence.
  memory.close(clock);
  // The capacity is gone at once while its bytes are still booked, so a collect before the device
  // has finished must return nothing.
  EXPECT_EQ(memory.capacity(), 0u);
  memory.collect(clock);
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Meshes).gpu, 2048u * 16'384) << "held until released";
  for (int i = 0; i < 3; ++i) clock.complete(clock.submit());
  memory.collect(clock);
  EXPECT_EQ(class_bytes(budget, content::ResourceClass::Meshes), (content::Bytes{0, 0}));
  EXPECT_TRUE(memory.prepare_count(10, other, clock).has_value()) << "a new model may use another ledger";
}

TEST(FixedMemory, TargetQualityStepsDownInOrder) {
  TargetQuality q{100, 40, 4, true, true, false, true, false};
  std::vector<TargetQuality> ladder;
  // Each step lowers the result of the one before, so the reductions add up. Effects and samples
  // go first, and the size is halved only after them. The bound of 7 keeps the loop finite
  // whatever lower() returns.
  for (auto next = q.lower(); next && ladder.size() < 7; next = next->lower()) ladder.push_back(*next);
  EXPECT_FALSE(ladder[0].atmosphere);
  EXPECT_FALSE(ladder[1].depth_pyramid);
  EXPECT_EQ(ladder[2].samples, 2u);
  EXPECT_EQ(ladder[3].samples, 1u);
  EXPECT_FALSE(ladder[4].enhanced);
  EXPECT_EQ(ladder[5].width, 50u);
  EXPECT_EQ(ladder[5].height, 20u);
  EXPECT_FALSE((TargetQuality{64, 64, 1}).lower().has_value());
  auto w1 = TargetQuality{1, 1, 1}.bytes();
  auto w65 = TargetQuality{65, 1, 1}.bytes();
  // Subtracting 12 bytes a pixel and a fixed 1,048,576 leaves the padded row. One pixel fills a
  // row of 256 bytes, and 65 pixels just pass the first 256 and take 512.
  EXPECT_EQ(w1->first - 12 - 1'048'576, 256u) << "row pitch of width 1";
  EXPECT_EQ(w65->first - 12 * 65 - 1'048'576, 512u);
}

TEST(FixedMemory, TooSmallABudgetPausesWithTheMinimumTargetText) {
  auto budget = content::PreparationBudget::with_limits(1ull << 30, 1'000'000, false);
  FixedMemory fixed;
  // Startup fits within the limits, so the refusal below comes from sync and not from here.
  ASSERT_TRUE(fixed.startup(budget).has_value());
  GpuCompletion clock;
  ModelBridge bridge(budget);
  bridge.presentation.scene = std::make_shared<ModelScene>();
  bridge.viewport_shown = true;
  ModelReport report;
  EXPECT_EQ(fixed.sync(bridge, report, clock).error(), kMinimumTarget);
}

TEST(Report, TakePresentationOrdersErrorsFailuresAndPresentations) {
  ModelReport r;
  r.requested = 4;
  r.error = "Model viewport paused: waiting for fixed GPU resources to retire";
  r.failure = "upload failed";
  // Both texts are set: the error is the one returned, and the failure is consumed by the same
  // call. The error stays until its owner resets it, so the next call reports it again.
  auto first = r.take_presentation();
  ASSERT_TRUE(std::holds_alternative<Failed>(first));
  EXPECT_EQ(std::get<Failed>(first).message, *r.error);
  EXPECT_FALSE(r.failure.has_value());
  EXPECT_TRUE(std::holds_alternative<Failed>(r.take_presentation())) << "the error persists";
  r.error.reset();
  r.presented = 4;
  auto second = r.take_presentation();
  // The presented number matches the requested one. A presentation is reported once, and the call
  // after it has nothing to say.
  ASSERT_TRUE(std::holds_alternative<Presented>(second));
  EXPECT_FALSE(r.last_failure.has_value());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.take_presentation()));
  // With no request there is nobody to answer, yet the call still takes both values: the failure
  // moves to last_failure and the presentation is dropped, so neither can be mistaken for the
  // answer to a later request.
  r.requested.reset();
  r.failure = "late";
  r.presented = 5;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.take_presentation()));
  EXPECT_EQ(r.last_failure, "late");
  EXPECT_FALSE(r.presented.has_value());
}

}  // namespace
}  // namespace vornet::render
