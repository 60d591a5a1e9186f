/*
 * Runs the viewer's reads one at a time on a background job and turns their outcomes into what is
 * shown. A request cancels what is under way and queues a task; prepare joins a finished job and
 * starts the queued task once handover_ is 2 and any pending sheet cache has been cleared. Sheets
 * and models are parked until present_sheet or present_model shows or fails them, while failures,
 * projects and 3D choices are accepted at once and may queue a further read. Each cancel raises
 * generation_, and finish drops outcomes that carry an older one.
 */
#include "vornet-app/reader.hpp"

#include <algorithm>

#include "vornet-app/session_lock.hpp"

namespace vornet::app::reader {

namespace {
using status::Status;
namespace activity = status::activity;

Status showing(status::Activity a) { return Status::of(std::move(a)); }

// Where an opening starts: a model read begins at reading the model, a sheet
// counts its three parts, anything else has reported nothing yet.
status::Progress first_progress(const Task& task) {
  if (std::holds_alternative<task::Model>(task)) return status::Progress::counted(1, 0, 0);
  if (std::holds_alternative<task::Sheet>(task)) return status::Progress::counted(6, 0, 3);
  return {};
}

Failure unusable() {
  return Failure(FailureCode::Internal).with_cause("The content session was left unusable by an earlier failure");
}
}  // namespace

std::expected<SharedSession::Guard, Failure> SharedSession::lock() {
  auto held = session_->lock();
  if (!held) return std::unexpected(unusable());
  return Guard(std::move(*held));
}

// Has three results: a failure when the session is unusable, an empty optional when someone else
// holds it, and a guard. Callers must test both layers.
std::expected<std::optional<SharedSession::Guard>, Failure> SharedSession::try_lock() {
  auto held = session_->try_lock();
  if (!held) return std::unexpected(unusable());
  if (!*held) return std::optional<Guard>();
  return std::optional<Guard>(Guard(std::move(**held)));
}

// Takes a report only from the opening it was made for; a cancelled read that is still running
// carries an old generation and is ignored.
void LoadingReporter::progress(const status::Progress& progress) const {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->generation != generation_ || !state_->opening) return;
  // Progress of kind 2 gives way to any report; otherwise only an advance is taken, so the display
  // does not run backwards.
  if (state_->progress.kind == 2 || progress.advances_over(state_->progress)) state_->progress = progress;
}

// The new generation silences all earlier reporters. Without an opening this ends the current one
// and clears its progress.
void LoadingDiagnostics::begin_opening(std::optional<status::Opening> opening, status::Progress first) {
  std::lock_guard lock(state_->mutex);
  ++state_->generation;
  state_->opening = std::move(opening);
  state_->progress = state_->opening ? first : status::Progress{};
}

// The reporter is bound to the generation of this moment, so it has to be taken after
// begin_opening for the read it serves.
LoadingReporter LoadingDiagnostics::reporter() const {
  std::lock_guard lock(state_->mutex);
  return LoadingReporter(state_, state_->generation);
}

// Only tries the mutex, so that the caller is not held up by a reporting worker; a busy mutex
// gives nothing, just as no opening does.
std::optional<std::pair<status::Opening, status::Progress>> LoadingDiagnostics::opening() const {
  std::unique_lock lock(state_->mutex, std::try_to_lock);
  if (!lock.owns_lock() || !state_->opening) return std::nullopt;
  return std::pair{*state_->opening, state_->progress};
}

Reader::~Reader() {
  if (running_) running_->job.cancel();
}

// Out of line: these touch every member's or the task and outcome variants'
// special functions, which would otherwise be instantiated in each unit that
// includes the reader.
SharedSession::SharedSession(content::ContentSession s, std::uint64_t n)
    : budget(s.budget()), number(n), session_(std::make_unique<Share>(std::move(s))) {}

SharedSession::~SharedSession() = default;

SharedSession::Share& SharedSession::share() { return *session_; }

Reader::Reader() = default;

