#pragma once
// The view a model opens with, and where on earth the model stands.
#include <expected>
#include <string>

#include "vornet-model/camera.hpp"
#include "vornet-model/location.hpp"
#include "vornet-model/time.hpp"
#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::camera {

inline constexpr std::string_view kNoSavedCamera = "SketchUp view has no saved camera";
inline constexpr std::string_view kNoDirection = "SketchUp saved view has no usable direction";

// A home camera, or the reason there is none. `saved` must hold eye and target
// when given.
std::expected<vornet::model::HomeCamera, std::string> opening(const decoded::RawCamera* saved);

}  // namespace vornet_skp::camera

namespace vornet_skp::location {

vornet::model::ProjectLocation location(const decoded::records::AttributeDictionaries& dictionaries);

}  // namespace vornet_skp::location

namespace vornet_skp::time {

vornet::model::LocalDateTime to_model(const decoded::LocalDateTime& t);

}  // namespace vornet_skp::time
