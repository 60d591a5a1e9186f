#pragma once
// Every measurement text the user sees, in the panel, on the plan and on
// exported sheets: numbers in the regional format inside the catalog's unit
// messages, and the few sentences around them (total, area, scales).
#include <gui/context.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "vornet-app/settings.hpp"
#include "vornet-view/measure/export.hpp"
#include "vornet-view/measure/format.hpp"
#include "vornet-view/measure/geometry.hpp"

namespace vornet::ui::measure {

namespace labels {
std::string number(gui::Context& ctx, std::string_view plain);
std::string quantity(gui::Context& ctx, const view::measure::Quantity& q);
std::string length(gui::Context& ctx, view::measure::LengthUnit unit, double metres);
std::string area(gui::Context& ctx, view::measure::LengthUnit unit, double square_metres);
std::string angle(gui::Context& ctx, double degrees);
std::string scale(gui::Context& ctx, const view::measure::Scale& s);
std::string free_detail(gui::Context& ctx, double denominator);
// "3 points · Σ 1.25 m · Area 0.5 m²"
std::string summary(gui::Context& ctx, std::string_view count_id, std::uint64_t count,
                    const view::measure::Metrics& metrics, view::measure::LengthUnit unit);
// The bare unit symbol of a unit message: "mm".
std::string symbol_text(gui::Context& ctx, std::string_view unit_message);
// The shortest decimal text that reads back as `value`, without exponent.
std::string shortest(double value);
}  // namespace labels

// The region's default unit: feet and inches for US, LR and MM, else metric.
view::measure::LengthUnit regional_unit(gui::Context& ctx);
// The unit setting, or the region's default when it is regional.
view::measure::LengthUnit unit_in_use(gui::Context& ctx, const app::settings::Settings& settings);

// The labeller the export of measured sheets uses, so exported labels match.
class ExportLabels final : public view::measure::Labeller {
 public:
  ExportLabels(gui::Context& ctx, view::measure::LengthUnit unit) : ctx_(ctx), unit_(unit) {}
  std::string length(double metres) override;
  std::string total(double metres) override;
  std::string area(double square_metres) override;
  std::string angle(double degrees) override;

 private:
  gui::Context& ctx_;
  view::measure::LengthUnit unit_;
};

}  // namespace vornet::ui::measure