Reader::Reader(ModelSource models) : models_(std::move(models)) {}

Reader::Reader(Reader&& other) noexcept = default;

Reader& Reader::operator=(Reader&& other) noexcept = default;

void Reader::set_wake(Wake wake) { wake_ = std::move(wake); }

void Reader::set_status(status::Status s) { status_ = std::move(s); }

std::optional<std::pair<status::Opening, status::Progress>> Reader::loading() const { return diagnostics_.opening(); }

bool Reader::changing_drawing() const {
  const auto l = loading();
  return l && std::holds_alternative<status::opening::DrawingChange>(l->first);
}

Scene Reader::parked_model() const { return model_parked() ? std::get<loaded::Model>(**parked_).scene : nullptr; }

// Wraps an opener so that the session it opens draws on an existing preparation budget; without a
// budget the opener comes back unchanged.
Opener held_to(Opener opener, std::shared_ptr<content::PreparationBudget> budget) {
  if (!budget) return opener;
  return [opener = std::move(opener), budget = std::move(budget)](const std::atomic<bool>& cancel) mutable
             -> std::expected<content::ContentSession, Failure> {
    auto session = opener(cancel);
    if (!session) return session;
    return std::move(*session).with_preparation_budget(budget);
  };
}

// The source keeps a copy of the title, which accept later uses to name the file in a failure that
// names nothing itself.
void Reader::open_target(std::string title, Opener opener, std::optional<EntrySelection> entry) {
  status::opening::Source source{title, status::EntryChoice::None, entry ? entry->index : 0};
  if (entry) source.entry = entry->model ? status::EntryChoice::Model : status::EntryChoice::Sheet;
  cancel();
  queue(task::Open{held_to(std::move(opener), budget_), std::move(title), entry}, std::move(source));
}

// Attaches a read made ahead to the queued open, so it has to be called after open_target and
// before prepare takes that task. The model source is supplied here because the worker may be
// waiting for it.
bool Reader::read_ahead(std::shared_ptr<ReadAhead> ahead) {
  auto* open = queued_ ? std::get_if<task::Open>(&*queued_) : nullptr;
  if (open == nullptr || !ahead) return false;
  ahead->supply_models(models_ ? models_ : session_models(model_options_));
  open->ahead = std::move(ahead);
  return true;
}

// Releases what is on screen when the coming read replaces it. A sheet read or a different model
// gives up the shown model and sets handover_ to 1; a model read gives up a shown sheet and sets
// it to 0. Either way the session is marked for clearing its sheet cache. Opens, drawings and 3D
// choices keep the view until their outcome arrives.
void Reader::give_up_for(const Task& task) {
  const bool sheet_read = std::holds_alternative<task::Sheet>(task) || std::holds_alternative<task::Adjacent>(task);
  const auto* model = std::get_if<task::Model>(&task);
  // Reading the displayed model again is no change: with model 4 displayed, a task for entry 4
  // keeps it and one for entry 7 gives it up.
  const bool other_model = model && project_ && project_->displayed &&
                           !(project_->displayed->model && project_->displayed->index == model->entry);
  if (shown_model_ && (sheet_read || other_model)) {
    shown_model_.reset();
    shown_sheet_.reset();
    if (project_) project_->displayed.reset();
    session_to_clear_ = project_ ? project_->session : nullptr;
    handover_ = 1;
  } else if (model && shown_sheet_) {
    shown_sheet_.reset();
    if (project_) project_->displayed.reset();
    session_to_clear_ = project_ ? project_->session : nullptr;
    handover_ = 0;
  }
}

// Sets up a task without a new generation, which lets accept chain a follow-up read to the same
// request. The task is looked at by give_up_for and first_progress before it is moved into the
// queue.
void Reader::queue(Task task, status::Opening opening) {
  // A model read along with a project belongs to one task only; accept therefore stores it after
  // calling queue.
  first_model_.reset();
  give_up_for(task);
  queued_at_ = std::chrono::steady_clock::now();
  diagnostics_.begin_opening(opening, first_progress(task));
  queued_ = std::move(task);
  status_ = showing(activity::Opening{std::move(opening)});
}

