// The arms and queries of the sheet side: links, framing, zones, measuring,
// returning to the sheet and model ranking.
#include <bit>
#include <cmath>
#include <limits>

#include "vornet-app/session_drawings.hpp"
#include "tools.hpp"
#include "vornet-app/session_lock.hpp"

namespace vornet::app::application {

namespace {
namespace sv = view::sheet;
namespace ms = view::measure;
using status::Refusal;
using Code = status::Refusal::Code;



// Pushes each of the four sides outward by the margin, so width and height each gain twice the
// margin: (10,20)-(30,60) with margin 4 becomes (6,16)-(34,64).
sv::DisplayRect grown(sv::DisplayRect r, float margin) {
  return {{r.min.x - margin, r.min.y - margin}, {r.max.x + margin, r.max.y + margin}};
}
}  // namespace

// Resolves the region to display coordinates. A rectangle carries its own bounds and needs no
// elements. Zones and labels are indexes into the sheet's elements, so they give nothing while
// those are absent or when the index is past the end. A kind that is neither Rectangle nor Zone is
// looked up among the labels.
std::optional<sv::DisplayRect> SheetRegion::bounds(const sv::elements::SheetElements* elements) const {
  if (kind == Kind::Rectangle) return rect;
  if (!elements) return std::nullopt;
  if (kind == Kind::Zone) {
    if (index >= elements->zones.size()) return std::nullopt;
    const auto& zone = elements->zones[index];
    // The drawn area wins over the stamp. A zone with neither has no place on the sheet and yields
    // nothing.
    if (zone.area) return zone.area->bounds;
    if (zone.stamp) return zone.stamp->bounds;
    return std::nullopt;
  }
  if (index >= elements->labels.size()) return std::nullopt;
  return elements->labels[index].area.bounds;
}

// The gate behind the context queries below: it gives a value only if a sheet rather than a model
// is displayed, neither Home nor the 3D view is up, and the reader has the sheet's plan. A
// non-null link or element context therefore implies that this returns a value.
std::optional<std::uint64_t> Tools::displayed_sheet(const Application& app) {
  const auto& s = app.state_;
  const auto* p = project(app);
  if (!p || !p->displayed || p->displayed->model || s.home || s.model_view || !s.reader.shown_sheet()) {
    return std::nullopt;
  }
  return p->displayed->index;
}

sheet_data::Shared Tools::shown_data(const Application& app) {
  if (!displayed_sheet(app)) return nullptr;
  return app.state_.reader.shown_data();
}

// The shared reference taken here ends on return, so the raw pointer lasts only while another
// owner, such as the reader, keeps the data. Fetch it anew instead of storing it across calls. The
// same goes for link_context.
const sv::elements::SheetElements* Tools::sheet_context(const Application& app) {
  const auto data = shown_data(app);
  return data ? data->elements.get() : nullptr;
}

const sv::links::SheetLinks* Tools::link_context(const Application& app) {
  const auto data = shown_data(app);
  return data ? data->links.get() : nullptr;
}

// Follows a region of the sheet on display, to the given target sheet or, without one, to the
// region's own destination. The region index is meaningful only for that sheet's links, so a
// request naming another sheet is refused before the index is used.
void Tools::follow_link(Application& app, std::uint64_t sheet, std::uint64_t region,
                        std::optional<std::uint64_t> target) {
  auto& s = app.state_;
  auto& reader = s.reader;
  const auto* links = link_context(app);
  if (!links || displayed_sheet(app) != sheet) return reader.refuse(Refusal::of(Code::LinkNotDisplayed));
  if (region >= links->regions.size()) return reader.refuse(Refusal::of(Code::LinkUnknown, region));
  const auto& r = links->regions[region];
  std::optional<document::links::Destination> destination;
  if (target) {
    destination = r.sheet(*target);
    if (!destination) return reader.refuse(Refusal::sheet_missing(region, *target));
  } else if (const auto* unfollowable = std::get_if<sv::links::Unfollowable>(&r.destination)) {
    return reader.refuse(Refusal::unresolved(unfollowable->text));
  } else {
    destination = std::get<document::links::Destination>(r.destination);
  }
  // Tested after the link itself, so a bad link is reported as such even while something is
  // opening.
  if (reader.opening() || s.pending) return reader.refuse(Refusal::busy(1));
  // The destination was copied out of the link data, so the code below does not rely on that data
  // once the visit changes what is displayed.
  const auto entry = destination->page.entry;
  app.visit(Place{false, entry, sv::View{}});
  const auto* p = project(app);
  // The visit may have nothing to load because the link points into the sheet already shown.
  // Either that or a pending visit justifies a framing request; if neither holds, the place was
  // not reached and nothing is left waiting.
  const bool there = p && p->displayed && !p->displayed->model && p->displayed->index == entry;
  // Only a frame given as four numbers can be zoomed to. For other links the visit's default view
  // stands.
  if ((s.pending || there) && destination->drawing &&
      std::holds_alternative<std::array<double, 4>>(destination->drawing->frame)) {
    s.sheet_tools.framing = FramingRequest{FramingRequest::Link{*destination->drawing}, entry};
  }
}

// Only records what to frame, visiting the sheet first if needed. The view itself is set by
// carry_out_framing, which has the metrics this method lacks.
void Tools::frame_sheet_region(Application& app, std::uint64_t sheet, const Framing& framing) {
  auto& s = app.state_;
  auto& reader = s.reader;
  if (reader.opening() || s.pending) return reader.refuse(Refusal::busy(0));
  if (s.home) return reader.refuse(Refusal::of(Code::FrameHome));
  auto shows_it = [&] {
    const auto* p = project(app);
    return p && p->displayed && !p->displayed->model && p->displayed->index == sheet && !s.home && !s.model_view;
  };
  if (!shows_it()) {
    app.visit(Place{false, sheet, sv::View{}});
    // The visit may finish at once, continue in the background or come to nothing. Only in the
    // last case is no request stored, since it would have no sheet to wait for.
    if (!s.pending && !reader.opening() && !shows_it()) return;
  }
  s.sheet_tools.framing = FramingRequest{framing, sheet};
}

// Turns the stored request into a view once its sheet is ready. The early returns before the
// request's kind is examined leave it in place, so a later call can try again; tail drops it when
// its sheet is no longer the one shown.
void Tools::carry_out_framing(Application& app, const sv::ViewMetrics& metrics) {
  auto& s = app.state_;
  auto& request = s.sheet_tools.framing;
  if (!request || s.pending || s.reader.opening()) return;
  const auto* p = project(app);
  if (!p || !p->displayed || p->displayed->model || s.home || s.model_view) return;
  if (p->displayed->index != request->sheet) return;
  const auto& plan = s.reader.shown_sheet();
  if (!plan) return;
  const auto size = plan->display_size(0);
  // The metrics must already describe this sheet, or the view would be computed against the
  // content size of another one. With a plan 1000 wide, content of 1000.4 is accepted and 1000.6
  // waits. Written as a negated "within range" test, it also waits when a size is not a number.
  if (!(std::fabs(static_cast<float>(size.width) - metrics.content.x) <= 0.5f &&
        std::fabs(static_cast<float>(size.height) - metrics.content.y) <= 0.5f)) {
    return;
  }
  if (const auto* framing = std::get_if<Framing>(&request->kind)) {
    const auto data = s.reader.shown_data();
    const auto* elements = data ? data->elements.get() : nullptr;
    // Missing elements mean the region cannot be judged yet, so the request stays instead of being
    // refused.
    if (framing->region.kind != SheetRegion::Kind::Rectangle && !elements) return;
    const auto rect = framing->region.bounds(elements);
    // With the elements at hand, a region that has no bounds will not gain them by waiting. The
    // request is cleared so that the refusal is given once and not on each later call.
    if (!rect) {
      request.reset();
      return s.reader.refuse(Refusal::of(Code::FrameRegionMissing));
    }
    const float w = rect->max.x - rect->min.x, h = rect->max.y - rect->min.y;
    const float side = h > w ? h : w;  // the width when the comparison is undefined
    // The margin is a fraction of the longer side, applied equally all round: a 200 by 100 region
    // with margin 0.1 grows by 20 on every side to 240 by 140.
    const auto r = grown(*rect, framing->margin * side);
    s.sheet_view = sv::View::framed(r.min, r.max, metrics);
  } else {
    const auto& area = std::get<FramingRequest::Link>(request->kind).area;
    std::optional<sv::DisplayRect> mapped;
    if (const auto* frame = std::get_if<std::array<double, 4>>(&area.frame)) {
      mapped = sv::frame_source(*frame, {area.paper.width, area.paper.height}, metrics.content);
    }
    // A frame that cannot be mapped to the display falls back to the default view, and the request
    // still counts as carried out.
    s.sheet_view = mapped ? sv::View::framed(mapped->min, mapped->max, metrics) : sv::View{};
  }
  request.reset();
}

// Marks link regions of the displayed sheet as activated. All indexes are checked before any state
// changes, so a single one out of range leaves the current popup as it was. Nothing happens while
// measuring is active.
void Tools::activate_link(Application& app, std::vector<std::uint64_t> regions) {
  auto& s = app.state_;
  const auto* links = link_context(app);
  if (regions.empty() || s.sheet_tools.measuring.active || !links || links->regions.empty()) return;
  for (const auto r : regions) {
    if (r >= links->regions.size()) return;
  }
  // Element info, zone card and activated links exclude one another, so the other two are closed
  // before the links are set. open_zone_info does the same from its side.
  close_element_info(app);
  s.open_zone.reset();
  s.sheet_tools.zone_card.reset();
  s.activated_links = std::move(regions);
  s.sheet_tools.activated_sheet = *displayed_sheet(app);
}

void Tools::open_zone_info(Application& app, std::uint64_t zone) {
  auto& s = app.state_;
  if (s.sheet_tools.measuring.active || !s.settings.show_sheet_zones) return;
  const auto* elements = sheet_context(app);
  if (!elements || sheet_zones(app).empty()) return;
  // A zone known only by its stamp cannot be opened; it must have an area.
  if (zone >= elements->zones.size() || !elements->zones[zone].area) return;
  s.activated_links.reset();
  close_element_info(app);
  s.open_zone = zone;
  // The card remembers both sheet and session, because a zone index alone would also match a zone
  // of another sheet or project.
  s.sheet_tools.zone_card = SheetTools::ZoneCard{*displayed_sheet(app), session(app)};
}

// Applies one measuring edit to the displayed drawing. The outcome goes to measure_message, which
// is replaced by each edit that reaches apply.
void Tools::measure(Application& app, const ms::MeasureEdit& action) {
  auto& s = app.state_;
  auto& tools = s.sheet_tools;
  const auto* mode = std::get_if<ms::edit::Mode>(&action);
  // Switching measuring on clears the activated links and element info even if it then turns out
  // that there is nothing to measure.
  if (mode && mode->active) {
    s.activated_links.reset();
    close_element_info(app);
  }
  const auto target = measurement_target(app);
  if (!target) {
    // Leaving the mode must work without a target, or the user could be stuck in it after the
    // drawing goes away. Any other edit reports why there is no target.
    if (mode && !mode->active) {
      tools.measuring.leave();
      tools.measure_message.reset();
    } else {
      tools.measure_message = target.error();
    }
    return;
  }
  // A preset scale must match one currently offered for the drawing, which stops a choice made
  // from an outdated list. Custom scales skip this test and go straight to apply.
  if (const auto* choice = std::get_if<ms::edit::SetScale>(&action);
      choice && !std::holds_alternative<ms::Scale::Custom>(choice->scale.kind)) {
    const auto scales = measurement_scales(app);
    const bool available = std::any_of(scales.begin(), scales.end(), [&](const ms::Scale& o) {
      return !std::holds_alternative<ms::Scale::Custom>(o.kind) && Tools::same_scale(o, choice->scale);
    });
    if (!available) {
      tools.measure_message = "This scale is not available for the drawing";
      return;
    }
  }
  tools.measure_message = tools.measuring.apply(Tools::key32(target->sheet), target->geometry, action);
}

void Tools::return_to_sheet(Application& app) {
  auto& s = app.state_;
  auto& reader = s.reader;
  // The sheet comes back in the view it was left in, recorded as a visit once
  // it is displayed.
  if (const auto sheet = s.sheet_tools.sheet_on_display;
      sheet && sheet->session == session(app) && reader.reopen_sheet(sheet->entry)) {
    // The generation is read after reopen_sheet has run, which ties the pending place to that
    // opening and not to an earlier one.
    s.pending = State::Pending{Place{false, sheet->entry, sheet->view}, std::nullopt, reader.generation()};
    return;
  }
  reader.leave_view();
  s.home = true;
  s.model_view = false;
}

// Lists row entries of available models in project order; without a project the list is empty,
// which show_in_3d treats as a refusal.
std::vector<std::uint64_t> Tools::openable_models(const Application& app) {
  std::vector<std::uint64_t> out;
  if (const auto* p = project(app)) {
    for (const auto& row : p->rows) {
      if (row.kind == reader::Row::Kind::Model && row.available) out.push_back(row.entry);
    }
  }
  return out;
}

// The last shown model counts only within its own session, since the same entry number in another
// project is a different row.
std::optional<std::uint64_t> Tools::model_hint(const Application& app) {
  const auto& hint = app.state_.sheet_tools.previous_model;
  if (hint && hint->session == session(app)) return hint->entry;
  return std::nullopt;
}

// Returns nothing when the link leads to a drawing, and only then writes the output argument. In
// that case the destination's drawing is known to be set, and the callers dereference it without
// testing again.
std::optional<Refusal> Tools::link_refusal(const Application& app, std::uint64_t sheet, std::uint64_t region,
                                           document::links::Destination* drawing) {
  const auto* links = link_context(app);
  if (!links || displayed_sheet(app) != sheet) return Refusal::of(Code::LinkNotDisplayed);
  if (region >= links->regions.size()) return Refusal::of(Code::LinkUnknown, region);
  const auto& destination = links->regions[region].destination;
  if (const auto* unfollowable = std::get_if<sv::links::Unfollowable>(&destination)) {
    // A destination that leads nowhere the viewer can show is no single drawing.
    if (unfollowable->reason == sv::links::kNotDisplayable) return Refusal::of(Code::LinkNoDrawing);
    return Refusal::unresolved(unfollowable->text);
  }
  const auto& d = std::get<document::links::Destination>(destination);
  if (!d.drawing) return Refusal::of(Code::LinkNoDrawing);
  *drawing = d;
  return std::nullopt;
}

// Starts ranking the openable models for a link's drawing in the background. Asking again for the
// same link while its ranking runs or is done changes nothing; after a failure it starts over.
void Tools::rank_link_models(Application& app, std::uint64_t sheet, std::uint64_t region) {
  auto& s = app.state_;
  auto& tools = s.sheet_tools;
  const auto* p = project(app);
  if (!p) return;
  // The session number is part of the key, so the same sheet and region in another project do not
  // reuse this ranking.
  const RankingKey key{p->session->number, sheet, region};
  if (tools.ranking && tools.ranking->key == key && !std::holds_alternative<RankingState::Failed>(tools.ranking->state)) {
    return;
  }
  document::links::Destination destination;
  if (auto refusal = link_refusal(app, sheet, region, &destination)) return s.reader.refuse(std::move(*refusal));
  tools.ranking_job.reset();  // dropping the job raises its cancellation flag
  // The job holds its own share of the session and copies of the model list and hint, all gathered
  // on this thread. The worker thus never reads application state, and the session lives on if the
  // project is closed meanwhile.
  auto session = p->session;
  const auto target_sheet = destination.page.entry, drawing = destination.drawing->index;
  std::error_code error;
  auto job = Job<view::Outcome<view::show::Ranking>>::spawn(
      "model-ranking",
      [session, target_sheet, drawing, models = openable_models(app), hint = model_hint(app)](
          const std::atomic<bool>& cancel) -> view::Outcome<view::show::Ranking> {
        auto held = session->lock();
        if (!held) return std::unexpected(held.error().text());
        reader::SessionDrawings source(**held);
        return view::show::rank(source, target_sheet, drawing, models, hint, [&cancel] { return cancel.load(); });
      },
      s.reader.wake(), error);
  if (!job) {
    tools.ranking = RankingState{key, RankingState::Failed{"Cannot start model ranking: " +
                                                           Failure(FailureCode::ViewerFailed).with_cause(error).text()}};
    return;
  }
  // The key travels with the job so that prepare can tell whether the result still belongs to the
  // ranking on record.
  tools.ranking_job = SheetTools::RankingJob{key, std::move(*job)};
  tools.ranking = RankingState{key, RankingState::Running{}};
}

void Tools::show_link_in_3d(Application& app, const command::ShowLinkIn3d& c) {
  auto& s = app.state_;
  if (s.home || s.reader.opening()) return s.reader.refuse(Refusal::busy(2));
  document::links::Destination destination;
  if (auto refusal = link_refusal(app, c.sheet, c.region, &destination)) return s.reader.refuse(std::move(*refusal));
  auto model = c.model;
  // Without a choice, the link popup's ranking of this very link chooses.
  if (const auto* ranked = sheet_link_models(app, c.sheet, c.region); !model && ranked) {
    if (const auto* r = std::get_if<view::show::Ranking>(&ranked->state); r && r->chosen && *r->chosen < r->candidates.size()) {
      model = r->candidates[*r->chosen].model;
    }
  }
  show_in_3d(app, destination.page.entry, destination.drawing->index, model);
}

// Opens a model for a drawing: the chosen model, else the best ranked of the
// openable ones (the model shown last in this project preferred), chosen on
// the reader thread.
void Tools::show_in_3d(Application& app, std::uint64_t sheet, std::uint64_t drawing,
                       std::optional<std::uint64_t> model) {
  auto& s = app.state_;
  auto& reader = s.reader;
  const auto* p = project(app);
  if (!p) return;
  const auto models = openable_models(app);
  auto modelled = [&](std::uint64_t m) { return m < p->rows.size() && p->rows[m].kind == reader::Row::Kind::Model; };
  if (model && !modelled(*model)) return reader.refuse(Refusal::of(Code::ModelUnavailable, *model));
  // A requested model must be among the openable ones; without a request at least one openable
  // model must exist, and the refusal then carries entry 0.
  if (model ? std::find(models.begin(), models.end(), *model) == models.end() : models.empty()) {
    return reader.refuse(Refusal::of(Code::ModelUnavailable, model.value_or(0)));
  }
  reader.show_in_3d(sheet, drawing, model, models, model_hint(app));
  // The generation is taken after the request so that prepare can match the reader's answer to it.
  // Without a choice the model is 0 until prepare fills in the one chosen.
  s.sheet_tools.show_drawing = SheetTools::ShownDrawing{sheet, drawing, model.value_or(0), reader.generation()};
}

sheet_data::Answer Tools::sheet_data(Application& app, std::uint64_t sheet) {
  const auto* p = project(app);
  if (!p) return Failure(FailureCode::SourceUnavailable);
  const auto& reader = app.state_.reader;
  sheet_data::Shared displayed;
  // Data the reader already holds for this sheet spares a second read. Unlike displayed_sheet,
  // this does not ask about Home or the 3D view, so the data can be reused there too.
  if (p->displayed && !p->displayed->model && p->displayed->index == sheet) displayed = reader.shown_data();
  return app.state_.sheet_tools.reads.get(sheet, p->session, displayed, reader.wake());
}

// Brings state that spans several commands back in line with the current project and display,
// dropping what belongs to a project or sheet that has gone.
void Tools::tail(Application& app) {
  auto& s = app.state_;
  auto& tools = s.sheet_tools;
  // Measurements live as long as their project stays open.
  if (tools.measuring_session != session(app)) {
    tools.measuring = {};
    tools.measure_message.reset();
    tools.measuring_session = session(app);
  }
  // A framing request outlives the reading of its sheet, not the sheet itself.
  if (tools.framing && !s.pending && !s.reader.opening()) {
    const auto* p = project(app);
    const bool shown = p && p->displayed && !p->displayed->model && p->displayed->index == tools.framing->sheet;
    if (!shown || s.home || s.model_view) tools.framing.reset();
  }
  // The sheet on display outlives the 3D view, not Home or its project.
  auto& on_display = tools.sheet_on_display;
  // Drop first, then record: in the 3D view displayed_sheet yields nothing, so the last sheet and
  // its view survive there for return_to_sheet. On Home the record is cleared and not renewed.
  if (s.home || (on_display && on_display->session != session(app))) on_display.reset();
  if (const auto sheet = displayed_sheet(app)) on_display = SheetTools::SheetOnDisplay{session(app), *sheet, s.sheet_view};
  if (s.model_view) {
    if (const auto* p = project(app); p && p->displayed && p->displayed->model) {
      tools.previous_model = SheetTools::ModelHint{p->session->number, p->displayed->index};
    }
  }
  tail_elements(app);
}

// Collects results from background work. It joins only a job that reports itself finished, so it
// does not wait for one still running.
void Tools::prepare(Application& app) {
  auto& tools = app.state_.sheet_tools;
  // The model chosen for the drawing on the reader thread.
  if (const auto& chosen = app.state_.reader.chosen_for_3d();
      chosen && tools.show_drawing && tools.show_drawing->generation == app.state_.reader.generation()) {
    tools.show_drawing->model = chosen->model;
  }
  if (tools.ranking_job && tools.ranking_job->job.finished()) {
    auto done = std::move(*tools.ranking_job);
    tools.ranking_job.reset();
    auto result = done.job.join();
    // A result whose key no longer matches is discarded, as another link may have been ranked
    // since.
    if (tools.ranking && tools.ranking->key == done.key) {
      // Two levels can fail: the outer result is empty when the worker itself broke down, the
      // inner one carries the error text of the ranking.
      if (!result) {
        tools.ranking->state = RankingState::Failed{"Model ranking worker failed"};
      } else if (*result) {
        tools.ranking->state = std::move(**result);
      } else {
        tools.ranking->state = RankingState::Failed{result->error()};
      }
    }
  }
  prepare_elements(app);
}

}  // namespace vornet::app::application
