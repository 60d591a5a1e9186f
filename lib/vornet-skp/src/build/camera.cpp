#include "vornet-skp/build/camera.hpp"

#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

namespace vornet_skp::camera {

std::expected<vornet::model::HomeCamera, std::string> opening(const decoded::RawCamera* saved) {
  if (saved == nullptr || !saved->eye || !saved->target) return std::unexpected(std::string(kNoSavedCamera));
  const auto& eye = *saved->eye;
  const auto& target = *saved->target;
  vornet::model::HomeCamera camera;
  bool finite = true;
  for (std::size_t i = 0; i < 3; ++i) {
    camera.eye[i] = eye[i] * 0.0254;
    finite = finite && std::isfinite(camera.eye[i]);
  }
  const double dx = target[0] - eye[0];
  const double dy = target[1] - eye[1];
  const double dz = target[2] - eye[2];
  const double l = std::hypot(std::hypot(dx, dy), dz);
  if (!finite || !std::isfinite(l) || l <= 2.220446049250313e-16) return std::unexpected(std::string(kNoDirection));
  camera.direction = {dx / l, dy / l, dz / l};
  const double f = saved->field_of_view;
  if (!saved->orthographic && !std::isnan(f) && f >= 1.0 && f <= 170.0) {
    camera.field_of_view =
        2.0 * std::atan(std::tan(f * 0.017453292519943295 / 2.0) * std::hypot(1.7777777777777777, 1.0));
  }
  return camera;
}

}  // namespace vornet_skp::camera

namespace vornet_skp::location {

namespace {

using decoded::records::AttributeDictionaries;
using decoded::records::AttributeDictionary;
using decoded::records::ParsedAttribute;

constexpr double kDefaultLatitude = 40.017;
constexpr double kDefaultLongitude = -105.283;

const AttributeDictionary* dictionary(const AttributeDictionaries& all, const std::string& name) {
  const auto found = all.find(name);
  return found == all.end() ? nullptr : &found->second;
}

const ParsedAttribute* member(const AttributeDictionary* d, const std::string& key) {
  if (d == nullptr) return nullptr;
  const auto found = d->find(key);
  return found == d->end() ? nullptr : &found->second;
}

std::optional<double> number(const AttributeDictionary* d, const std::string& key) {
  const ParsedAttribute* v = member(d, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* i = std::get_if<ParsedAttribute::Integer>(&v->value)) {
    if (i->value < INT32_MIN || i->value > INT32_MAX) return std::nullopt;
    return static_cast<double>(i->value);
  }
  if (const auto* r = std::get_if<ParsedAttribute::Real>(&v->value)) return r->value;
  return std::nullopt;
}

std::optional<double> finite(std::optional<double> v) {
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::optional<vornet::model::Coordinates> position(const AttributeDictionary* d) {
  const auto lat = finite(number(d, "Latitude"));
  const auto lon = finite(number(d, "Longitude"));
  if (!lat || !lon || std::abs(*lat) > 90.0 || std::abs(*lon) > 180.0) return std::nullopt;
  return vornet::model::Coordinates{*lat, *lon};
}

bool is_true(const AttributeDictionary* d, const std::string& key) {
  const ParsedAttribute* v = member(d, key);
  if (v == nullptr) return false;
  const auto* b = std::get_if<ParsedAttribute::Boolean>(&v->value);
  return b != nullptr && b->value;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::string> city(const AttributeDictionary* d) {
  const ParsedAttribute* v = member(d, "City");
  if (v == nullptr) return std::nullopt;
  const auto* text = std::get_if<ParsedAttribute::Text>(&v->value);
  if (text == nullptr) return std::nullopt;
  std::string_view s = text->value;
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  // The first 256 characters: stop before the 257th lead byte.
  std::size_t characters = 0;
  std::size_t end = 0;
  for (; end < s.size(); ++end) {
    if ((static_cast<unsigned char>(s[end]) & 0xC0) != 0x80 && characters++ == 256) break;
  }
  return std::string(s.substr(0, end));
}

}  // namespace

vornet::model::ProjectLocation location(const AttributeDictionaries& dictionaries) {
  const AttributeDictionary* g = dictionary(dictionaries, "GeoReference");
  const AttributeDictionary* s = dictionary(dictionaries, "ShadowInfo");
  if (s == nullptr) s = dictionary(dictionaries, "TempShadowInfo");
  vornet::model::ProjectLocation out;
  std::optional<vornet::model::Coordinates> at;
  if (const auto geo = position(g); geo && is_true(g, "UsesGeoReferencing")) {
    at = geo;
  } else if (const auto shadow = position(s)) {
    at = shadow;
  } else {
    at = position(g);
  }
  const bool fallback = !at;
  if (fallback) at = vornet::model::Coordinates{kDefaultLatitude, kDefaultLongitude};
  out.coordinates = at;

  const double north = finite(number(s, "NorthAngle")).value_or(0.0);
  double stored = std::fmod(90.0 - north, 360.0);
  if (stored < 0) stored += 360.0;
  out.north = stored;

  if (const auto t = finite(number(s, "TZOffset")); t && std::abs(*t) <= 24.0) {
    const double m = std::round(*t * 60.0);
    if (std::isfinite(m) && std::abs(m) < 1440.0) out.utc_offset = static_cast<std::int32_t>(m);
  }
  if (!out.utc_offset) {
    if (fallback) {
      out.utc_offset = -420;
    } else {
      const double m = std::round(std::round(at->longitude / 15.0) * 60.0);
      if (std::isfinite(m) && std::abs(m) < 1440.0) out.utc_offset = static_cast<std::int32_t>(m);
    }
  }
  out.city = city(s);
  if (!out.city && fallback) out.city = "Boulder (CO)";
  if (const ParsedAttribute* v = member(s, "DaylightSavings")) {
    if (const auto* b = std::get_if<ParsedAttribute::Boolean>(&v->value)) out.summer_time = b->value;
  }
  return out;
}

}  // namespace vornet_skp::location

namespace vornet_skp::time {

vornet::model::LocalDateTime to_model(const decoded::LocalDateTime& t) {
  return vornet::model::LocalDateTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace vornet_skp::time