// The form for a new request: cancel raises the generation first, so nothing from an earlier read
// can land in this one.
void Reader::request(Task task, status::Opening opening) {
  cancel();
  queue(std::move(task), std::move(opening));
}

// Places another drawing over the displayed model, or clears it. The result says whether a
// different drawing was asked for; the read is queued either way, so asking again for the drawing
// already placed returns false but still reads it.
bool Reader::request_drawing(std::uint64_t index, std::uint8_t choice, bool keep_camera) {
  if (!project_ || !shown_model_ || !project_->displayed || !project_->displayed->model) return false;
  const auto& scene = *shown_model_;
  const bool clear = choice == kClearDrawing;
  std::optional<std::string> requested, current;
  if (!clear && index < scene.choices.size()) requested = scene.choices[index].name;
  if (scene.overlay && scene.overlay->choice < scene.choices.size()) current = scene.choices[scene.overlay->choice].name;
  const bool changes = !clear && (!scene.overlay || scene.overlay->choice != index);
  cancel();
  // Clearing leaves the last choice in place, and a later 3D request uses it for its placement.
  if (!clear) drawing_choice_ = choice;
  queue(task::Drawing{project_->session, shown_model_, project_->displayed->index, index, choice, keep_camera, options_},
        status::opening::DrawingChange{requested, std::move(current)});
  std::optional<std::uint64_t> requested_index;
  if (requested) requested_index = index;
  // Set after cancel, which empties it. If the read fails, accept moves it to failed_drawing_; if
  // the model is presented, it is dropped.
  pending_drawing_ = FailedDrawing{std::move(requested), choice == 1, requested_index};
  return changes;
}

void Reader::show_in_3d(std::uint64_t sheet, std::uint64_t drawing, std::optional<std::uint64_t> model,
                        std::vector<std::uint64_t> candidates, std::optional<std::uint64_t> preferred) {
  if (!project_) return;
  const auto& rows = project_->rows;
  // Checked before cancel, so a refused request leaves the current read running.
  if (model && (*model >= rows.size() || rows[*model].kind != Row::Kind::Model)) {
    return refuse(status::Refusal::of(status::Refusal::Code::ModelUnavailable, *model));
  }
  cancel();
  queue(task::ShowIn3d{project_->session, sheet, drawing, model, std::move(candidates), preferred},
        status::opening::ChoosingModel{});
}

// An index past the end and a row of the wrong kind are refused alike: asking for a model at a
// sheet's row gives ModelUnavailable with that index.
std::optional<status::Refusal> unavailable_occurrence(const std::vector<Row>& rows, EntrySelection entry) {
  const auto wanted = entry.model ? Row::Kind::Model : Row::Kind::Sheet;
  if (entry.index < rows.size() && rows[entry.index].kind == wanted) return std::nullopt;
  using Code = status::Refusal::Code;
  return status::Refusal::of(entry.model ? Code::ModelUnavailable : Code::HistoryPlaceUnavailable, entry.index);
}

// Ends the current request in all its stages: queued, running or parked. A running job is only
// asked to stop and stays in running_ until prepare joins it, so a new read cannot start beside
// it.
void Reader::cancel() {
  diagnostics_.begin_opening(std::nullopt);
  if (running_) running_->job.cancel();
  ++generation_;
  chosen_for_3d_.reset();
  pending_drawing_.reset();
  failed_drawing_.reset();
  // A new read starts from a clean slate: an earlier read's failure no longer
  // describes what the viewer is doing.
  last_failure_.reset();
  // Taken before the resets below; without any work under way the status is left alone.
  const bool was_opening = queued_.has_value() || running_.has_value() || parked_.has_value();
  queued_.reset();
  finishing_ahead_.reset();
  first_model_.reset();
  // Dropping a parked model while none is shown sets handover_ back to 1, as giving up a shown one
  // does, and prepare starts nothing until it is 2.
  if (parked_ && parked_->has_value() && std::holds_alternative<loaded::Model>(**parked_) && !shown_model_) {
    handover_ = 1;
  }
  parked_.reset();
  if (was_opening) {
    // Variant 0 means something is still displayed, 1 a project with nothing displayed, 2 no
    // project.
    std::uint8_t variant = 2;
    if (project_) variant = project_->displayed ? 0 : 1;
    status_ = showing(activity::Cancelled{variant});
  }
}

