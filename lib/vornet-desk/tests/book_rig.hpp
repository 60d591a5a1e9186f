#pragma once
// A desk with a kit-built BIMx book open, read through the application as
// the host would, so that the browser and the export dialog have sheets.
#include "kit/app/app_fixture.hpp"
#include "desk_rig.hpp"
#include "kit/bimx_book.hpp"
#include "kit/desk/sheet_details.hpp"

namespace panels_test {

inline kit::book::Book sheets_book(std::uint32_t count) {
  kit::book::Book book;
  for (std::uint32_t i = 1; i <= count; ++i)
    book.sheets.push_back({.seed = i, .number = "A-10" + std::to_string(i), .name = "Sheet " + std::to_string(i)});
  return book;
}

inline void open_book(desk_test::Rig& rig, const kit::book::Book& book) {
  auto& app = rig.desk->application();
  app.dispatch(vornet::app::application::command::BeginOpen{app_test::opener(kit::book::bxpk(book)), "house.bimx"});
  EXPECT_TRUE(app_test::settle(app));
  rig.settle();
}

using ReadyDetails = ::kit::desk::ReadyDetails;

}  // namespace panels_test
