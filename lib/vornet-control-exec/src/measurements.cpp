// Measuring on the shown drawing: the measuring state with values in metres
// and degrees, and one measuring action carried out as the measure tool's own
// edits. Every check runs before the first edit; when the application still
// refuses an edit after earlier ones took effect, those stay applied, are
// recorded as an operation and are named in the reply.
#include <cmath>

#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "json_fill.hpp"
#include "vornet-app/sheet_queries.hpp"

namespace vornet::control::exec::arms {

namespace {

namespace cmd = application::command;
namespace vm = view::measure;
using nlohmann::json;
using fill::pair;
using fill::put;

json measure_number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json scale_json(const vm::Scale& scale) {
  return std::visit(
      [](const auto& k) -> json {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, vm::Scale::Paper>) {
          return {{"kind", "paper"}};
        } else if constexpr (std::is_same_v<K, vm::Scale::Drawing>) {
          return {{"approximate", false}, {"denominator", k.n}, {"kind", "published"}};
        } else if constexpr (std::is_same_v<K, vm::Scale::Placed>) {
          return {{"approximate", true}, {"denominator", measure_number(k.scale.value())}, {"kind", "published"}};
        } else {
          return {{"denominator", measure_number(k.scale.value())}, {"kind", "custom"}};
        }
      },
      scale.kind);
}

json measurement_json(const vm::Measurement& m, const vm::SheetGeometry& geometry, const vm::Scale& scale) {
  const auto metrics = m.metrics(geometry, scale);
  json points = json::array(), segments = json::array(), angles = json::array();
  for (const auto& p : m.points) points.push_back({p.column, p.row});
  for (const double l : metrics.lengths) segments.push_back(measure_number(l));
  for (const auto& a : metrics.angles) angles.push_back(a ? measure_number(*a) : json(nullptr));
  return {{"angles_deg", std::move(angles)},
          {"area_m2", metrics.area ? measure_number(*metrics.area) : json(nullptr)},
          {"closed", m.closed},
          {"points", std::move(points)},
          {"segments_m", std::move(segments)},
          {"total_m", measure_number(metrics.total)}};
}

const char* unit_name(const std::optional<app::settings::MeasurementUnit>& unit) {
  using U = app::settings::MeasurementUnit;
  if (!unit) return "regional";
  switch (*unit) {
    case U::AutoMetric: return "auto-metric";
    case U::Millimetres: return "mm";
    case U::Metres: return "m";
    case U::FeetInches: return "ft-in";
    case U::Inches: return "in";
  }
  return "regional";
}

const char* magnifier_name(app::settings::MeasurementMagnifier m) {
  using M = app::settings::MeasurementMagnifier;
  switch (m) {
    case M::BesidePointer: return "beside_pointer";
    case M::AtPointer: return "at_pointer";
    case M::Off: return "off";
  }
  return "beside_pointer";
}

// The session, the measured sheet and its geometry.
std::expected<application::MeasureTarget, std::string> measure_target(const Command& command, const Host& host) {
  if (auto ok = guard(host.app, *command.get<std::uint64_t>("session")); !ok) return fail(ok.error());
  auto target = application::measurement_target(host.app);
  if (!target) return fail(target.error());
  if (target->sheet != *command.get<std::uint64_t>("occurrence")) {
    return fail(fmt::format("Measurements need the active sheet occurrence: the measured sheet is entry {}, while the "
                            "request names entry {}", target->sheet, *command.get<std::uint64_t>("occurrence")));
  }
  return *target;
}

std::expected<vm::RasterPoint, std::string> inside(const Pixel& p, const vm::SheetGeometry& g) {
  if (p[0] >= g.width || p[1] >= g.height)
    return fail(fmt::format("Point [{}, {}] is outside the drawing: its source pixels are columns 0 to {} and rows 0 "
                            "to {}",
                            p[0], p[1], g.width == 0 ? 0 : g.width - 1, g.height == 0 ? 0 : g.height - 1));
  return vm::RasterPoint{p[0], p[1]};
}

constexpr const char* kUnknownMeasurement = "Unknown measurement index; list measurements first";
constexpr const char* kUnknownPoint = "Unknown point index; list measurements first";
// The refusal of a point index past the measurement's points.
std::string unknown_point(std::uint64_t point, std::size_t count) {
  return fmt::format("{}: point {} is not one of the measurement's {} points{}", kUnknownPoint, point, count,
                     count == 0 ? std::string() : fmt::format(", 0 to {}", count - 1));
}
constexpr const char* kNeighbour = "A point cannot land on a neighbouring point";

// The measurement an edit names, checked against the finished ones.
std::expected<const vm::Measurement*, std::string> named(const vm::SheetMeasurements* sheet, std::uint64_t index) {
  const std::size_t count = sheet ? sheet->measurements.size() : 0;
  if (index >= count)
    return fail(fmt::format("{}: measurement {} is not one of the sheet's {} measurements{}", kUnknownMeasurement, index,
                            count, count == 0 ? std::string() : fmt::format(", 0 to {}", count - 1)));
  return &sheet->measurements[index];
}

// The edits one action stands for, every input checked.
std::expected<std::vector<vm::MeasureEdit>, std::string> edits_of(const MeasureAction& action,
                                                                  const vm::SheetMeasurements* sheet,
                                                                  const vm::SheetGeometry& g) {
  std::vector<vm::MeasureEdit> out;
  using namespace measure;
  if (const auto* a = std::get_if<Add>(&action.edit)) {
    if (a->points.empty() || a->points.size() > vm::kMaxPoints)
      return fail(fmt::format("Add 1..1024 points: the request gives {}", a->points.size()));
    for (const auto& p : a->points) {
      auto at = inside(p, g);
      if (!at) return fail(at.error());
      out.emplace_back(vm::edit::AddPoint{*at});
    }
    if (a->close) out.emplace_back(vm::edit::Close{});
    else if (a->finish) out.emplace_back(vm::edit::Finish{});
  } else if (const auto* m = std::get_if<Mode>(&action.edit)) {
    out.emplace_back(vm::edit::Mode{m->active});
  } else if (const auto* s = std::get_if<Select>(&action.edit)) {
    if (s->index) {
      if (auto n = named(sheet, *s->index); !n) return fail(n.error());
    }
    out.emplace_back(vm::edit::Select{s->index ? std::optional<std::size_t>(*s->index) : std::nullopt});
  } else if (const auto* sp = std::get_if<SelectPoint>(&action.edit)) {
    auto n = named(sheet, sp->index);
    if (!n) return fail(n.error());
    if (sp->point >= (*n)->points.size()) return fail(unknown_point(sp->point, (*n)->points.size()));
    out.emplace_back(vm::edit::SelectPoint{sp->index, sp->point});
  } else if (const auto* mp = std::get_if<MovePoint>(&action.edit)) {
    auto n = named(sheet, mp->index);
    if (!n) return fail(n.error());
    if (mp->point >= (*n)->points.size()) return fail(unknown_point(mp->point, (*n)->points.size()));
    auto to = inside(mp->to, g);
    if (!to) return fail(to.error());
    if ((*n)->joins_neighbour(mp->point, *to)) return fail(kNeighbour);
    out.emplace_back(vm::edit::MovePoint{mp->index, mp->point, *to});
  } else if (const auto* ip = std::get_if<InsertPoint>(&action.edit)) {
    auto n = named(sheet, ip->index);
    if (!n) return fail(n.error());
    const auto& pts = (*n)->points;
    const std::size_t count = pts.size();
    const std::size_t sides = count == 0 ? 0 : (*n)->closed ? count : count - 1;
    if (ip->side >= sides || ip->side >= count)
      return fail(fmt::format("Unknown side index: side {} is not one of the measurement's {} sides{}", ip->side, sides,
                              sides == 0 ? std::string() : fmt::format(", 0 to {}", sides - 1)));
    if (count >= vm::kMaxPoints) return fail("A measurement has at most 1024 points");
    auto at = inside(ip->at, g);
    if (!at) return fail(at.error());
    const auto& next = pts[ip->side + 1 == count ? 0 : ip->side + 1];
    if (*at == pts[ip->side] || *at == next) return fail(kNeighbour);
    out.emplace_back(vm::edit::InsertPoint{ip->index, ip->side, *at});
  } else if (const auto* rp = std::get_if<RemovePoint>(&action.edit)) {
    auto n = named(sheet, rp->index);
    if (!n) return fail(n.error());
    if (rp->point >= (*n)->points.size()) return fail(unknown_point(rp->point, (*n)->points.size()));
    if ((*n)->points.size() <= 2) return fail("A measurement keeps at least two points");
    out.emplace_back(vm::edit::RemovePoint{rp->index, rp->point});
  } else if (const auto* d = std::get_if<Delete>(&action.edit)) {
    if (auto n = named(sheet, d->index); !n) return fail(n.error());
    out.emplace_back(vm::edit::Delete{d->index});
  } else if (std::holds_alternative<Clear>(action.edit)) {
    out.emplace_back(vm::edit::Clear{});
  } else if (const auto* cs = std::get_if<CustomScale>(&action.edit)) {
    const auto scale = vm::FreeScale::make(cs->denominator);
    if (!scale) return fail("Use a custom scale denominator from 1 to 1000000");
    out.emplace_back(vm::edit::SetScale{vm::Scale{vm::Scale::Custom{*scale}}});
  } else if (const auto* sc = std::get_if<StartCalibration>(&action.edit)) {
    if (sc->points.size() > 2)
      return fail(fmt::format("A calibration has two points: the request gives {}", sc->points.size()));
    out.emplace_back(vm::edit::StartCalibration{});
    for (const auto& p : sc->points) {
      auto at = inside(p, g);
      if (!at) return fail(at.error());
      out.emplace_back(vm::edit::AddPoint{*at});
    }
  } else if (std::holds_alternative<CancelCalibration>(action.edit)) {
    out.emplace_back(vm::edit::CancelCalibration{});
  } else if (const auto* c = std::get_if<Calibrate>(&action.edit)) {
    auto from = inside(c->from, g);
    if (!from) return fail(from.error());
    auto to = inside(c->to, g);
    if (!to) return fail(to.error());
    if (!(std::isfinite(c->metres) && c->metres > 0)) return fail("Use a known length above 0 metres");
    const vm::RasterPoint ends[] = {*from, *to};
    const double paper = vm::outline_metrics(ends, false, g, vm::Scale{}).total;
    if (!vm::calibrate::calibrated_scale(paper, c->metres)) {
      return fail("The points and length give no scale from 1:1 to 1:1000000");
    }
    out.emplace_back(vm::edit::StartCalibration{});
    out.emplace_back(vm::edit::AddPoint{*from});
    out.emplace_back(vm::edit::AddPoint{*to});
    out.emplace_back(vm::edit::Calibrate{c->metres});
  }
  return out;
}

}  // namespace

