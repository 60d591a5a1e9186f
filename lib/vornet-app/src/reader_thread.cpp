// The body of one read on the reader thread. It never touches application state:
// it ends with a result or a failure that the main thread collects.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fmt/format.h"
#include "vornet-app/reader.hpp"
#include "vornet-app/session_lock.hpp"
#include "vornet-base/log.hpp"
#include "vornet-app/session_drawings.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-view/scene/drawing.hpp"
#include "vornet-view/scene/show.hpp"
#include "vornet-view/scene/sky.hpp"

namespace vornet::app::reader {

namespace {

std::atomic<std::uint64_t> next_session{1};

Failure cancelled() { return Failure(FailureCode::Cancelled); }

std::optional<std::string> entry_name(const document::Entry& entry) {
  if (const auto* sheet = std::get_if<document::entry::Sheet>(&entry.kind); sheet && sheet->name) return sheet->name;
  return entry.title;
}

std::vector<Row> rows_of(const content::ContentSession& session, const std::optional<std::string>& file_title) {
  std::vector<Row> rows;
  const auto& catalog = session.catalog();
  rows.reserve(catalog.size());
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    const auto& e = catalog[i];
    Row row;
    row.entry = i;
    row.name = entry_name(e).value_or("");
    row.available = e.available;
    row.parent = e.parent;
    row.file_title = file_title;
    row.title = e.title;
    if (std::holds_alternative<document::entry::Folder>(e.kind)) row.kind = Row::Kind::Folder;
    if (const auto* sheet = std::get_if<document::entry::Sheet>(&e.kind)) {
      row.kind = Row::Kind::Sheet;
      row.number = sheet->number;
      if (sheet->pages > 0) row.position = Row::Page{sheet->page, sheet->pages};
      if (sheet->show_page && sheet->pages > 0) row.page = row.position;
    }
    if (const auto* model = std::get_if<document::entry::Model>(&e.kind)) {
      row.kind = Row::Kind::Model;
      if (!model->format.empty()) row.qualifier = model->format;
    }
    if (auto problem = session.entry_problem(i)) row.problem = Failure::from(*problem);
    rows.push_back(std::move(row));
  }
  return rows;
}

Outcome load_one(content::ContentSession& session, std::uint64_t entry, std::uint64_t position,
                 const std::atomic<bool>& cancel, const LoadingReporter& reporter);

Outcome read_model(const task::Model& task, const std::atomic<bool>& cancel, const ModelSource& models,
                   const LoadingReporter& reporter);

Outcome open_project(task::Open& request, const std::atomic<bool>& cancel, const ModelSource& models,
                     const LoadingReporter& reporter) {
  auto session = request.opener(cancel);
  if (!session) return std::unexpected(session.error());
  reporter.progress(status::Progress::counted(0, 1, 2));
  if (cancel.load()) return std::unexpected(cancelled());
  const auto rows = rows_of(*session, session->file_title(request.title));
  std::optional<EntrySelection> next = request.entry;
  if (!next) {
    if (auto entry = session->default_entry(); entry && *entry < rows.size()) {
      if (rows[*entry].kind == Row::Kind::Sheet) next = EntrySelection{false, *entry};
      if (rows[*entry].kind == Row::Kind::Model) next = EntrySelection{true, *entry};
    }
  }
  const auto* pdf = std::get_if<std::unique_ptr<content::pdf::Document>>(&session->document());
  const bool not_pdf = pdf == nullptr;
  // A PDF whose structure had to be rebuilt may have lost pages: each such page
  // says so when it is asked for; the log keeps the fact for the whole file.
  if (pdf && (*pdf)->repaired()) {
    log_event(LogLevel::Warn, "PDF structure was damaged and rebuilt by scanning the file",
              {{"source", request.title}, {"pages", std::to_string((*pdf)->entries().size())}});
  }
  auto browser = browser::Browser::load(*session, cancel);
  if (!browser) return std::unexpected(std::move(browser.error()));
  reporter.progress(status::Progress::counted(0, 2, 2));
  // The sheet it opens on, while no one else holds the session. A failure is
  // left to the sheet's own read, which reports it as a sheet's.
  std::optional<loaded::Sheet> first;
  if (next && !next->model) {
    auto sheet = load_one(*session, next->index, 0, cancel, LoadingReporter{});
    if (sheet) first = std::get<loaded::Sheet>(std::move(*sheet));
  }
  if (cancel.load()) return std::unexpected(cancelled());
  auto shared = std::make_shared<SharedSession>(std::move(*session), next_session.fetch_add(1));
  // The model it opens on, with the project: the frame that takes the project
  // hands the scene to the renderer, instead of waiting for a read of its own.
  std::optional<std::expected<loaded::Model, Failure>> first_model;
  if (models && next && next->model && next->index < rows.size() && rows[next->index].kind == Row::Kind::Model) {
    auto model = read_model(task::Model{shared, next->index}, cancel, models, reporter);
    if (cancel.load()) return std::unexpected(cancelled());
    if (model) first_model = std::get<loaded::Model>(std::move(*model));
    else first_model = std::unexpected(std::move(model.error()));
  }
  return loaded::Project{std::move(shared), rows, request.title, next, not_pdf,
                         std::make_shared<browser::Browser>(std::move(*browser)), std::move(first),
                         std::move(first_model)};
}

// One sheet, with the session locked by the caller.
Outcome load_one(content::ContentSession& session, std::uint64_t entry, std::uint64_t position,
                 const std::atomic<bool>& cancel, const LoadingReporter& reporter) {
  std::optional<std::string> subject;
  if (entry < session.catalog().size()) subject = entry_name(session.catalog()[entry]);
  auto fail = [&](Failure f) { return std::unexpected(subject ? std::move(f).with_subject(*subject) : std::move(f)); };
  if (auto valid = session.validate(); !valid) return fail(Failure::from(valid.error()));
  // The sheet's first picture, so that it shows as soon as it is presented.
  auto overview = content::imaging::initial(session, entry, [&cancel] { return cancel.load(); });
  if (!overview) return fail(Failure::from(overview.error()));
  if (cancel.load()) return std::unexpected(cancelled());
  auto plan = session.plan(entry);
  if (!plan) return fail(Failure::from(plan.error()));
  reporter.progress(status::Progress::counted(6, 1, 3));
  if (cancel.load()) return std::unexpected(cancelled());
  auto data = sheet_data::read(session, entry, *plan, cancel);
  if (!data) return std::unexpected(std::move(data.error()));
  reporter.progress(status::Progress::counted(6, 3, 3));
  return loaded::Sheet{std::move(*plan), entry, position, std::move(*data), std::move(*overview)};
}

Outcome first_readable_sheet(content::ContentSession& session, const std::vector<std::uint64_t>& candidates,
                             const std::atomic<bool>& cancel, const LoadingReporter& reporter) {
  std::uint64_t passed = 0;
  std::optional<Failure> last;
  const auto& catalog = session.catalog();
  for (const auto index : candidates) {
    if (cancel.load()) return std::unexpected(cancelled());
    if (index >= catalog.size()) continue;
    const auto& kind = catalog[index].kind;
    if (std::holds_alternative<document::entry::Folder>(kind)) continue;
    if (!std::holds_alternative<document::entry::Sheet>(kind) || !catalog[index].available) {
      ++passed;
      continue;
    }
    auto sheet = load_one(session, index, passed, cancel, reporter);
    if (sheet) return sheet;
    if (sheet.error().kind() == FailureCode::Cancelled) return sheet;
    last = std::move(sheet.error());
    ++passed;
  }
  // A changed or unreadable source is no damaged content: the failure keeps its
  // own kind so that the user is told to reopen rather than that the file is bad.
  if (last && (last->kind() == FailureCode::SourceChanged || last->kind() == FailureCode::SourceUnavailable)) {
    return std::unexpected(std::move(*last));
  }
  Failure none(FailureCode::ContentDamaged);
  if (last) none = std::move(none).with_cause(last->text());
  return std::unexpected(std::move(none));
}

// What the reader reports while a model is read: the reader's stage moved one
// up (1 the model, 2 its textures), counted when it has a total.
ModelProgress model_progress(const LoadingReporter& reporter) {
  return [reporter](std::uint8_t stage, std::uint64_t done, std::uint64_t total) {
    reporter.progress(status::Progress::counted(static_cast<std::uint8_t>(stage + 1), done, total));
  };
}

// Reads a model entry and prepares its scene; the session is locked only while
// it is read and checked again once the scene is prepared.
std::expected<view::ModelScene, Failure> load_model(const task::Model& task, const std::atomic<bool>& cancel,
                                                    const ModelSource& models, const LoadingReporter& reporter) {
  if (!models) {
    return std::unexpected(Failure(FailureCode::ContentReaderUnavailable).with_cause("no model reader is installed"));
  }
  std::expected<view::ResidentModel, Failure> resident = std::unexpected(cancelled());
  std::vector<view::Choice> choices;
  // How long each step took, for the debug log: a slow first view shows
  // whether the reader or the window kept it waiting.
  using Clock = std::chrono::steady_clock;
  const auto since = [](Clock::time_point from) {
    return fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(Clock::now() - from).count());
  };
  const auto reading = Clock::now();
  {
    auto held = task.session->lock();
    if (!held) return std::unexpected(held.error());
    content::ContentSession& session = **held;
    if (auto valid = session.validate(); !valid) return std::unexpected(Failure::from(valid.error()));
    resident = models(session, task.entry, cancel, model_progress(reporter));
    // The project's site for the sun study; a location that cannot be read
    // leaves an empty one that says why.
    if (resident && !resident->location) {
      auto location = session.project_location();
      if (location) {
        resident->location = std::move(*location);
      } else {
        resident->location.emplace().notes.push_back(location.error().detail);
      }
    }
    // The drawings published on sheets that can be placed over this model.
    if (resident) {
      SessionDrawings source(session);
      choices = view::drawing::choices(source, task.entry, [&cancel] { return cancel.load(); });
    }
  }
  if (!resident) return std::unexpected(std::move(resident.error()));
  if (cancel.load()) return std::unexpected(cancelled());
  reporter.progress(status::Progress::counted(3, 0, 0));
  const std::string read_ms = since(reading);
  const auto preparing = Clock::now();
  const bool wants_sky = resident->sky_visibility;
  const auto cut = resident->initial_cut;
  auto scene = view::prepare_resident(std::move(*resident), [&cancel] { return cancel.load(); });
  if (!scene) {
    if (cancel.load()) return std::unexpected(cancelled());
    return std::unexpected(Failure(FailureCode::ViewerFailed).with_cause(scene.error()));
  }
  scene->choices = std::move(choices);
  // The model opens cut where it was saved cut; a plane the scene cannot
  // express leaves it whole.
  if (cut) scene->section = scene->render_plane({(*cut)[0], (*cut)[1], (*cut)[2]}, (*cut)[3]);
  const std::string prepare_ms = since(preparing);
  // How open to the sky each part of the model is; it stops only when cancelled.
  const auto sky_from = Clock::now();
  if (wants_sky) {
    auto sky = view::sky_visibility::compute(*scene, [&cancel] { return cancel.load(); });
    if (!sky) return std::unexpected(cancelled());
    if (*sky) scene->sky_visibility = std::make_shared<const view::SkyVisibility>(std::move(**sky));
  }
  log_event(LogLevel::Debug, "Model scene prepared on the reader thread",
            {{"target", "vornet::app::reader"},
             {"read_ms", read_ms},
             {"prepare_ms", prepare_ms},
             {"sky_visibility_ms", since(sky_from)},
             {"batches", std::to_string(scene->batches().size())}});
  // The scene was prepared without the lock: the source must still be the one read.
  {
    auto held = task.session->lock();
    if (!held) return std::unexpected(held.error());
    if (auto valid = (*held)->validate_source(); !valid) return std::unexpected(Failure::from(valid.error()));
  }
  return std::move(*scene);
}

