/*
 * Words the loading message in two steps: loading_target reduces what is being opened to a kind of
 * target, and loading_text turns that into a translated sentence. Both visit a variant with one
 * overload per alternative, so a new alternative without an overload fails to compile.
 */
#include <vornet-desk/kit/loading.hpp>

namespace vornet::ui::kit {

// Content of a project is named after the project itself, while a source or row brings its own
// name. Stepping to an adjacent or previous sheet has no name to show and gets the general sheet
// text.
LoadingTarget loading_target(const app::status::Opening& opening, const std::string& project) {
  using namespace app::status::opening;
  struct Visit {
    const std::string& project;
    LoadingTarget operator()(const Source& s) const { return loading::Named{s.name}; }
    LoadingTarget operator()(const ProjectContent&) const { return loading::Named{project}; }
    LoadingTarget operator()(const Row& r) const { return loading::Named{r.label}; }
    LoadingTarget operator()(const Adjacent&) const { return loading::Sheet{}; }
    LoadingTarget operator()(const PreviousSheet&) const { return loading::Sheet{}; }
    LoadingTarget operator()(const ChoosingModel&) const { return loading::Model{}; }
    LoadingTarget operator()(const ModelAtDrawing&) const { return loading::Model{}; }
    LoadingTarget operator()(const DrawingChange&) const { return loading::Drawing{}; }
  };
  return std::visit(Visit{project}, opening);
}

std::string loading_text(const localization::Context& texts, const LoadingTarget& target,
                         std::span<const RowLabels> rows) {
  namespace msg = localization::msg;
  // A named local because Visit keeps a reference to it, which must last through the visit.
  const RowResolver resolve = [&texts](const msg::MessageId& id) { return texts.text(id); };
  struct Visit {
    const localization::Context& texts;
    std::span<const RowLabels> rows;
    const RowResolver& resolve;
    std::string operator()(const loading::Named& named) const {
      return texts.text(msg::Text{"ui-loading", named.name});
    }
    std::string operator()(const loading::Entry& entry) const {
      // An index past the end, including any index into empty rows, gives the general text instead
      // of reading outside the span.
      if (entry.index >= rows.size()) return texts.text(msg::Plain{"ui-loading-content"});
      return texts.text(msg::Text{"ui-loading", row_label(rows[entry.index], resolve)});
    }
    std::string operator()(const loading::Model&) const { return texts.text(msg::Plain{"ui-loading-model"}); }
    std::string operator()(const loading::Sheet&) const { return texts.text(msg::Plain{"ui-loading-sheet"}); }
    std::string operator()(const loading::Drawing&) const { return texts.text(msg::Plain{"ui-loading-drawing"}); }
  };
  return std::visit(Visit{texts, rows, resolve}, target);
}

}  // namespace vornet::ui::kit