// Projects, 3D choices and failures take effect at once. Sheets and models are parked instead,
// since they still have to be presented and may fail there.
void Reader::finish(std::uint64_t generation, Outcome outcome) {
  if (generation != generation_) return;
  if (!outcome.has_value() || std::holds_alternative<loaded::Project>(*outcome) ||
      std::holds_alternative<loaded::ShowIn3d>(*outcome)) {
    accept(std::move(outcome));
  } else {
    parked_ = std::move(outcome);
  }
}

// Moves the reads on by one step without waiting and returns whether something is parked for
// presenting. It has to be called repeatedly: a read waits here for the job before it, for the
// handover and for the session.
bool Reader::prepare() {
  if (running_ && running_->job.finished()) {
    // Taken out of running_ before the outcome is handled, because accept parks a project's first
    // sheet at once only when no read is running.
    Running done = std::move(*running_);
    running_.reset();
    std::optional<Outcome> outcome = done.job.join();
    // A job that ends without an outcome is reported as the viewer's failure.
    if (!outcome) outcome = std::unexpected(Failure(FailureCode::ViewerFailed));
    finish(done.generation, std::move(*outcome));
  }
  if (!running_ && handover_ == 2 && queued_) {
    if (session_to_clear_) {
      {
        // Only tried, never waited for: if the session is in use, the task stays queued and the
        // next call tries again.
        auto held = session_to_clear_->try_lock();
        if (held && !*held) return parked_.has_value();
        // A poisoned session has nothing worth clearing.
        if (held) (**held)->clear_sheet_cache();
      }
      session_to_clear_.reset();
    }
    // An open read ahead that has ended needs no thread: its outcome is
    // taken now, so this frame shows what it read (and starts what it queued).
    if (auto* open = std::get_if<task::Open>(&*queued_); open && open->ahead && open->ahead->ended())
      if (auto outcome = open->ahead->take()) {
        // Kept while it makes the first view's tiles ahead; the next read drops it.
        finishing_ahead_ = std::move(open->ahead);
        // Emptied before finish, which may queue the project's first read; resetting it afterwards
        // would throw that read away.
        queued_.reset();
        finish(generation_, std::move(*outcome));
        // Goes round once more so that the read just queued can start in this call. It ends, since
        // accept queues only model and sheet reads, never another open.
        return prepare();
      }
    Task task = std::move(*queued_);
    queued_.reset();
    // The model read with the project is this read's result, as if it had run now.
    if (auto first = std::exchange(first_model_, std::nullopt); first && std::holds_alternative<task::Model>(task)) {
      // Goes through finish like any read, whether the model was read or failed, so a failed one
      // is not read a second time.
      finish(generation_, std::move(*first));
      if (idle() && diagnostics_.opening()) diagnostics_.begin_opening(std::nullopt);
      return parked_.has_value();
    }
    std::error_code error;
    // The job gets its own task, model source and reporter, so it does not reach back into the
    // reader. The reporter carries the current opening's generation and falls silent once that
    // opening is over.
    auto job = Job<Outcome>::spawn(
        "vornet-reader",
        [task = std::move(task), models = models_ ? models_ : session_models(model_options_),
         reporter = diagnostics_.reporter()](const std::atomic<bool>& cancel) mutable {
          return run(std::move(task), cancel, models, reporter);
        },
        wake_, error);
    if (job) {
      // The generation is kept with the job, so an outcome that arrives after a cancel can be told
      // apart.
      running_ = Running{generation_, std::move(*job)};
    } else {
      report(Failure(FailureCode::ViewerFailed).with_cause(error));
    }
  }
  // The opening is over once nothing is left to read or present.
  if (idle() && diagnostics_.opening()) diagnostics_.begin_opening(std::nullopt);
  return parked_.has_value();
}

