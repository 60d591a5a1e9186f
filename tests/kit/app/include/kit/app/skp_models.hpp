#pragma once
// Stands in for the resident model reader: reads a SketchUp file's own bytes,
// optionally with its tags, scenes and site as the model reader hands them over.
#include <memory>
#include <vector>

#include "kit/app/app_fixture.hpp"

namespace app_test {

reader::ModelSource skp_models(std::shared_ptr<std::vector<std::uint8_t>> bytes, bool organized = false);

}  // namespace app_test
