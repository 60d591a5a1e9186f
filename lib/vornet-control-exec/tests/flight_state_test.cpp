// The window's fly-through in the control state, and an agent's change that
// takes the view back from it.
#include <gtest/gtest.h>

#include "control_rig.hpp"

namespace {

class FlightState : public control_test_kit::ControlRig {
 protected:
  FlightState() : ControlRig(false) {}
};

TEST_F(FlightState, StateReportsTheWindowsFlightAndAChangeEndsIt) {
  int ended = 0;
  host_.flight = {true, true, true, 6.5F, std::string("flight.unavailable")};
  host_.end_flight = [&] { ++ended; };
  auto flight = ask(with(R"({"op":"state"})"))["result"]["flight"];
  EXPECT_EQ(flight["requested"], true);
  EXPECT_EQ(flight["captured"], true);
  EXPECT_EQ(flight["boosted"], true);
  EXPECT_DOUBLE_EQ(flight["speed_mps"].get<double>(), 6.5);
  EXPECT_EQ(flight["capture_issue"], "flight.unavailable");
  EXPECT_EQ(ended, 0) << "reading the state changes nothing";

  auto reply = ask(change(R"({"op":"home"})"));
  ASSERT_EQ(reply["result"]["status"], "queued");
  EXPECT_EQ(ended, 1) << "the change ended the flight";
  const auto id = reply["result"]["operation"].get<std::uint64_t>();
  EXPECT_EQ(control_.operations().at(id).intent["flight"]["requested"], false);
  EXPECT_EQ(control_.operations().at(id).intent["flight"]["captured"], false);
}

}  // namespace