// Applies an outcome that needs no presenting. A failure leaves the view as it is, a 3D choice
// goes on to read the chosen model, and a project replaces the old one and may start its first
// entry.
void Reader::accept(Outcome outcome) {
  if (!outcome) {
    // A drawing that could not be placed over the shown model is remembered
    // for the status line; the model stays.
    if (pending_drawing_ && shown_model_) failed_drawing_ = std::move(pending_drawing_);
    pending_drawing_.reset();
    const bool retained = project_ && project_->displayed;
    // A reader's refusal says what it found, not where: a failure of the
    // file's content or source that names nothing, met while the file is
    // being opened or the project shows nothing yet, names the file. (A
    // failed thread or an inner fault stays as it is: nothing in the file
    // caused it.)
    Failure failure = std::move(outcome.error());
    const auto kind = failure.kind();
    if (!failure.subject() && kind != FailureCode::ViewerFailed && kind != FailureCode::Internal &&
        kind != FailureCode::Cancelled) {
      // The status still describes the opening at this point; report overwrites it, so the name
      // has to be read first.
      const auto* opening = std::get_if<activity::Opening>(&status_.activity);
      const auto* source = opening ? std::get_if<status::opening::Source>(&opening->opening) : nullptr;
      if (source && !source->name.empty()) failure = std::move(failure).with_subject(source->name);
      else if (project_ && !project_->presented && !project_->title.empty())
        failure = std::move(failure).with_subject(project_->title);
    }
    report(std::move(failure));
    if (retained) {
      // report has just set the status to Failed, so this access cannot throw.
      std::get<activity::Failed>(status_.activity).retained = true;
      // What stays on screen is what the browser highlights and the title
      // names: the read that failed had taken the selection to its own row.
      for (std::uint64_t k = 0; k < project_->rows.size(); ++k) {
        const Row& row = project_->rows[k];
        const bool model = row.kind == Row::Kind::Model;
        if (row.entry == project_->displayed->index && model == project_->displayed->model &&
            (model || row.kind == Row::Kind::Sheet)) {
          selection_ = k;
          break;
        }
      }
    }
    return;
  }
  if (const auto* chosen = std::get_if<loaded::ShowIn3d>(&*outcome)) {
    if (!project_ || chosen->model >= project_->rows.size()) return;
    // Stays set through the model read that follows and is emptied by the next cancel.
    chosen_for_3d_ = *chosen;
    const Row& row = project_->rows[chosen->model];
    selection_ = chosen->model;
    // The opening goes on under the same generation: it is the same request.
    queue(task::Model{project_->session, chosen->model,
                      task::Placement{chosen->sheet, chosen->drawing, drawing_choice_, options_}},
          status::opening::ModelAtDrawing{row.label(row.name)});
    return;
  }
  auto* project = std::get_if<loaded::Project>(&*outcome);
  if (!project) return;
  // Asked before the reset below, which would hide that a model was on screen.
  if (shown_model_) handover_ = 1;
  shown_model_.reset();
  shown_sheet_.reset();
  selection_.reset();
  collapsed_.clear();
  project_ = Project{project->session, std::move(project->rows), std::move(project->title), std::nullopt,
                     std::move(project->browser)};
  status_ = showing(activity::ProjectOpen{});
  if (const auto next = project->next) {
    // The occurrence an opening asked for comes from outside (the command line,
    // an agent): it is checked against the catalogue before anything reads it.
    if (auto refusal = unavailable_occurrence(project_->rows, *next)) return refuse(std::move(*refusal));
    const Row& row = project_->rows[next->index];
    // The entry the project opens on is the browser's selection, so its row is
    // highlighted and its preview shown from the start.
    selection_ = next->index;
    status::opening::Row opening{row.label(row.name), next->model};
    // The project's own first read belongs to the same opening: no new generation.
    if (next->model) {
      queue(task::Model{project_->session, next->index}, std::move(opening));
      if (auto& first = project->first_model) {
        if (*first) first_model_ = Outcome(std::move(**first));
        else first_model_ = Outcome(std::unexpected(std::move(first->error())));
      }
    } else {
      queue(task::Sheet{project_->session, next->index}, std::move(opening));
      // The sheet read with the project is that read's result when the read
      // would start now; otherwise it is read again in its turn.
      if (project->first && project->first->entry == next->index && handover_ == 2 && !running_ &&
          !session_to_clear_) {
        // queue has already set the status and the opening as for any read; only the task is
        // dropped, and its result is parked in its place.
        queued_.reset();
        parked_ = Outcome(std::move(*project->first));
      }
    }
  }
}

