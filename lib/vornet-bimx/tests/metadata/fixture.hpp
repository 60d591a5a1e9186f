#pragma once
// Opening kit-built books for the metadata reader tests.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kit/bimx_book.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"

namespace metadata_test {

namespace book = kit::book;
using vornet::bimx::BimxDocument;

inline BimxDocument open(const std::vector<std::uint8_t>& bytes) {
  auto doc = BimxDocument::open(std::make_unique<kit::MemSource>(bytes));
  if (!doc) throw std::runtime_error(vornet::bimx::to_string(doc.error()));
  return std::move(*doc);
}
inline BimxDocument open(const book::Book& b) { return open(book::bxpk(b)); }

// The catalog entry of the item written with `seed` (the first one for models).
inline std::size_t entry_of(const BimxDocument& doc, std::uint32_t seed) {
  const auto id = vornet::model::ModelId::parse(book::guid(seed));
  const auto& entries = doc.catalog().entries;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].model_id && *entries[i].model_id == *id) return i;
  throw std::runtime_error("no entry for seed");
}

inline vornet::model::ModelId id_of(std::uint32_t seed) { return *vornet::model::ModelId::parse(book::guid(seed)); }

// A one-sheet book whose sheet carries `drawings`.
inline book::Book sheet_book(std::vector<book::Drawing> drawings, std::uint32_t seed = 1) {
  book::Book b;
  book::Sheet s;
  s.seed = seed;
  s.dpis = {50};
  s.drawings = std::move(drawings);
  b.sheets.push_back(std::move(s));
  return b;
}

}  // namespace metadata_test
