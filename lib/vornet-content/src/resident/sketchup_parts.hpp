#pragma once
// The steps of SketchUp resident preparation that turn the reader's
// organization into what the view and the document keep.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vornet-content/error.hpp"
#include "vornet-content/saved_views.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-skp/build/organization.hpp"

namespace vornet::content::sketchup {

namespace org = vornet_skp::organization;

// The one active top-level section plane, normalised; none when no plane, two
// planes, or a plane inside a component is active.
std::optional<saved_views::Plane> document_cut(const org::Organization& o);

// One scene as a saved view; `images` maps environment ids to image positions.
saved_views::SavedView saved_view(const org::Scene& scene, const org::Organization& o,
                                  const std::map<std::int64_t, std::size_t>& images);

saved_views::ModelTags model_tags(const org::Organization& o);

// Decodes the environments that show a sky box or light the model into `env`,
// noting those that cannot be decoded, and picks the active one; fills
// environment id -> image position.
Status environment_images(const org::Organization& o, model::Environment& env, const CancelCheck& cancel,
                          std::map<std::int64_t, std::size_t>& images);

// Appends warnings in order while the notes number fewer than the model's
// limit; equal texts are kept (unlike ModelAppearance::note).
void append_notes(std::vector<std::string>& notes, const std::vector<std::string>& warnings);

}  // namespace vornet::content::sketchup
