// Reading all metadata of a 1,000-sheet book with 100,000 element records on
// its sheets (100 a sheet) and a model publishing 60,000 element files:
// drawings, element records and browser facts of every sheet, every sheet's
// links resolved through the target index, and one element's properties; each
// next to the catalog open of the same book, with peak heap. (A nested package's
// index holds at most 8 MiB of records, so the model's files stop at 60,000.)
#include <benchmark/benchmark.h>

#include "heap_counter.hpp"

#include "kit/bimx_book.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/drawings.hpp"
#include "vornet-bimx/metadata/published.hpp"
#include "vornet-bimx/metadata/sheet_elements.hpp"
#include "vornet-bimx/metadata/sheet_links.hpp"

namespace {

using namespace vornet::bimx;
namespace book = kit::book;
namespace ml = vornet::bimx::metadata;

constexpr std::uint32_t kSheets = 1'000;
constexpr std::uint32_t kElements = 60'000;
// Sheets use the seeds 1 to 1,000, so the model's seed cannot collide with them.
constexpr std::uint32_t kModelSeed = 5'000'000;

// Every sheet carries one drawing that links to the next sheet's drawing.
book::Book metadata_book() {
  book::Book b;
  b.project = book::Project{};
  for (std::uint32_t i = 0; i < kSheets; ++i) {
    book::Sheet s;
    s.seed = i + 1;
    s.name = std::to_string(i);
    s.width = 6;
    s.height = 4;
    s.dpis = {10};
    s.thumbnails = false;
    s.preview = false;
    book::Drawing d;
    // Drawings take the numbers 1,000,000 to 1,000,999, well clear of the element numbers, which
    // start at 10,000,000.
    d.id = book::guid(1'000'000 + i);
    book::LinkSpot link;
    // The links form a ring: sheet 0 points to the drawing of sheet 1, and sheet 999 wraps round
    // to sheet 0. Every link so has a target in the book.
    link.guid = book::guid(1'000'000 + (i + 1) % kSheets);
    d.links = {link};
    // 40 labels, 30 element links and 30 zones make the 100 records of a sheet. Their numbers are
    // the same on every sheet and fall within the model's range of 10,000,000 to 10,059,999, so
    // they name elements the model publishes.
    for (int r = 0; r < 40; ++r) d.labels.push_back({book::guid(10'000'000 + r), "2;2;3;3", std::nullopt});
    for (int r = 0; r < 30; ++r) d.element_links.push_back({"3;3;5;4", {book::guid(10'000'100 + r)}});
    for (int r = 0; r < 30; ++r)
      d.zones.push_back({book::guid(10'000'200 + r), "Room", "1", "Public", "2;2;6;5", std::nullopt, {{"Area", "9"}}});
    s.drawings = {d};
    b.sheets.push_back(std::move(s));
  }
  book::Model m;
  m.seed = kModelSeed;
  m.xml = book::ModelXml{};
  m.preview = false;
  for (std::uint32_t e = 0; e < kElements; ++e) {
    book::Element el;
    el.id = book::guid(10'000'000 + e);
    el.blocks = {{"General", {{"Height", "3.0", "m"}, {"Fire rating", "EI60", ""}}}};
    m.elements.push_back(std::move(el));
  }
  // The sheets are the catalog entries 0 to 999 and the model is taken to be the last one. The
  // benchmarks below find it by that position, so a second model or another kind of entry would
  // need a change there too.
  b.models.push_back(std::move(m));
  return b;
}

// The book is built once, on first use, and shared by all benchmarks here. Where that first use
// falls inside a benchmark, it comes under a paused clock or ahead of the loop.
const std::vector<std::uint8_t>& bytes() {
  static const auto b = book::bxpk(metadata_book());
  return b;
}

// Throws on failure, since it has no benchmark state to report through, and nothing here catches
// it.
BimxDocument open() {
  auto doc = BimxDocument::open(std::make_unique<kit::MemSource>(bytes()));
  if (!doc) throw std::runtime_error(to_string(doc.error()));
  return std::move(*doc);
}

void report(benchmark::State& state, std::int64_t peak) {
  state.counters["book_MiB"] = static_cast<double>(bytes().size()) / (1024.0 * 1024.0);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

// The yardstick: the catalog open of the same book.
void BM_CatalogOpen(benchmark::State& state) {
  std::int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = std::make_unique<kit::MemSource>(bytes());
    // Taken after the source exists, so the peak counts what opening the catalog adds and not the
    // book's own bytes.
    const auto base = bench_heap::begin();
    state.ResumeTiming();
    auto doc = BimxDocument::open(std::move(source));
    peak = std::max(peak, bench_heap::peak_since(base));
    benchmark::DoNotOptimize(doc);
  }
  report(state, peak);
}

// Everything the session reads of the book, on a freshly opened document.
void BM_AllMetadata(benchmark::State& state) {
  std::int64_t peak = 0;
  std::uint64_t scans = 0, links = 0, resolved = 0, records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The open is untimed, and the heap base is set after it, so neither the catalog's time nor
    // its memory counts in this benchmark.
    auto doc = open();
    const std::size_t model = doc.catalog().entries.size() - 1;
    // An element from the middle of the model: number 10,030,000.
    const auto element = *vornet::model::ModelId::parse(book::guid(10'000'000 + kElements / 2));
    const auto base = bench_heap::begin();
    state.ResumeTiming();
    // Both are new in each iteration, so building them is part of the measured cost, but they are
    // shared by all 1,000 sheets within it. Moving them into the sheet loop would measure a
    // rebuild per sheet.
    ml::IdentityIndex index;
    ml::LinkState state_links;
    // Reset so that the counters describe one pass over the book and not the sum of all
    // iterations.
    links = resolved = records = 0;
    for (std::size_t e = 0; e < kSheets; ++e) {
      auto drawings = ml::drawings::read(doc, e, {});
      auto sheet = ml::book_sheet_links(doc, state_links, e, {});
      auto browser = ml::browser_metadata(doc, index, e);
      auto elements = ml::sheet_elements::read(doc, e, {});
      if (!drawings || !sheet || !browser || !elements) {
        state.SkipWithError("a sheet failed");
        return;
      }
      links += sheet->links.size();
      // When every record is read, this adds 100 per sheet and reaches 100,000.
      records += elements->labels.size() + elements->element_links.size() + elements->zones.size();
      // Adds 1 for a link that holds a destination and 0 for one that holds another outcome, so
      // the resolved counter can be compared with the links counter.
      for (const auto& l : sheet->links) resolved += std::holds_alternative<ml::Destination>(l.destination);
    }
    auto properties = ml::properties::element_properties(doc, index, model, element, {});
    if (!properties) {
      state.SkipWithError(to_string(properties.error()).c_str());
      return;
    }
    peak = std::max(peak, bench_heap::peak_since(base));
    // Copied out because the link state ends with the iteration; the counter shows the last pass.
    scans = state_links.scans;
  }
  report(state, peak);
  state.counters["index_scans"] = static_cast<double>(scans);
  state.counters["links"] = static_cast<double>(links);
  state.counters["resolved"] = static_cast<double>(resolved);
  state.counters["records"] = static_cast<double>(records);
}