Outcome measurements(const Command& command, const Host& host) {
  auto target = measure_target(command, host);
  if (!target) return fail(target.error());
  const auto& g = target->geometry;
  const auto scale = application::measurement_scale(host.app);
  const double factor = scale.factor();
  json scales = json::array();
  for (const auto& s : application::measurement_scales(host.app)) scales.push_back(scale_json(s));
  const auto& settings = host.app.state().settings;
  const auto& message = host.app.state().sheet_tools.measure_message;
  json reply = json::object();
  put(reply, "session", *command.get<std::uint64_t>("session"));
  put(reply, "occurrence", *command.get<std::uint64_t>("occurrence"));
  put(reply, "active", host.app.state().sheet_tools.measuring.active);
  put(reply, "pixels", pair(g.width, g.height));
  put(reply, "scale", scale_json(scale));
  put(reply, "metres_per_source_px",
      pair(measure_number(g.pixel_size[0] * factor), measure_number(g.pixel_size[1] * factor)));
  put(reply, "scales", std::move(scales));
  put(reply, "unit", unit_name(settings.measurement_unit));
  put(reply, "magnifier", magnifier_name(settings.measurement_magnifier));
  put(reply, "measurements", json::array());
  put(reply, "draft", nullptr);
  put(reply, "selected", nullptr);
  put(reply, "selected_point", nullptr);
  put(reply, "calibrated_from_m", nullptr);
  put(reply, "warning", message ? json(*message) : json(nullptr));
  if (const auto* sheet = application::measurements(host.app)) {
    for (std::size_t i = 0; i < sheet->measurements.size(); ++i) {
      auto m = measurement_json(sheet->measurements[i], g, scale);
      m["index"] = i;
      reply["measurements"].push_back(std::move(m));
    }
    if (sheet->unfinished) reply["draft"] = measurement_json(*sheet->unfinished, g, scale);
    if (sheet->selection) {
      reply["selected"] = sheet->selection->measurement;
      if (sheet->selection->point) reply["selected_point"] = *sheet->selection->point;
    }
    if (sheet->calibrated) reply["calibrated_from_m"] = measure_number(*sheet->calibrated);
  }
  return reply;
}

