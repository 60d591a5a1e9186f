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
reader::ModelSource box_models();

// A reader as a host whose GPU samples BC7 builds it: drawings can stand in the model.
reader::Reader bc7_reader(reader::ModelSource models);

// The content row of the catalog entry with this seed's identity.
std::uint64_t row_of(const application::Application& app, std::uint32_t seed);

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