// One element's properties once the package's identity index exists, next to
// decoding every element file of the package.
void BM_OneElementProperties(benchmark::State& state) {
  auto doc = open();
  const std::size_t model = doc.catalog().entries.size() - 1;
  // The index outlives the loop, and the untimed lookup of the first element prepares it, so the
  // loop measures lookups against an existing index. The index_builds counter shows whether it was
  // built again.
  ml::IdentityIndex index;
  std::uint32_t n = 0;
  (void)ml::properties::element_properties(doc, index, model, *vornet::model::ModelId::parse(book::guid(10'000'000)), {});
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    // Formatting and parsing the id is inside the timed part.
    const auto id = *vornet::model::ModelId::parse(book::guid(10'000'000 + n));
    auto p = ml::properties::element_properties(doc, index, model, id, {});
    if (!p) {
      state.SkipWithError(to_string(p.error()).c_str());
      return;
    }
    peak = std::max(peak, bench_heap::peak_since(base));
    // The step shares no factor with 60,000, so the walk reaches every element before it repeats:
    // 0, 7919, 15838 and so on to 55433, then 3352. Neighbouring lookups thus land far apart in
    // the package.
    n = (n + 7919) % kElements;
  }
  report(state, peak);
  state.counters["index_builds"] = static_cast<double>(index.builds);
}

void BM_DecodeWholePropertyPackage(benchmark::State& state) {
  auto doc = open();
  const auto& members = doc.catalog().members;
  std::int64_t peak = 0;
  std::size_t decoded = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    decoded = 0;
    for (const auto& m : members) {
      // Keeps members with a two-part path whose second part has a length of 40. The size test
      // must come first, since a shorter path has no second part to look at.
      if (m.path.size() != 2 || m.path[1].size() != 40) continue;
      auto b = source::member(doc.source(), m, 65'536);
      // A member that cannot be read is passed over without an error, so the elements counter is
      // the place to see whether the whole package was decoded.
      if (!b) continue;
      auto e = ml::properties::decode(std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
      // Counts an element only when decoding succeeded and the result holds a value.
      decoded += e && *e;
    }
    peak = std::max(peak, bench_heap::peak_since(base));
  }
  report(state, peak);
  state.counters["elements"] = static_cast<double>(decoded);
}

// The three whole-book benchmarks run a small fixed number of iterations, while the single lookup
// leaves the count to the library, which repeats it until the timing is stable enough to report.
BENCHMARK(BM_CatalogOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AllMetadata)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneElementProperties)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeWholePropertyPackage)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
