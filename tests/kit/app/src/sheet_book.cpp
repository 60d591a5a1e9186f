// The linked book's box model, BC7 reader and content rows.
#include "kit/app/sheet_book.hpp"

namespace app_test {

reader::ModelSource box_models() {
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

reader::Reader bc7_reader(reader::ModelSource models) {
  reader::Reader r(std::move(models));
  r.set_read_options(reader::ReadOptions{0, 8192, 2});
  return r;
}

std::uint64_t row_of(const application::Application& app, std::uint32_t seed) {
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

}  // namespace app_test
