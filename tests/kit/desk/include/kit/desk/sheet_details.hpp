#pragma once
// Sheet details as the host's loader reports them once a sheet is read, for
// desks driven without a host: every sheet is 600 x 400 pixels on 6 x 4 inch
// paper (100 dots per inch).
#include <vornet-desk/services.hpp>

#include <cstdint>
#include <utility>

namespace kit::desk {

struct ReadyDetails final : vornet::ui::SheetDetailsSource {
  vornet::ui::SheetDetails poll(std::uint64_t, std::uint64_t) override {
    vornet::ui::SheetDetails d;
    d.state = vornet::ui::SheetDetails::State::Ready;
    d.width = 600;
    d.height = 400;
    d.paper_mm = std::pair{152.4, 101.6};
    return d;
  }
};

}  // namespace kit::desk
