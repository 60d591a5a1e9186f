#include <vornet-desk/kit/loading.hpp>

namespace vornet::ui::kit {

localization::LoadingTarget loading_target(const app::status::Opening& opening, const std::string& project) {
  using namespace app::status::opening;
  struct Visit {
    const std::string& project;
    localization::LoadingTarget operator()(const Source& s) const { return localization::loading::Named{s.name}; }
    localization::LoadingTarget operator()(const ProjectContent&) const { return localization::loading::Named{project}; }
    localization::LoadingTarget operator()(const Row& r) const { return localization::loading::Named{r.label}; }
    localization::LoadingTarget operator()(const Adjacent&) const { return localization::loading::Sheet{}; }
    localization::LoadingTarget operator()(const PreviousSheet&) const { return localization::loading::Sheet{}; }
    localization::LoadingTarget operator()(const ChoosingModel&) const { return localization::loading::Model{}; }
    localization::LoadingTarget operator()(const ModelAtDrawing&) const { return localization::loading::Model{}; }
    localization::LoadingTarget operator()(const DrawingChange&) const { return localization::loading::Drawing{}; }
  };
  return std::visit(Visit{project}, opening);
}

}  // namespace vornet::ui::kit