// Places drawing `index` over `scene`, an unshared copy, cutting the model when
// `choice` is 1, and returns the camera that shows the drawing. The session is
// locked by the caller.
std::expected<view::ModelCamera, Failure> place_drawing(view::ModelScene& scene, content::ContentSession& session,
                                                        std::size_t index, std::uint8_t choice,
                                                        const ReadOptions& options, const std::atomic<bool>& cancel) {
  const bool cut = choice == 1;
  if (scene.overlay && scene.overlay->choice == index) {
    scene.overlay->cut = cut;  // the same image, cutting or not
  } else {
    SessionDrawings source(session);
    auto placed = view::drawing::prepare(scene, source, index, cut, options.format, options.size,
                                         [&cancel] { return cancel.load(); });
    if (!placed) {
      if (cancel.load()) return std::unexpected(cancelled());
      return std::unexpected(Failure(FailureCode::ViewerFailed).with_cause(placed.error()));
    }
  }
  if (cancel.load()) return std::unexpected(cancelled());
  if (const auto plane = scene.cut_plane(); plane && scene.overlay->cut) {
    if (auto usable = view::drawing::validate_cut_plane(*plane); !usable) {
      return std::unexpected(Failure(FailureCode::ShowIn3dUnavailable).with_cause(usable.error()));
    }
  }
  auto camera = view::show::scene_camera(scene, index);
  if (!camera) return std::unexpected(Failure(FailureCode::ShowIn3dUnavailable));
  if (auto valid = session.validate_source(); !valid) return std::unexpected(Failure::from(valid.error()));
  return *camera;
}

