#pragma once
// The catalog of an opened source: its publishing occurrences in browser order.
// Indexes into the catalog name entries everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-model/model_id.hpp"

namespace vornet::document {

namespace entry {
struct Folder {
  friend bool operator==(const Folder&, const Folder&) = default;
};
struct Sheet {
  std::optional<std::string> number;
  std::optional<std::string> name;
  std::uint64_t page = 0;
  std::uint64_t pages = 0;
  bool show_page = false;
  friend bool operator==(const Sheet&, const Sheet&) = default;
};
struct Model {
  std::string format;  // the geometry form, such as "SDA"
  friend bool operator==(const Model&, const Model&) = default;
};
struct Unsupported {
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};
}  // namespace entry

using EntryKind = std::variant<entry::Folder, entry::Sheet, entry::Model, entry::Unsupported>;

struct Entry {
  model::ModelId id;  // the reader's identity, carried unchanged (zero for PDF pages)
  std::optional<std::string> title;
  EntryKind kind = entry::Unsupported{};
  std::optional<std::size_t> parent;  // the enclosing entry in the same catalog
  std::uint8_t code = 0;              // the reader's kind code, carried unchanged
  bool available = false;             // the entry can be opened
  friend bool operator==(const Entry&, const Entry&) = default;
};

using Catalog = std::vector<Entry>;

}  // namespace vornet::document
