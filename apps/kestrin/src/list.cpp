#include "list.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "launch.hpp"
#include "vornet-app/status.hpp"
#include "vornet-base/json.hpp"
#include "vornet-desktop/native_fs.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-content/session.hpp"

namespace vornet::cli {

namespace {

nlohmann::json entry_json(const document::Entry& entry, std::size_t index) {
  nlohmann::json object;
  object["format"] = nullptr;
  if (const auto* model = std::get_if<document::entry::Model>(&entry.kind)) object["format"] = model->format;
  object["index"] = index;
  const char* kind = "unsupported";
  if (std::holds_alternative<document::entry::Folder>(entry.kind)) kind = "folder";
  if (std::holds_alternative<document::entry::Sheet>(entry.kind)) kind = "sheet";
  if (std::holds_alternative<document::entry::Model>(entry.kind)) kind = "model";
  object["kind"] = kind;
  object["parent"] = entry.parent ? nlohmann::json(*entry.parent) : nlohmann::json(nullptr);
  object["title"] = entry.title ? nlohmann::json(*entry.title) : nlohmann::json(nullptr);
  return object;
}

// A listing is one short run that builds a whole catalogue, and in a fresh
// process much of its time goes to faulting in heap pages one at a time. The
// heap is grown once, ahead, and marked for huge pages (what the C library's
// own huge-page setting does for each heap growth); large temporary buffers
// come from it and are reused there instead of being mapped afresh. Without
// transparent huge pages, or with a heap that does not grow by the break (as
// under a sanitizer), the marking is skipped or has no effect.
void prepare_heap() {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  constexpr std::uintptr_t kPad = std::uintptr_t{64} << 20;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, static_cast<int>(kPad));
  void* first = std::malloc(kHuge);  // more than the heap holds at start: it grows by the pad
  if (first == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(first);
  const auto from = (at + kHuge - 1) & ~(kHuge - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Only the stretch just taken from the break, never anything else mapped.
  if (end > from && end - at <= kPad + 2 * kHuge) madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
  std::free(first);
}

}  // namespace

int list(const std::filesystem::path& project, bool json_events) {
  prepare_heap();
  auto session = desktop::file_source::open_content(project);
  if (!session) {
    // The failure names the file as the window would, by its last component;
    // on the command line the user needs the path as given.
    auto named = session.error();
    if (named.subject()) named = std::move(named).with_subject(desktop::display(project));
    const std::string failure = named.text();
    if (json_events) launch::emit_error(failure);
    std::string text = "Kestrin: cannot list project: " + failure + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  // {"entries":[...],"event":"catalog"}, written one entry at a time so that a
  // large book's listing never holds a JSON object for every entry at once.
  const auto& catalog = session->catalog();
  std::string line = "{\"entries\":[";
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    if (i > 0) line += ',';
    line += json::write_compact(entry_json(catalog[i], i));
  }
  line += "],\"event\":\"catalog\"}";
  if (!launch::emit_compact(std::move(line))) {
    const std::string text = std::string("Kestrin: cannot write the listing: ") + std::strerror(errno) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  return 0;
}

std::optional<std::string> unavailable_occurrence(const std::filesystem::path& project, const Occurrence& occurrence) {
  auto session = desktop::file_source::open_content(project);
  if (!session) return std::nullopt;
  const auto& catalog = session->catalog();
  const bool model = occurrence.kind == OccurrenceKind::Model;
  if (occurrence.index < catalog.size()) {
    const auto& kind = catalog[occurrence.index].kind;
    if (model ? std::holds_alternative<document::entry::Model>(kind) : std::holds_alternative<document::entry::Sheet>(kind)) {
      return std::nullopt;
    }
  }
  using Refusal = app::status::Refusal;
  return Refusal::of(model ? Refusal::Code::ModelUnavailable : Refusal::Code::HistoryPlaceUnavailable, occurrence.index)
      .text();
}

}  // namespace vornet::cli
