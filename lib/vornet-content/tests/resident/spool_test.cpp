#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.hpp"
#include "kit/resident_books.hpp"
#include "resident/spools.hpp"

namespace {

using namespace resident_test;
using namespace std::chrono_literals;
using resident::RamExport;

// A disk spool kept in memory.
class TestSpool final : public Spool {
 public:
  // The bytes are shared with the creator, so a test can still inspect them after the spool has
  // been destroyed.
  explicit TestSpool(std::shared_ptr<std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_->size(); }
  Status validate() override { return {}; }
  Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // The length is compared with the remaining space, because offset plus size could overflow.
    // With 10 bytes stored, a read of 4 at offset 8 is refused since 4 exceeds 2. The first
    // condition keeps the subtraction from wrapping.
    if (offset > bytes_->size() || buffer.size() > bytes_->size() - offset)
      return std::unexpected(Error(ErrorKind::Io, "spool read past the end"));
    // An empty buffer may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_->data() + offset, buffer.size());
    return {};
  }
  Status append(std::span<const std::uint8_t> bytes) override {
    if (sealed_) return std::unexpected(Error(ErrorKind::Internal, "spool sealed"));
    bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    return {};
  }
  Status seal() override {
    sealed_ = true;
    return {};
  }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> bytes_;
  bool sealed_ = false;
};

class TestBacking final : public LegacyBacking {
 public:
  // Offer hands out a spool, None succeeds with a null pointer, and Fail returns an error. The
  // last two differ because only a failure has an error of its own to pass on.
  enum class Mode { Offer, None, Fail };
  explicit TestBacking(Mode mode) : mode_(mode) {}
  Result<std::unique_ptr<Spool>> temporary_export(std::uint64_t initial) override {
    // Recorded before the mode is looked at, so an empty list proves that the backing was not
    // asked at all.
    requests.push_back(initial);
    if (mode_ == Mode::Fail) return std::unexpected(Error(ErrorKind::Io, "disk full"));
    if (mode_ == Mode::None) return std::unique_ptr<Spool>();
    // Each spool handed out writes into the same vector, which the backing keeps.
    return std::unique_ptr<Spool>(std::make_unique<TestSpool>(written));
  }
  std::vector<std::uint64_t> requests;
  std::shared_ptr<std::vector<std::uint8_t>> written = std::make_shared<std::vector<std::uint8_t>>();

 private:
  Mode mode_;
};

// A fresh host sample with little memory available makes the budget prefer disk.
void low_memory(PreparationBudget& budget, memory::Pressure pressure = memory::Pressure::Normal) {
  budget.observe(0, 0, memory::Observation{0s, memory::HostMemory{1 << 30, 1024}, memory::device::Unknown{}, pressure},
                 std::nullopt);
}