bool Reader::sheet_parked() const {
  return parked_ && parked_->has_value() && std::holds_alternative<loaded::Sheet>(**parked_);
}
// Points into parked_, so it is valid only until the parked outcome is presented or dropped.
const loaded::Sheet* Reader::parked_sheet() const {
  return sheet_parked() ? &std::get<loaded::Sheet>(**parked_) : nullptr;
}
bool Reader::model_parked() const {
  return parked_ && parked_->has_value() && std::holds_alternative<loaded::Model>(**parked_);
}

// Puts the parked sheet on screen. When the caller passes a failure, the sheet is thrown away and
// the failure goes through accept, so the earlier view and selection are treated as after a failed
// read.
void Reader::present_sheet(std::optional<Failure> failure) {
  if (!sheet_parked()) return;
  auto sheet = std::get<loaded::Sheet>(std::move(**parked_));
  parked_.reset();
  // Presenting the last of an opening ends it here: the frame that presents
  // the sheet draws the sheet, not the loading panel once more.
  if (idle() && diagnostics_.opening()) diagnostics_.begin_opening(std::nullopt);
  if (failure) return accept(std::unexpected(std::move(*failure)));
  if (!project_) return;
  shown_sheet_ = sheet.plan;
  shown_data_ = sheet.data;
  project_->displayed = EntrySelection{false, sheet.entry};
  project_->presented = true;
  // A step to the next or previous sheet takes the browser's selection along,
  // so its highlight and preview follow the sheet on screen.
  const auto* opening = std::get_if<activity::Opening>(&status_.activity);
  // Looks at the status before it is replaced below; afterwards nothing would tell a step from a
  // direct choice.
  if (opening && std::holds_alternative<status::opening::Adjacent>(opening->opening)) {
    for (std::uint64_t k = 0; k < project_->rows.size(); ++k)
      if (project_->rows[k].entry == sheet.entry && project_->rows[k].kind == Row::Kind::Sheet) selection_ = k;
  }
  const auto size = sheet.plan->display_size(0);
  status_ = showing(activity::SheetShown{static_cast<std::uint32_t>(size.width),
                                         static_cast<std::uint32_t>(size.height)});
  // Sheets that a step passed over are added to the new status, so this must come after it is set.
  if (sheet.passed_over > 0) {
    status_.skip_kind = 0;
    status_.skipped = sheet.passed_over;
  }
}

