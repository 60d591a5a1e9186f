#pragma once
// What the tests of the kit's linked BIMx book (kit/linked_book.hpp: two
// sheets with links, labels, schedule rows and zones, and one model whose
// elements those name) share: a model reader that builds a box for element
// 500, a reader as a BC7 host makes it, and the content row of a seed.
#include "kit/app/app_fixture.hpp"
#include "kit/linked_book.hpp"
#include "kit/model_kit.hpp"
#include "vornet-app/session_lock.hpp"

namespace app_test {

namespace book = kit::book;
namespace cmd = application::command;

inline model::ModelId id_of(std::uint32_t seed) { return *model::ModelId::parse(book::guid(seed)); }

// A box of element 500 around the origin, as the resident model of any entry.
inline reader::ModelSource box_models() {
  auto budget = content::PreparationBudget::create();
  return [budget](content::ContentSession&, std::uint64_t,
                  const std::atomic<bool>&, const reader::ModelProgress&) -> std::expected<view::ResidentModel, Failure> {
    kit::model::MeshBuilder b;
    b.box({-5, -5, -5}, {5, 5, 5}, true);
    b.mesh.element_id = id_of(500);
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(Failure::from(held.error()));
    view::ResidentModel resident{kit::model::geometry({b.mesh}), std::move(*held), {}};
    // No test of the book reads how open the box is to the sky, and marching
    // that field is most of what opening the box costs.
    resident.sky_visibility = false;
    return resident;
  };
}

// A reader as a host whose GPU samples BC7 builds it: drawings can stand in the model.
inline reader::Reader bc7_reader(reader::ModelSource models) {
  reader::Reader r(std::move(models));
  r.set_read_options(reader::ReadOptions{0, 8192, 2});
  return r;
}

// The content row of the catalog entry with this seed's identity.
inline std::uint64_t row_of(const application::Application& app, std::uint32_t seed) {
  auto held = app.state().reader.project()->session->lock();
  if (!held) {
    ADD_FAILURE() << held.error().text();
    return 0;
  }
  const auto& catalog = (*held)->catalog();
  for (std::uint64_t i = 0; i < catalog.size(); ++i) {
    if (catalog[i].id == id_of(seed)) return i;
  }
  ADD_FAILURE() << "no entry " << seed;
  return 0;
}

// Runs frames until `done` holds (jobs are collected by `prepare`).
template <class F>
bool frames_until(application::Application& app, F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    settle(app);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace app_test