Outcome measure(Control& control, const Command& command, Host& host) {
  auto target = measure_target(command, host);
  if (!target) return fail(target.error());
  const auto& action = *command.get<MeasureAction>("action");
  if (const auto* m = std::get_if<measure::Magnifier>(&action.edit)) {
    using M = app::settings::MeasurementMagnifier;
    auto settings = host.app.state().settings;
    settings.measurement_magnifier = m->mode == MagnifierMode::BesidePointer ? M::BesidePointer
                                     : m->mode == MagnifierMode::AtPointer   ? M::AtPointer
                                                                             : M::Off;
    host.app.dispatch(cmd::SetSettings{settings});
    return control.record_mutation(host, false, std::nullopt, std::nullopt);
  }
  auto edits = edits_of(action, application::measurements(host.app), target->geometry);
  if (!edits) return fail(edits.error());
  std::size_t applied = 0;
  for (auto& edit : *edits) {
    host.app.dispatch(cmd::Measure{std::move(edit)});
    if (const auto& notice = host.app.state().sheet_tools.measure_message) {
      if (applied == 0) return fail(*notice);
      auto reply = control.record_mutation(host, false, std::nullopt, std::nullopt);
      reply["applied"] = fmt::format("{} of {} measuring edits applied", applied, edits->size());
      reply["detail"] = *notice;
      return reply;
    }
    ++applied;
  }
  return control.record_mutation(host, false, std::nullopt, std::nullopt);
}

}  // namespace vornet::control::exec::arms