TEST(RamExport, LimitsOfTheAdmittedBuffer) {
  auto budget = PreparationBudget::create();
  {
    auto spool = resident::geometry_spool(*budget, nullptr, 0);
    ASSERT_TRUE(spool.has_value());
    // The cast tells the two routes apart: it succeeds only if the geometry went to memory.
    auto* ram = dynamic_cast<RamExport*>(spool->get());
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(ram->reservation().host(), 0u);
    EXPECT_TRUE((*spool)->seal().has_value()) << "zero bytes seal at once";
  }
  auto spool = resident::geometry_spool(*budget, nullptr, 8);
  ASSERT_TRUE(spool.has_value());
  EXPECT_EQ(counters(*budget).host, 8u);
  const std::uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Three of the eight admitted bytes are present, so sealing is refused. That refusal must leave
  // the buffer open, as more is appended below.
  ASSERT_TRUE((*spool)->append(std::span(bytes, 3)).has_value());
  auto sealed = (*spool)->seal();
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), (vornet::zres::Error{vornet::zres::ErrorKind::Malformed, "Legacy export length differs from header"}));
  // Three bytes plus six would be nine, one more than admitted. Nothing of the rejected piece may
  // be kept, or the next five bytes would not fit.
  auto over = (*spool)->append(std::span(bytes, 6));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), (vornet::zres::Error{vornet::zres::ErrorKind::ResourceLimit, "Legacy export exceeds admitted RAM backing"}));
  ASSERT_TRUE((*spool)->append(std::span(bytes + 3, 5)).has_value());
  ASSERT_TRUE((*spool)->seal().has_value());
  std::uint8_t out[4] = {};
  // Offset 4 with four bytes ends exactly at the end of the buffer and is allowed. The same read
  // from offset 5 would end at 9 and is refused.
  ASSERT_TRUE((*spool)->read_exact_at(4, out).has_value());
  EXPECT_EQ(out[0], 5);
  auto outside = (*spool)->read_exact_at(5, out);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message, "ZRES source range outside input");
  // The arguments are a start and an end, not a length: 2 to 8 lends six bytes. An end beyond the
  // buffer or a start after the end is refused.
  auto lent = (*spool)->borrow_range(2, 8);
  ASSERT_TRUE(lent.has_value());
  EXPECT_EQ(lent->size(), 6u);
  EXPECT_FALSE((*spool)->borrow_range(3, 9).has_value());
  EXPECT_FALSE((*spool)->borrow_range(4, 3).has_value());
  // Destroying the spool is what returns the reservation, since the budget itself lives on.
  spool->reset();
  EXPECT_TRUE(all_zero(counters(*budget)));
}

TEST(GeometrySpool, DiskOrMemoryByBudgetAndBacking) {
  const std::uint64_t n = 4096;
  {
    // Memory is short: the disk spool comes first and nothing is reserved.
    auto budget = PreparationBudget::create();
    low_memory(*budget);
    TestBacking backing(TestBacking::Mode::Offer);
    auto spool = resident::geometry_spool(*budget, &backing, n);
    ASSERT_TRUE(spool.has_value());
    EXPECT_EQ(dynamic_cast<RamExport*>(spool->get()), nullptr);
    EXPECT_EQ(backing.requests, std::vector<std::uint64_t>{n});
    EXPECT_TRUE(all_zero(counters(*budget)));
  }
  {
    // Memory is short but there is no backing: memory is tried after all.
    auto budget = PreparationBudget::create();
    low_memory(*budget);
    auto spool = resident::geometry_spool(*budget, nullptr, n);
    ASSERT_TRUE(spool.has_value());
    EXPECT_NE(dynamic_cast<RamExport*>(spool->get()), nullptr);
  }
  {
    // Memory refused and no disk: the refusal's own sentence inside the export's.
    auto budget = PreparationBudget::with_limits(1000, 1000, false);
    // The limit of 1000 is below the 4096 bytes wanted. The direct request supplies the sentence
    // that the export's error must contain.
    const auto refusal = budget->reserve_parts(ResourceClass::Content, n, 0);
    ASSERT_FALSE(refusal.has_value());
    TestBacking none(TestBacking::Mode::None);
    // A missing backing and one that offers no spool must lead to the same error.
    for (LegacyBacking* backing : {static_cast<LegacyBacking*>(nullptr), static_cast<LegacyBacking*>(&none)}) {
      auto spool = resident::geometry_spool(*budget, backing, n);
      ASSERT_FALSE(spool.has_value());
      EXPECT_EQ(spool.error(), Error(ErrorKind::ResourceLimit, "Legacy decoded export: " + refusal.error().detail +
                                                                   " Temporary disk backing is unavailable."));
    }
    // Memory refused, then the disk spool serves; a failing backing is the error.
    TestBacking offer(TestBacking::Mode::Offer);
    // The spool returned here is a temporary that dies at once, and being on disk it adds nothing
    // to the counters checked at the end.
    EXPECT_TRUE(resident::geometry_spool(*budget, &offer, n).has_value());
    TestBacking failing(TestBacking::Mode::Fail);
    auto failed = resident::geometry_spool(*budget, &failing, n);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), Error(ErrorKind::Io, "disk full"));
    EXPECT_TRUE(all_zero(counters(*budget)));
  }
  {
    // Critical pressure refuses before any attempt.
    auto budget = PreparationBudget::create();
    low_memory(*budget, memory::Pressure::Critical);
    TestBacking backing(TestBacking::Mode::Offer);
    auto spool = resident::geometry_spool(*budget, &backing, n);
    ASSERT_FALSE(spool.has_value());
    EXPECT_EQ(spool.error(), Error(ErrorKind::ResourceLimit, "Critical system memory pressure"));
    // The backing would have offered a spool, so the empty list shows that the pressure check
    // comes before the disk route.
    EXPECT_TRUE(backing.requests.empty());
  }
}