Outcome read_model(const task::Model& task, const std::atomic<bool>& cancel, const ModelSource& models,
                   const LoadingReporter& reporter) {
  auto scene = load_model(task, cancel, models, reporter);
  if (!scene) return std::unexpected(std::move(scene.error()));
  if (!task.drawing) return loaded::Model{std::make_shared<const view::ModelScene>(std::move(*scene)), task.entry};
  // Opened at a sheet's drawing: the drawing stands in the model and the
  // camera looks at it.
  const auto& wanted = *task.drawing;
  auto held = task.session->lock();
  if (!held) return std::unexpected(held.error());
  const auto& choices = scene->choices;
  const auto found = std::find_if(choices.begin(), choices.end(), [&](const view::Choice& c) {
    return c.entry == wanted.sheet && c.drawing == wanted.drawing;
  });
  if (found == choices.end()) return std::unexpected(Failure(FailureCode::ShowIn3dUnavailable));
  const auto index = static_cast<std::size_t>(found - choices.begin());
  auto camera = place_drawing(*scene, **held, index, wanted.choice, wanted.options, cancel);
  if (!camera) return std::unexpected(std::move(camera.error()));
  return loaded::Model{std::make_shared<const view::ModelScene>(std::move(*scene)), task.entry, std::nullopt, *camera};
}

