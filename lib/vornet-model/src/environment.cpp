/*
 * Gives the fixed texts for a background and the debug text for a sun; the views returned for a
 * background point at string literals, so they stay valid for the life of the program.
 */
#include "vornet-model/environment.hpp"

#include "vornet-base/text.hpp"

namespace vornet::model {

std::string_view name(Background background) {
  switch (background) {
    case Background::White: return "White";
    case Background::Black: return "Black";
    case Background::Gray: return "Gray";
    case Background::Sky: return "Sky";
    case Background::Gradient: return "Gradient";
    case Background::Environment: return "Environment";
  }
  // Reached only by a value that matches no enumerator, such as an arbitrary number cast to
  // Background.
  return "White";
}

std::string_view key(Background background) {
  switch (background) {
    case Background::White: return "white";
    case Background::Black: return "black";
    case Background::Gray: return "gray";
    case Background::Sky: return "sky";
    case Background::Gradient: return "gradient";
    case Background::Environment: return "environment";
  }
  return "white";
}

std::string debug(const Sun& sun) {
  return "Sun { azimuth: " + vornet::debug_f32(sun.azimuth) + ", altitude: " + vornet::debug_f32(sun.altitude) + " }";
}

}  // namespace vornet::model