TEST(HostSpool, ErrorKindsBecomeReaderKinds) {
  using Z = vornet::zres::ErrorKind;
  // Several host kinds share one reader kind, so the translation cannot be reversed by kind alone.
  // Ambiguous and internal errors become malformed, a needed password or absent engine becomes
  // unsupported, and both limits become a resource limit. The message is carried over unchanged.
  const std::pair<ErrorKind, Z> table[] = {
      {ErrorKind::Cancelled, Z::Cancelled},         {ErrorKind::Io, Z::Io},
      {ErrorKind::SourceChanged, Z::SourceChanged}, {ErrorKind::Missing, Z::Missing},
      {ErrorKind::Ambiguous, Z::Malformed},         {ErrorKind::Malformed, Z::Malformed},
      {ErrorKind::Internal, Z::Malformed},          {ErrorKind::Unsupported, Z::Unsupported},
      {ErrorKind::PasswordRequired, Z::Unsupported}, {ErrorKind::EngineUnavailable, Z::Unsupported},
      {ErrorKind::WorkLimit, Z::ResourceLimit},     {ErrorKind::ResourceLimit, Z::ResourceLimit},
  };
  for (const auto& [from, to] : table) {
    const auto z = resident::to_zres(Error(from, "detail kept"));
    EXPECT_EQ(z.kind, to) << to_string(from);
    EXPECT_EQ(z.message, "detail kept");
  }
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  resident::HostSpool spool(std::make_unique<TestSpool>(bytes));
  const std::uint8_t data[3] = {7, 8, 9};
  ASSERT_TRUE(spool.append(data).has_value());
  ASSERT_TRUE(spool.seal().has_value());
  EXPECT_EQ(spool.length(), 3u);
  EXPECT_FALSE(spool.borrow_range(0, 3).has_value()) << "a disk spool lends nothing";
  // The wrapped spool answers with an internal error once it is sealed, and it arrives here as
  // malformed with the same text.
  auto failed = spool.append(data);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (vornet::zres::Error{Z::Malformed, "spool sealed"}));
}

// A legacy model prepared while memory is short goes through the session's
// disk backing and still prepares completely.
TEST(GeometrySpool, SessionUsesTheLegacyBacking) {
  auto budget = PreparationBudget::create();
  auto backing = std::make_unique<TestBacking>(TestBacking::Mode::Offer);
  // Ownership moves into the session on the next line. The raw pointer stays usable as long as the
  // session keeps the backing alive.
  auto* seen = backing.get();
  auto session = open(kit::resident::zres_book(200), budget).with_legacy_backing(std::move(backing));
  std::uint64_t entry = 0;
  for (std::size_t i = 0; i < session.catalog().size(); ++i)
    if (std::holds_alternative<vornet::document::entry::Model>(session.catalog()[i].kind)) entry = i;
  {
    // Set directly before the preparation, so that this low-memory sample is the one in force when
    // the geometry spool is chosen.
    low_memory(*budget);
    auto r = session.resident_model_with_progress(entry, bc7(), {}, {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(seen->requests.size(), 1u);
    // The size requested up front must equal the bytes finally written, so the announced length
    // was exact and nothing was diverted to memory.
    EXPECT_EQ(seen->written->size(), seen->requests.front()) << "the whole decoded geometry went to disk";
    EXPECT_GE(r->model.geometry.meshes.size(), 2u);
  }
  EXPECT_TRUE(all_zero(counters(*budget)));
}

}  // namespace