// Another drawing over the shown scene, or none: a copy of the scene that
// shares everything but the overlay, so the renderer keeps what it uploaded.
Outcome change_drawing(const task::Drawing& task, const std::atomic<bool>& cancel) {
  auto held = task.session->lock();
  if (!held) return std::unexpected(held.error());
  if (auto valid = (*held)->validate_source(); !valid) return std::unexpected(Failure::from(valid.error()));
  auto scene = task.scene->clone();
  loaded::FollowUp follow{task.keep_camera, std::nullopt};
  if (task.choice == kClearDrawing) {
    scene.overlay.reset();
  } else if (!scene.overlay || scene.overlay->choice != task.index || scene.overlay->cut != (task.choice == 1)) {
    auto camera = place_drawing(scene, **held, task.index, task.choice, task.options, cancel);
    if (!camera) return std::unexpected(std::move(camera.error()));
    follow.camera = *camera;
  }
  if (cancel.load()) return std::unexpected(cancelled());
  return loaded::Model{std::make_shared<const view::ModelScene>(std::move(scene)), task.entry, follow};
}

// The model a sheet's drawing is shown in, ranked unless already chosen, and
// checked to take the drawing over it.
Outcome choose_model(const task::ShowIn3d& task, const std::atomic<bool>& cancel) {
  const auto check = [&cancel] { return cancel.load(); };
  auto held = task.session->lock();
  if (!held) return std::unexpected(held.error());
  SessionDrawings source(**held);
  auto model = task.model;
  if (!model) {
    auto ranking = view::show::rank(source, task.sheet, task.drawing, task.candidates, task.preferred, check);
    if (!ranking) {
      if (cancel.load()) return std::unexpected(cancelled());
      return std::unexpected(Failure(FailureCode::ShowIn3dUnavailable).with_cause(ranking.error()));
    }
    if (!ranking->chosen || *ranking->chosen >= ranking->candidates.size()) {
      Failure none(FailureCode::ShowIn3dUnavailable);
      if (const auto* why = std::get_if<std::string>(&ranking->region)) none = std::move(none).with_cause(*why);
      return std::unexpected(std::move(none));
    }
    model = ranking->candidates[*ranking->chosen].model;
  }
  if (auto fits = view::show::check_overlay(source, task.sheet, task.drawing, *model, check); !fits) {
    if (cancel.load()) return std::unexpected(cancelled());
    return std::unexpected(Failure(FailureCode::ShowIn3dUnavailable).with_cause(fits.error()));
  }
  if (cancel.load()) return std::unexpected(cancelled());
  return loaded::ShowIn3d{*model, task.sheet, task.drawing};
}

}  // namespace

