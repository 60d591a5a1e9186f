#include "list.hpp"

#include <malloc.h>

#include <cstdio>
#include <string>
#include <variant>

#include "launch.hpp"
#include "vornet-base/json.hpp"
#include "vornet-platform/project_content.hpp"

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

}  // namespace

int list(const std::filesystem::path& project, bool json_events) {
  // A listing is one short run that builds a whole catalogue: large temporary
  // buffers come from the heap and are reused there, rather than each being
  // mapped afresh and faulted in page by page.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  auto session = platform::file_source::open_content(project);
  if (!session) {
    const std::string failure = session.error().text();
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
  launch::emit_compact(std::move(line));
  return 0;
}

}  // namespace vornet::cli
