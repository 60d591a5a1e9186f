// The per-frame questions about the displayed sheet.
#include <bit>
#include <limits>

#include "tools.hpp"

namespace vornet::app::application {

namespace {
namespace sv = view::sheet;
namespace ms = view::measure;


const ms::SheetMeasurements* sheet_state(const Application& app, std::uint64_t sheet) {
  const auto& sheets = app.state().sheet_tools.measuring.sheets;
  const auto it = sheets.find(Tools::key32(sheet));
  return it == sheets.end() ? nullptr : &it->second;
}

// The reader's data for a sheet: the displayed one, else a kept read.
sheet_data::Shared known_data(const Application& app, std::uint64_t sheet) {
  const auto* p = Tools::project(app);
  if (p && p->displayed && !p->displayed->model && p->displayed->index == sheet) return app.state().reader.shown_data();
  return nullptr;
}

std::vector<ms::Scale> offered(const sheet_data::SheetData* data) {
  std::vector<ms::Scale> out;
  if (data && data->scale) {
    using Kind = sheet_data::DrawingScale::Kind;
    if (data->scale->kind == Kind::Exact) out.push_back(ms::Scale{ms::Scale::Drawing{data->scale->exact}});
    if (data->scale->kind == Kind::Approximate) {
      if (auto free = ms::FreeScale::make(data->scale->approximate)) out.push_back(ms::Scale{ms::Scale::Placed{*free}});
    }
  }
  out.push_back(ms::Scale{ms::Scale::Paper{}});
  return out;
}


bool zone_shown(const sv::elements::Zone& zone) { return zone.area.has_value(); }
}  // namespace

std::expected<MeasureTarget, std::string> measurement_target(const Application& app) {
  const std::string refusal = "Open a drawing to measure";
  const auto sheet = Tools::displayed_sheet(app);
  const auto data = Tools::shown_data(app);
  if (!sheet || !data || !data->plan) return std::unexpected(refusal);
  const auto& plan = *data->plan;
  if (const auto* reason = std::get_if<std::string>(&plan.paper)) return std::unexpected(*reason);
  const auto& paper = std::get<document::PaperSize>(plan.paper);
  const auto size = plan.display_size(0);
  auto geometry = ms::SheetGeometry::make(size.width, size.height, paper.width, paper.height);
  if (!geometry) return std::unexpected(geometry.error());
  return MeasureTarget{*sheet, *geometry};
}

const ms::SheetMeasurements* measurements(const Application& app) {
  const auto target = measurement_target(app);
  return target ? sheet_state(app, target->sheet) : nullptr;
}

ms::Scale scale_at(const Application& app, std::uint64_t sheet) {
  const auto data = known_data(app, sheet);
  const auto list = offered(data.get());
  if (const auto* state = sheet_state(app, sheet); state && state->scale) {
    if (std::holds_alternative<ms::Scale::Custom>(state->scale->kind)) return *state->scale;
    for (const auto& o : list) {
      if (Tools::same_scale(o, *state->scale)) return *state->scale;
    }
  }
  return list.front();
}

ms::Scale measurement_scale(const Application& app) {
  const auto sheet = Tools::displayed_sheet(app);
  return sheet ? scale_at(app, *sheet) : ms::Scale{ms::Scale::Paper{}};
}

std::vector<ms::Scale> measurement_scales(const Application& app) {
  const auto sheet = Tools::displayed_sheet(app);
  auto list = offered(sheet ? known_data(app, *sheet).get() : nullptr);
  const auto* state = sheet ? sheet_state(app, *sheet) : nullptr;
  const double custom = state && state->custom ? *state->custom : (sheet ? scale_at(app, *sheet).factor() : 1.0);
  if (auto free = ms::FreeScale::make(custom)) list.push_back(ms::Scale{ms::Scale::Custom{*free}});
  return list;
}

std::optional<FinishedMeasurements> finished_measurements(const Application& app, std::uint64_t sheet) {
  const auto* state = sheet_state(app, sheet);
  if (!state || state->measurements.empty() || !state->geometry) return std::nullopt;
  return FinishedMeasurements{state->measurements, *state->geometry, scale_at(app, sheet)};
}

std::optional<ms::MeasureEdit> measurement_escape(const Application& app) {
  const auto& s = app.state();
  if (const auto* state = measurements(app)) {
    if (state->calibrating) return ms::edit::CancelCalibration{};
    if (state->drag) return ms::edit::CancelDrag{};
    if (state->unfinished) return ms::edit::Finish{};
    if (state->selection && state->selection->point) return ms::edit::Select{state->selection->measurement};
    if (state->selection) return ms::edit::Select{std::nullopt};
  }
  if (s.sheet_tools.measuring.active && !s.reader.opening()) return ms::edit::Mode{false};
  return std::nullopt;
}

sheet_data::Answer sheet_data_of(Application& app, std::uint64_t sheet) { return Tools::sheet_data(app, sheet); }

bool sheet_has_zones(const Application& app) {
  const auto* e = Tools::sheet_context(app);
  return e && std::any_of(e->zones.begin(), e->zones.end(), zone_shown);
}

bool sheet_has_labels(const Application& app) {
  const auto* e = Tools::sheet_context(app);
  return e && !element_info::published_labels(*e).empty();
}

std::vector<std::size_t> sheet_zones(const Application& app) {
  std::vector<std::size_t> out;
  const auto* e = Tools::sheet_context(app);
  if (!e || !app.state().settings.show_sheet_zones) return out;
  for (std::size_t i = 0; i < e->zones.size(); ++i) {
    if (zone_shown(e->zones[i])) out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> sheet_labels(const Application& app) {
  const auto* e = Tools::sheet_context(app);
  if (!e || !app.state().settings.show_sheet_labels) return {};
  return element_info::published_labels(*e);
}

std::vector<std::size_t> sheet_rows(const Application& app) {
  const auto* e = Tools::sheet_context(app);
  return e ? schedule_rows::listed_rows(*e) : std::vector<std::size_t>{};
}

const sv::elements::Zone* sheet_zone(const Application& app, std::uint64_t zone) {
  const auto* e = Tools::sheet_context(app);
  if (!e || !app.state().settings.show_sheet_zones || zone >= e->zones.size() || !zone_shown(e->zones[zone])) {
    return nullptr;
  }
  return &e->zones[zone];
}

bool sheet_zones_interactive(const Application& app) {
  return !app.state().sheet_tools.measuring.active && !sheet_zones(app).empty();
}
bool sheet_labels_interactive(const Application& app) {
  return !app.state().sheet_tools.measuring.active && !sheet_labels(app).empty();
}
bool sheet_rows_interactive(const Application& app) {
  return !app.state().sheet_tools.measuring.active && !sheet_rows(app).empty();
}

std::vector<schedule_rows::RowEntry> sheet_row_entries(const Application& app, std::uint64_t row) {
  const auto* e = Tools::sheet_context(app);
  return e ? schedule_rows::row_entries(*e, row) : std::vector<schedule_rows::RowEntry>{};
}

const ScheduleRow* schedule_row(const Application& app) {
  const auto& row = app.state().element_tools.schedule_row;
  if (!row || !Tools::sheet_context(app)) return nullptr;
  if (row->session != Tools::session(app) || Tools::displayed_sheet(app) != row->sheet) return nullptr;
  return &*row;
}

std::optional<ZoneCardView> zone_info(const Application& app) {
  const auto& s = app.state();
  const auto& card = s.sheet_tools.zone_card;
  if (!s.open_zone || !card || !Tools::project(app) || s.sheet_tools.measuring.active) return std::nullopt;
  if (card->session != Tools::session(app) || Tools::displayed_sheet(app) != card->sheet) return std::nullopt;
  const auto* zone = sheet_zone(app, *s.open_zone);
  if (!zone) return std::nullopt;
  return ZoneCardView{card->sheet, *s.open_zone, zone};
}

std::optional<ActivatedLink> activated_link(const Application& app) {
  const auto& s = app.state();
  const auto* links = Tools::link_context(app);
  if (!s.activated_links || !links || Tools::displayed_sheet(app) != s.sheet_tools.activated_sheet) return std::nullopt;
  ActivatedLink out{s.sheet_tools.activated_sheet, {}};
  for (const auto r : *s.activated_links) {
    if (r >= links->regions.size()) return std::nullopt;
    out.regions.push_back(&links->regions[r]);
  }
  return out;
}

bool sheet_links_interactive(const Application& app) {
  const auto* links = Tools::link_context(app);
  return !app.state().sheet_tools.measuring.active && links && !links->regions.empty();
}

const RankingState* sheet_link_models(const Application& app, std::uint64_t sheet, std::uint64_t region) {
  const auto& ranking = app.state().sheet_tools.ranking;
  if (!ranking || !Tools::project(app)) return nullptr;
  return ranking->key == RankingKey{Tools::session(app), sheet, region} ? &*ranking : nullptr;
}

}  // namespace vornet::app::application