Outcome run(Task task, const std::atomic<bool>& cancel, const ModelSource& models, const LoadingReporter& reporter) {
  if (cancel.load()) return std::unexpected(cancelled());
  return std::visit(
      [&](auto& t) -> Outcome {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, task::Open>) {
          if (t.ahead) return t.ahead->wait(cancel);
          return open_project(t, cancel, models, reporter);
        } else if constexpr (std::is_same_v<T, task::Model>) {
          return read_model(t, cancel, models, reporter);
        } else if constexpr (std::is_same_v<T, task::Drawing>) {
          return change_drawing(t, cancel);
        } else if constexpr (std::is_same_v<T, task::ShowIn3d>) {
          return choose_model(t, cancel);
        } else {
          auto held = t.session->lock();
          if (!held) return std::unexpected(held.error());
          if constexpr (std::is_same_v<T, task::Sheet>) {
            return load_one(**held, t.entry, 0, cancel, reporter);
          } else {
            return first_readable_sheet(**held, t.candidates, cancel, reporter);
          }
        }
      },
      task);
}

view::SavedView saved_view(const content::saved_views::SavedView& from) {
  namespace sv = content::saved_views;
  view::SavedView out;
  out.name = from.name;
  if (from.camera) out.home = *from.camera;
  if (std::holds_alternative<sv::Off>(from.section)) out.section = view::SavedView::Section::Remove;
  if (const auto* plane = std::get_if<sv::Plane>(&from.section)) {
    out.section = view::SavedView::Section::Plane;
    out.section_normal = {(*plane)[0], (*plane)[1], (*plane)[2]};
    out.section_d = (*plane)[3];
  }
  if (std::holds_alternative<sv::Clear>(from.environment)) out.background = view::SavedView::Backdrop::None;
  if (const auto* image = std::get_if<sv::Image>(&from.environment)) {
    out.background = view::SavedView::Backdrop::Environment;
    out.environment = image->index;
  }
  for (const auto tag : from.hidden_tags) out.hidden_tags.push_back(static_cast<std::uint32_t>(tag));
  out.hidden_change = from.hidden_entities;
  out.shadow_time = from.shadow_time;
  return out;
}