// Puts the parked model on screen in place of a sheet or an earlier model. A passed failure
// discards it, and handover_ returns to 1 if no model was shown before.
void Reader::present_model(std::optional<Failure> failure) {
  if (!model_parked()) return;
  auto model = std::get<loaded::Model>(std::move(**parked_));
  parked_.reset();
  if (failure) {
    if (!shown_model_) handover_ = 1;
    return accept(std::unexpected(std::move(*failure)));
  }
  if (!project_) return;
  shown_model_ = model.scene;
  // Records which request this model came from.
  model_generation_ = generation_;
  follow_up_ = model.follow_up;
  drawing_camera_ = model.camera;
  pending_drawing_.reset();
  failed_drawing_.reset();
  shown_sheet_.reset();
  project_->displayed = EntrySelection{true, model.entry};
  project_->presented = true;
  // The drawing placed over the model names the view, else the model's row.
  const auto& overlay = model.scene->overlay;
  std::string label = project_->rows[model.entry].label(project_->rows[model.entry].name);
  // A drawing named "Level 1" that also cuts the model gives the label "Level 1 / cut". A choice
  // outside the list keeps the row's label.
  if (overlay && overlay->choice < model.scene->choices.size()) {
    label = model.scene->choices[overlay->choice].name + (overlay->cut ? " / cut" : "");
  }
  status_ = showing(activity::ModelShown{.fitted = true, .label = std::move(label)});
}

// A row out of range leaves the selection as it was.
void Reader::select(std::uint64_t row) {
  if (!project_ || row >= project_->rows.size()) return;
  selection_ = row;
}

// Lists the rows with no collapsed folder above them, in row order. Each row's parents are
// followed upwards for at most as many steps as there are rows, so parents that form a loop cannot
// hang it.
std::vector<std::uint64_t> Reader::visible() const {
  std::vector<std::uint64_t> out;
  if (!project_) return out;
  const auto& rows = project_->rows;
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    bool hidden = false;
    auto parent = rows[i].parent;
    for (std::size_t steps = 0; parent && *parent < rows.size() && steps < rows.size(); ++steps) {
      if (collapsed_.contains(*parent)) {
        hidden = true;
        break;
      }
      parent = rows[*parent].parent;
    }
    if (!hidden) out.push_back(i);
  }
  return out;
}

// Direction 0 goes down and any other goes up, over visible rows only and stopping at both ends. A
// selection hidden in a collapsed folder counts as the first visible row.
void Reader::move_selection(std::uint8_t direction) {
  const auto rows = visible();
  if (rows.empty()) return;
  std::size_t position = 0;
  if (selection_) {
    const auto it = std::find(rows.begin(), rows.end(), *selection_);
    if (it != rows.end()) position = static_cast<std::size_t>(it - rows.begin());
  }
  if (direction == 0) {
    position = std::min(position + 1, rows.size() - 1);
  } else if (position > 0) {
    --position;
  }
  select(rows[position]);
}

void Reader::toggle_folder(std::uint64_t row) {
  if (!collapsed_.erase(row)) collapsed_.insert(row);
}

// Opens the selected row, or folds and unfolds a folder. An unavailable or unreadable row is
// refused before any request is made, so a read under way goes on.
void Reader::activate() {
  if (!selection_ || !project_ || *selection_ >= project_->rows.size()) return;
  const Row& row = project_->rows[*selection_];
  if (row.kind == Row::Kind::Folder) return toggle_folder(*selection_);
  if (!row.available || row.kind == Row::Kind::Unreadable) {
    return refuse(status::Refusal::entry_unavailable(row.kind == Row::Kind::Model, row.problem));
  }
  status::opening::Row opening{row.label(row.name), row.kind == Row::Kind::Model};
  if (row.kind == Row::Kind::Model) {
    request(task::Model{project_->session, *selection_}, std::move(opening));
  } else {
    request(task::Sheet{project_->session, *selection_}, std::move(opening));
  }
}

// Steps to a neighbouring sheet by handing the task its candidates, nearest first. With sheet 4
// shown in 6 rows, next gives 5 and previous gives 3, 2, 1, 0. With a model or nothing displayed,
// all rows are offered from the top in both directions.
void Reader::adjacent(std::uint8_t direction) {
  if (!project_ || opening()) return;
  const bool previous = direction != 0;
  std::vector<std::uint64_t> candidates;
  const auto count = project_->rows.size();
  const auto& displayed = project_->displayed;
  if (displayed && !displayed->model) {
    if (previous) {
      // Tests before it decrements, so the unsigned index stops after 0 and the displayed row
      // itself is left out.
      for (auto k = displayed->index; k-- > 0;) candidates.push_back(k);
    } else {
      for (auto k = displayed->index + 1; k < count; ++k) candidates.push_back(k);
    }
  } else {
    for (std::uint64_t k = 0; k < count; ++k) candidates.push_back(k);
  }
  // Candidates may include folders and models; the step is refused here only when there is no
  // sheet among them.
  const bool any_sheet = std::any_of(candidates.begin(), candidates.end(), [&](auto k) {
    return project_->rows[k].kind == Row::Kind::Sheet;
  });
  if (!any_sheet) return refuse(status::Refusal::none_readable(previous));
  request(task::Adjacent{project_->session, std::move(candidates), previous}, status::opening::Adjacent{previous});
}

