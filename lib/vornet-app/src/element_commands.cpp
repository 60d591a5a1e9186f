// The arms and jobs of the element side: element information on sheets,
// showing an element in 3D, model inspection and element queries.
#include "tools.hpp"

namespace vornet::app::application {

namespace {
using status::Refusal;
using Code = status::Refusal::Code;

// Takes the result of an ended job and empties the slot. An empty return is ambiguous: with
// panicked false there is no job or it still runs, with panicked true it ended without a value.
// Callers have to test both.
template <class T>
std::optional<T> finished(std::optional<Job<T>>& slot, bool& panicked) {
  panicked = false;
  if (!slot || !slot->finished()) return std::nullopt;
  auto result = slot->join();
  slot.reset();
  if (!result) panicked = true;
  return result;
}
}  // namespace

// Without anything displayed the scope has no model, and prepare_elements then drops a pending
// inspection instead of starting it.
Inspection::Scope Tools::inspection_scope(const reader::Project& p) {
  return Inspection::Scope{p.session->number, p.displayed ? std::optional(p.displayed->index) : std::nullopt};
}

// Handles a click on a label, on a schedule row, or on one entry of a row. Requests that no longer
// fit the sheet, such as an index past the end or an unpublished element, are ignored without
// changing the open card.
void Tools::open_element_info(Application& app, const ElementInfoRequest& request) {
  auto& s = app.state_;
  if (s.sheet_tools.measuring.active) return;
  const auto* elements = sheet_context(app);
  if (!elements) return;
  using Kind = ElementInfoRequest::Kind;
  if (request.kind == Kind::Label) {
    if (!s.settings.show_sheet_labels || element_info::published_labels(*elements).empty()) return;
    if (request.index >= elements->labels.size()) return;
    const auto& element = elements->labels[request.index].element;
    if (!elements->published.contains(element)) return;
    // A label does not come from a schedule row, so the row remembered from an earlier click must
    // not stay beside its card.
    s.element_tools.schedule_row.reset();
    return show_element(app, request, element);
  }
  if (schedule_rows::listed_rows(*elements).empty()) return;
  auto entries = schedule_rows::row_entries(*elements, request.index);
  if (entries.empty()) return;
  // A row with one entry opens that element at once. With several, a row click only shows the
  // list, and a later request picks an entry by its position in it.
  const bool several = entries.size() > 1;
  std::optional<model::ModelId> element;
  if (request.kind == Kind::Row) {
    if (several) {
      // This also resets schedule_row, so it has to run before the new row is stored below.
      close_element_info(app);
      s.activated_links.reset();
    } else {
      element = entries.front().element;
    }
  } else {
    if (request.position >= entries.size()) return;
    element = entries[request.position].element;
  }
  // The chosen element was copied out above, because the entries are moved away here.
  s.element_tools.schedule_row =
      ScheduleRow{several ? std::optional(std::move(entries)) : std::nullopt, *displayed_sheet(app), request.index,
                  session(app)};
  if (element) show_element(app, request, *element);
}

// Replaces the card with one in the loading state and reads the properties on a job;
// prepare_elements fills in the result. An element that is not published, or has no models, leaves
// the present card as it was.
void Tools::show_element(Application& app, const ElementInfoRequest& request, const model::ModelId& element) {
  auto& s = app.state_;
  auto& tools = s.element_tools;
  const auto* elements = sheet_context(app);
  if (!elements) return;
  const auto* published = elements->find(element);
  if (!published || published->models.empty()) return;
  s.activated_links.reset();
  s.open_zone.reset();
  s.sheet_tools.zone_card.reset();
  tools.info_job.reset();  // dropping a job raises its cancellation flag
  const auto* p = project(app);
  tools.info = ElementInfo{request, inspection::Loading{}, published->models, *displayed_sheet(app), element,
                           p->session->number};
  std::error_code error;
  auto job = Job<std::expected<inspection::Information, Failure>>::spawn(
      "element-info",
      [session = p->session, model = published->models.front(), element](const std::atomic<bool>& cancel) {
        return element_info::read_properties(*session, model, element, [&cancel] { return cancel.load(); });
      },
      s.reader.wake(), error);
  if (!job) {
    // The card stays open and shows the failure in place of the properties.
    tools.info->information = Failure(FailureCode::ViewerFailed).with_cause(error);
    return;
  }
  tools.info_job = std::move(*job);
}

void Tools::close_element_info(Application& app) {
  auto& tools = app.state_.element_tools;
  tools.info_job.reset();
  tools.info.reset();
  tools.schedule_row.reset();
}

// Opens the model now and leaves the inspection for later: the element is stored as deferred, and
// tail_elements inspects it once that model is displayed. Without a given model, the first one of
// the card is used.
void Tools::show_element_in_3d(Application& app, std::optional<std::uint64_t> model) {
  auto& s = app.state_;
  auto& reader = s.reader;
  const auto* info = element_info(app);
  if (!info) return reader.refuse(Refusal::of(Code::ElementInfoClosed));
  if (!model) {
    if (info->models.empty()) return;
    model = info->models.front();
  }
  if (std::find(info->models.begin(), info->models.end(), *model) == info->models.end()) {
    return reader.refuse(Refusal::of(Code::ModelLacksElement, *model));
  }
  const auto models = openable_models(app);
  if (std::find(models.begin(), models.end(), *model) == models.end()) {
    return reader.refuse(Refusal::of(Code::ModelUnavailable, *model));
  }
  if (reader.opening() || s.pending) return reader.refuse(Refusal::busy(2));
  // Both values are copied because info points into the state that close_element_info resets
  // before they are used.
  const auto element = info->element;
  const auto session_number = info->session;
  reader.select(*model);
  reader.activate();
  // If no opening began, the card stays and nothing is deferred.
  if (!reader.opening()) return;
  close_element_info(app);
  // The generation is read after select and activate, so it belongs to this opening; tail_elements
  // drops the request once the reader's generation differs.
  s.element_tools.deferred = DeferredInspection{element, reader.generation(), session_number, *model};
}

void Tools::inspect_model(Application& app, const command::InspectModel& c) {
  const auto& s = app.state_;
  const auto& scene = s.reader.shown_model();
  if (!s.model_view || !s.reader.idle() || !project(app) || !scene) return;
  // The pick sees what the view shows: its camera, tags and zones.
  inspection_request::Point point;
  point.camera = s.model.camera;
  point.visibility.hidden_groups = app.hidden_groups(*scene);
  point.visibility.zones_shown = zones_shown(s.model, *scene);
  point.x = c.x;
  point.y = c.y;
  point.aspect = c.aspect;
  // No highlight yet: which element was hit is known only after the pick has run on the job.
  start_inspection(app, point, std::nullopt);
}

// The element is already known here, so it is highlighted at once, before its properties are read.
void Tools::inspect_element(Application& app, const model::ModelId& element) {
  const auto& s = app.state_;
  if (!s.model_view || !s.reader.idle() || !project(app) || !s.reader.shown_model()) return;
  start_inspection(app, inspection_request::Element{element}, element);
}

// Cancels the inspection in progress and queues the new one; prepare_elements starts the job.
// Since pending holds a single request, a newer one replaces one that has not started. Callers
// must have checked that a project exists, as it is dereferenced here.
void Tools::start_inspection(Application& app,
                             std::variant<inspection_request::Point, inspection_request::Element> request,
                             std::optional<model::ModelId> highlight) {
  auto& s = app.state_;
  auto& inspection = s.element_tools.inspection;
  inspection.pending.reset();
  if (inspection.running) inspection.running->store(true);
  s.element_tools.inspection_job.reset();
  inspection.scope = inspection_scope(*project(app));
  inspection.information = inspection::Loading{};
  // The scene is kept so that tail_elements can tell whether the very same one is still shown.
  inspection.scene = s.reader.shown_model();
  inspection.highlight = std::move(highlight);
  s.view_panel = kInspectElementPanel;
  inspection.pending = std::move(request);
}

void Tools::clear_inspection(Application& app) {
  auto& s = app.state_;
  auto& inspection = s.element_tools.inspection;
  inspection.pending.reset();
  if (inspection.running) inspection.running->store(true);
  inspection.running.reset();
  s.element_tools.inspection_job.reset();
  inspection.scope.reset();
  inspection.information = inspection::Nothing{};
  inspection.scene.reset();
  inspection.highlight.reset();
  // With the inspection panel open, an empty inspection of the shown model stays.
  if (s.view_panel != kInspectPanel && s.view_panel != kInspectElementPanel) return;
  // The element panel falls back to the general one, since no element is left to describe.
  s.view_panel = kInspectPanel;
  const auto* p = project(app);
  if (!p || !s.reader.shown_model()) return;
  // Scope and scene are set again so that tail_elements finds the empty inspection valid for the
  // shown model.
  inspection.scope = inspection_scope(*p);
  inspection.scene = s.reader.shown_model();
}

// Works by polling: the same request in the same session returns ElementPending until the job
// ends, then the stored answer or failure. A different request or session drops the slot and
// starts over.
ElementAnswer Tools::element_request(Application& app, const element_search::ElementRequest& request) {
  const auto* p = project(app);
  if (!p) return Failure(FailureCode::SourceUnavailable);
  auto& slot = app.state_.element_tools.query;
  if (!slot || !(slot->request == request) || slot->session != p->session->number) {
    slot.reset();  // a running job is cancelled as it is dropped
    slot.emplace(ElementTools::Query{request, p->session->number, std::nullopt, std::monostate{}});
    std::error_code error;
    auto job = Job<std::expected<element_search::Outcome, Failure>>::spawn(
        "element-query",
        [session = p->session, request](const std::atomic<bool>& cancel) {
          return element_search::run(*session, request, [&cancel] { return cancel.load(); });
        },
        app.state_.reader.wake(), error);
    if (!job) {
      slot->answer = Failure(FailureCode::ViewerFailed).with_cause(error);
    } else {
      slot->job = std::move(*job);
    }
  }
  if (slot->job) {
    bool panicked = false;
    auto result = finished(slot->job, panicked);
    // Nothing came back and nothing broke, so the job is still running.
    if (!result && !panicked) return ElementPending{};
    if (panicked) {
      slot->answer = Failure(FailureCode::ViewerFailed);
    } else if (*result) {
      slot->answer = std::make_shared<const element_search::Outcome>(std::move(**result));
    } else {
      slot->answer = std::move(result->error());
    }
  }
  if (const auto* shared = std::get_if<std::shared_ptr<const element_search::Outcome>>(&slot->answer)) return *shared;
  if (const auto* failure = std::get_if<Failure>(&slot->answer)) return *failure;
  return ElementPending{};
}

// Collects ended jobs, then lets tail_elements drop or queue inspections, and only then starts a
// pending one. In this order a result for a scene that has gone is discarded, and a deferred
// element can start in the same pass.
void Tools::prepare_elements(Application& app) {
  auto& s = app.state_;
  auto& tools = s.element_tools;
  bool panicked = false;
  if (auto result = finished(tools.info_job, panicked); result || panicked) {
    // The card may have been closed in the meantime; the result is then dropped.
    if (tools.info) {
      if (panicked) tools.info->information = Failure(FailureCode::ViewerFailed);
      else if (*result) tools.info->information = std::move(**result);
      else tools.info->information = std::move(result->error());
    }
  }
  tail_elements(app);
  auto& inspection = tools.inspection;
  if (auto result = finished(tools.inspection_job, panicked); result || panicked) {
    inspection.running.reset();
    if (panicked) {
      inspection.information = Failure(FailureCode::ViewerFailed);
    } else if (!*result) {
      inspection.information = std::move(result->error());
    } else {
      inspection.information = std::move((*result)->information);
      // The result decides the highlight: a pick that hit nothing clears it, and the element panel
      // gives way to the general one.
      inspection.highlight = (*result)->element;
      if (!inspection.highlight && s.view_panel == kInspectElementPanel) s.view_panel = kInspectPanel;
    }
  }
  // Only one inspection job exists at a time, so a pending request waits until the slot is empty.
  if (inspection.pending && !tools.inspection_job && inspection.scene) {
    const auto* p = project(app);
    if (!p || !inspection.scope || !inspection.scope->model) {
      inspection.pending.reset();
      return;
    }
    auto request = std::move(*inspection.pending);
    inspection.pending.reset();
    std::error_code error;
    auto job = Job<InspectionResult>::spawn(
        "element-inspection",
        [session = p->session, scene = inspection.scene, model = *inspection.scope->model,
         request = std::move(request)](const std::atomic<bool>& cancel) -> InspectionResult {
          const CancelCheck check = [&cancel] { return cancel.load(); };
          model::ModelId element;
          if (const auto* point = std::get_if<inspection_request::Point>(&request)) {
            auto pick = view::picking::pick_face(*scene, point->camera, point->x, point->y, point->aspect,
                                                 point->visibility, check);
            if (!pick) return std::unexpected(Failure(FailureCode::Internal).with_cause(pick.error()));
            // Hitting no face is a normal result without an element, not a failure.
            if (!*pick) return InspectionData{inspection::Nothing{}, std::nullopt};
            element = (*pick)->element;
          } else {
            element = std::get<inspection_request::Element>(request).element;
          }
          auto information = element_info::read_properties(*session, model, element, check);
          if (!information) return std::unexpected(std::move(information.error()));
          return InspectionData{std::move(*information), element};
        },
        s.reader.wake(), error);
    if (!job) {
      inspection.information = Failure(FailureCode::ViewerFailed).with_cause(error);
      return;
    }
    // The flag is kept apart from the job so that start_inspection and clear_inspection can raise
    // it; it is taken before the job is moved away.
    inspection.running = job->flag();
    tools.inspection_job = std::move(*job);
  }
}

void Tools::tail_elements(Application& app) {
  auto& s = app.state_;
  auto& tools = s.element_tools;
  // An inspection belongs to the very scene it looked at, in the model view.
  if (const auto& scope = tools.inspection.scope) {
    const auto* p = project(app);
    const bool applies = s.model_view && p && scope->session == p->session->number && s.reader.shown_model() &&
                         s.reader.shown_model() == tools.inspection.scene;
    if (!applies) {
      // The panel has to change first: clear_inspection would otherwise see an open inspection
      // panel and set up an empty inspection of the current model.
      if (s.view_panel == kInspectPanel || s.view_panel == kInspectElementPanel) s.view_panel = 255;
      clear_inspection(app);
    }
  }
  // An element shown in 3D is inspected once its model is on screen.
  if (auto& deferred = tools.deferred) {
    if (deferred->generation != s.reader.generation()) {
      deferred.reset();
    } else if (s.reader.idle() && !s.reader.opening()) {
      // The request is taken out before the checks, so it is used at most once, even when the
      // displayed model turns out to be a different one.
      const auto kept = *std::exchange(deferred, std::nullopt);
      const auto* p = project(app);
      if (s.model_view && p && p->session->number == kept.session && s.reader.shown_model() && p->displayed &&
          p->displayed->model && p->displayed->index == kept.model) {
        s.view_panel = kInspectElementPanel;
        inspect_element(app, kept.element);
      }
    }
  }
}

// Returns the card only while its session and sheet are the current ones. Otherwise the result is
// null but the card stays stored, so callers should ask here rather than read the state directly.
// The pointer is good until the card is replaced or reset.
const ElementInfo* element_info(const Application& app) {
  const auto& info = app.state().element_tools.info;
  if (!info || !Tools::sheet_context(app)) return nullptr;
  if (info->session != Tools::session(app) || Tools::displayed_sheet(app) != info->sheet) return nullptr;
  return &*info;
}

ElementAnswer element_request(Application& app, const element_search::ElementRequest& request) {
  return Tools::element_request(app, request);
}

}  // namespace vornet::app::application
