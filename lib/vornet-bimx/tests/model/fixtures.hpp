#pragma once
// Books holding one kit-built model archive, opened as documents.
#include <memory>
#include <vector>

#include "kit/model_book.hpp"
#include "kit/mem_source.hpp"
#include "kit/sda.hpp"
#include "kit/zres.hpp"
#include "vornet-bimx/model/resident.hpp"

namespace model_test {

namespace vm = vornet::model;
using vornet::bimx::BimxDocument;

// A book whose one model entry carries `payload` as its SDA (or legacy) member.
inline std::vector<std::uint8_t> book_with(const std::vector<std::uint8_t>& payload, bool sda) {
  return kit::book::with_model(payload, sda);
}

struct Opened {
  kit::MemSource* source = nullptr;  // owned by the document
  std::unique_ptr<BimxDocument> document;
};

inline Opened open(std::vector<std::uint8_t> bytes) {
  auto src = std::make_unique<kit::MemSource>(std::move(bytes));
  Opened o;
  o.source = src.get();
  auto doc = BimxDocument::open(std::move(src));
  if (doc) o.document = std::make_unique<BimxDocument>(std::move(*doc));
  return o;
}

inline std::size_t model_entry(const BimxDocument& d) {
  for (std::size_t i = 0; i < d.catalog().entries.size(); ++i)
    if (std::holds_alternative<vornet::bimx::catalog::Model>(d.catalog().entries[i].kind)) return i;
  return 0;
}

// A budget that counts what is held.
struct Budget {
  std::uint64_t held = 0;
  std::uint64_t peak = 0;
  std::uint64_t limit = UINT64_MAX;
  std::uint64_t calls = 0;
  vornet::bimx::model::Reserve reserve() {
    return [this](std::uint64_t bytes) -> vornet::bimx::Result<vornet::bimx::model::Reservation> {
      ++calls;
      if (bytes > limit - held)
        return vornet::bimx::error::fail(vornet::bimx::IssueKind::ResourceLimit, "Critical system memory pressure");
      held += bytes;
      peak = std::max(peak, held);
      return vornet::bimx::model::Reservation(new std::uint64_t(bytes), [this](void* p) {
        auto* n = static_cast<std::uint64_t*>(p);
        held -= *n;
        delete n;
      });
    };
  }
};

}  // namespace model_test