// With no sheet displayed, one available sheet anywhere is enough, as adjacent then offers every
// row; otherwise it has to lie on the side asked for.
bool Reader::can_adjacent(bool previous) const {
  if (opening() || !project_) return false;
  const auto& rows = project_->rows;
  auto readable = [&](std::uint64_t k) { return rows[k].kind == Row::Kind::Sheet && rows[k].available; };
  const auto& displayed = project_->displayed;
  for (std::uint64_t k = 0; k < rows.size(); ++k) {
    if (!readable(k)) continue;
    if (!displayed || displayed->model) return true;
    if (previous ? k < displayed->index : k > displayed->index) return true;
  }
  return false;
}

// Moves the selection from a folder to the first row after it that is not a folder and lies inside
// it, nested folders included. The climb through the parents stops after 32 steps, and a folder
// without such a row leaves nothing selected.
void Reader::select_folder_content() {
  if (!project_ || !selection_ || *selection_ >= project_->rows.size()) return;
  const auto& rows = project_->rows;
  const auto folder = *selection_;
  if (rows[folder].kind != Row::Kind::Folder) return;
  for (auto k = folder + 1; k < rows.size(); ++k) {
    if (rows[k].kind == Row::Kind::Folder) continue;
    auto parent = rows[k].parent;
    for (int steps = 0; parent && steps < 32; ++steps) {
      if (*parent == folder) return select(k);
      if (*parent >= rows.size()) break;
      parent = rows[*parent].parent;
    }
  }
  selection_.reset();
}

// cancel comes first because it looks at the project and the shown model, and may set a cancelled
// status; the blank status at the end replaces it.
void Reader::close() {
  cancel();
  project_.reset();
  shown_model_.reset();
  shown_sheet_.reset();
  session_to_clear_.reset();
  selection_.reset();
  queued_at_.reset();
  collapsed_.clear();
  status_ = Status{};
}

// Takes the view off the screen but keeps the project, its rows and the selection. Only a shown
// model marks the session for clearing and sets handover_ to 1.
void Reader::leave_view() {
  cancel();
  if (shown_model_) {
    session_to_clear_ = project_ ? project_->session : nullptr;
    handover_ = 1;
  }
  shown_model_.reset();
  shown_sheet_.reset();
  if (project_) project_->displayed.reset();
  status_ = Status{};
}

// Sets the status and keeps the refusal, without touching a queued or running read.
void Reader::refuse(status::Refusal refusal) {
  status_ = showing(activity::Refused{refusal});
  last_refusal_ = std::move(refusal);
}

// The status gets its own copy with retained false; accept sets it to true afterwards when
// something is still displayed.
void Reader::report(Failure failure) {
  status_ = showing(activity::Failed{failure, false});
  last_failure_ = std::move(failure);
}

// Returns false and changes nothing unless the entry is an available sheet; otherwise it selects
// the row and reads it as a new request.
bool Reader::reopen_sheet(std::uint64_t entry) {
  if (!project_ || entry >= project_->rows.size()) return false;
  const Row& row = project_->rows[entry];
  if (row.kind != Row::Kind::Sheet || !row.available) return false;
  selection_ = entry;
  request(task::Sheet{project_->session, entry}, status::opening::PreviousSheet{});
  return true;
}

}  // namespace vornet::app::reader