view::SceneTags scene_tags(const content::saved_views::ModelTags& from) {
  view::SceneTags out;
  out.groups = from.groups;
  out.names = from.names;
  if (from.untagged && *from.untagged < from.names.size()) out.untagged = static_cast<std::uint32_t>(*from.untagged);
  for (const auto tag : from.hidden_tags) out.published_hidden_tags.insert(static_cast<std::uint32_t>(tag));
  out.published_hidden = from.hidden_entities;
  return out;
}

struct FormatsLater::State {
  std::mutex mutex;
  std::condition_variable told;
  std::optional<ModelOptions> options;
};

FormatsLater::FormatsLater() : state_(std::make_shared<State>()) {}

void FormatsLater::supply(ModelOptions options) {
  std::lock_guard lock(state_->mutex);
  state_->options = options;
  state_->told.notify_all();
}

std::optional<ModelOptions> FormatsLater::wait(const std::atomic<bool>& cancel) const {
  std::unique_lock lock(state_->mutex);
  // The cancel flag has no signal of its own: it is looked at every 10 ms.
  while (!state_->options && !cancel.load()) state_->told.wait_for(lock, std::chrono::milliseconds(10));
  return state_->options;
}

namespace {

ModelSource session_models_of(std::function<content::textures::TextureFormats(const std::atomic<bool>&)> formats) {
  return [formats = std::move(formats)](content::ContentSession& session, std::uint64_t entry,
                                        const std::atomic<bool>& cancel,
                                        const ModelProgress& progress) -> std::expected<view::ResidentModel, Failure> {
    std::optional<std::string> subject;
    if (entry < session.catalog().size()) subject = entry_name(session.catalog()[entry]);
    auto read = session.resident_model_with_progress(
        entry, formats(cancel), [&cancel] { return cancel.load(); },
        [&progress](content::ResidentStage stage, std::uint64_t done, std::uint64_t total) {
          if (progress) progress(static_cast<std::uint8_t>(stage), done, total);
        });
    if (!read) {
      auto failure = Failure::from(read.error());
      return std::unexpected(subject ? std::move(failure).with_subject(*subject) : std::move(failure));
    }
    auto& prepared = read->model;
    view::ResidentModel resident{std::move(prepared.geometry), std::move(prepared.reservation),
                                 std::move(prepared.elements)};
    // The views, tags and section cut the reading left in the session
    // (SketchUp scenes, layers and the active cut); other content has none.
    for (const auto& saved : session.saved_views()) resident.saved_views.push_back(saved_view(saved));
    resident.tags = scene_tags(session.model_tags());
    resident.initial_cut = session.active_cut();
    resident.textures = std::move(read->textures);
    return resident;
  };
}

}  // namespace

ModelSource session_models(ModelOptions options) {
  return session_models_of([options](const std::atomic<bool>&) { return content::textures::TextureFormats(options); });
}

ModelSource session_models(FormatsLater formats) {
  return session_models_of([formats = std::move(formats)](const std::atomic<bool>& cancel) {
    return content::textures::TextureFormats([formats, &cancel]() -> content::Result<ModelOptions> {
      if (auto told = formats.wait(cancel)) return *told;
      return std::unexpected(content::cancelled_error());
    });
  });
}

namespace {
// Whether the text at `at` begins with a character of the Unicode White_Space
// property (read from its UTF-8 bytes).
bool white_space_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const std::size_t left = text.size() - at;
  if (left == 0) return false;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return (b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20;
  if (b0 == 0xC2 && left >= 2) return byte(1) == 0x85 || byte(1) == 0xA0;
  if (left < 3) return false;
  const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | char32_t(byte(2) & 0x3F);
  if ((b0 & 0xF0) != 0xE0) return false;
  return cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}
}  // namespace

std::string Row::label(std::string_view fallback) const {
  std::string name = file_title ? *file_title : std::string(fallback);
  std::string out = name;
  if (number) {
    const bool starts =
        name.starts_with(*number) && (name.size() == number->size() || white_space_at(name, number->size()));
    if (!starts) out = *number + " / " + name;
  }
  return out;
}

}  // namespace vornet::app::reader
