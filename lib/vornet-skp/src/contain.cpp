/*
 * Turns the exception being handled into text. Call it only inside a catch block, because a bare
 * throw with no active exception terminates the program.
 */
#include "vornet-skp/contain.hpp"

namespace vornet_skp::contain {

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.empty() ? "no message" : what;
  } catch (...) {
    return "no message";
  }
}

}  // namespace vornet_skp::contain
