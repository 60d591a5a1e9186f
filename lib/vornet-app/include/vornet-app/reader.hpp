#pragma once
// The content reader: the open project and every read of content from it. Each
// read runs alone on the "vornet-reader" thread; a newer request cancels the
// running one and replaces a queued one, and results of older generations are
// dropped when they come back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/browser.hpp"
#include "vornet-app/failure.hpp"
#include "vornet-app/job.hpp"
#include "vornet-app/reader_progress.hpp"
#include "vornet-app/reader_share.hpp"
#include "vornet-app/sheet_data.hpp"
#include "vornet-app/status.hpp"
#include "vornet-base/mutex.hpp"
#include "vornet-content/imaging/display.hpp"
#include "vornet-content/pdf_plan.hpp"
#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/saved_views.hpp"
#include "vornet-content/session_fwd.hpp"
#include "vornet-view/scene/prepare.hpp"

namespace vornet::app::reader {

using Opener = std::move_only_function<std::expected<content::ContentSession, Failure>(const std::atomic<bool>&)>;
// `opener`, whose session is held to `budget` once it is open: every session
// the reader opens shares the viewer's one account of memory (none keeps
// the session's own).
Opener held_to(Opener opener, std::shared_ptr<content::PreparationBudget> budget);
// What a model read reports while it runs: the reading stage (0 the model,
// 1 its textures) with the counts done and in all (0 when not counted).
using ModelProgress = std::function<void(std::uint8_t stage, std::uint64_t done, std::uint64_t total)>;
// Reads the resident geometry of a model entry with what the model reader knows
// beside it (saved views, tags, site).
using ModelSource = std::function<std::expected<view::ResidentModel, Failure>(
    content::ContentSession&, std::uint64_t entry, const std::atomic<bool>& cancel, const ModelProgress& progress)>;
using Scene = std::shared_ptr<const view::ModelScene>;
// The texture formats the host's GPU samples, handed to every model read.
using ModelOptions = content::textures::ModelTextureCapabilities;
// The session's own model reader: the resident model with the saved views and
// tags the session holds for it. A reader built without a source uses it.
ModelSource session_models(ModelOptions options);

// Texture formats told later, once the host's GPU is made: a read begun
// before then goes as far as the model's textures and waits there for them
// (or for its cancel). Copies share what they are told.
class FormatsLater {
 public:
  FormatsLater();
  void supply(ModelOptions options);
  // The formats once told; none when `cancel` was set first.
  [[nodiscard]] std::optional<ModelOptions> wait(const std::atomic<bool>& cancel) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
// The session's own model reader with formats told later.
ModelSource session_models(FormatsLater formats);
// A SketchUp scene as a saved view of the 3D view, and the model's tags.
view::SavedView saved_view(const content::saved_views::SavedView& scene);
view::SceneTags scene_tags(const content::saved_views::ModelTags& tags);

// What the host's GPU can take, handed to reads that build images for it: an
// overlay texture's largest side and its format (0 ASTC, 1 ETC2, 2 BC7; 255
// none). A windowed host sets them from its device before the first read; a
// headless one keeps "none", so drawings cannot stand in its 3D view.
struct ReadOptions {
  std::uint32_t value = 0;
  std::uint16_t size = 0;
  std::uint8_t format = 255;
  friend bool operator==(const ReadOptions&, const ReadOptions&) = default;
};
// A drawing choice of 2 clears the drawing over the model; 1 places it cutting.
inline constexpr std::uint8_t kClearDrawing = 2;

// The refusal for an occurrence that the catalogue does not hold as the kind
// asked for (an index past its end, or a row of another kind), else nothing.
std::optional<status::Refusal> unavailable_occurrence(const std::vector<Row>& rows, EntrySelection entry);

class ReadAhead;

namespace task {
struct Open {
  Opener opener;
  std::string title;
  std::optional<EntrySelection> entry;
  // The same read begun before the application existed; when set, the task
  // takes its outcome and never calls `opener`.
  std::shared_ptr<ReadAhead> ahead{};
};
struct Sheet {
  Session session;
  std::uint64_t entry;
};
struct Adjacent {
  Session session;
  std::vector<std::uint64_t> candidates;
  bool previous;
};
// A sheet's drawing to place over a model when it opens: the sheet and the
// drawing's key on it, whether it cuts the model, and what the GPU takes.
struct Placement {
  std::uint64_t sheet = 0;
  std::uint64_t drawing = 0;
  std::uint8_t choice = 0;
  ReadOptions options;
};
struct Model {
  Session session;
  std::uint64_t entry;
  std::optional<Placement> drawing{};
};
// Another drawing (or none) over the shown model's scene.
struct Drawing {
  Session session;
  Scene scene;
  std::uint64_t entry = 0;  // the shown model's
  std::uint64_t index = 0;
  std::uint8_t choice = 0;
  bool keep_camera = true;
  ReadOptions options;
};
// Chooses the model to show a sheet's drawing in: the given one, else the best
// ranked of the candidates; the result opens it.
struct ShowIn3d {
  Session session;
  std::uint64_t sheet = 0;
  std::uint64_t drawing = 0;
  std::optional<std::uint64_t> model;
  std::vector<std::uint64_t> candidates;
  std::optional<std::uint64_t> preferred;
};
}  // namespace task
using Task = std::variant<task::Open, task::Sheet, task::Adjacent, task::Model, task::Drawing, task::ShowIn3d>;

namespace loaded {
struct Sheet {
  content::pdf::SharedPlan plan;
  std::uint64_t entry = 0;
  std::uint64_t passed_over = 0;
  sheet_data::Shared data{};
  // A small picture of the sheet (or of its top-left corner), read first so
  // that the view has something to show before any tile is made.
  content::imaging::InitialImage overview{};
};
// A scene that follows the shown one (a drawing placed or cleared): the camera
// stays unless the drawing brings its own or the scene's camera is asked for.
struct FollowUp {
  bool keep_camera = true;
  std::optional<view::ModelCamera> camera;
};
struct Model {
  Scene scene;
  std::uint64_t entry = 0;
  std::optional<FollowUp> follow_up{};
  // A fresh model opened at a drawing: the camera chosen for the drawing.
  std::optional<view::ModelCamera> camera{};
};
struct Project {
  Session session;
  std::vector<Row> rows;
  std::string title;
  std::optional<EntrySelection> next;
  bool not_pdf = true;
  std::shared_ptr<browser::Browser> browser;
  // The sheet the project opens on, read in the same pass so that it can be
  // presented with the project instead of one read later; none when `next`
  // is no sheet or it could not be read (its own read then says why).
  std::optional<Sheet> first{};
  // The model the project opens on, read in the same pass for the same
  // reason; its failure too, which its own read would only repeat. None when
  // `next` is no model.
  std::optional<std::expected<Model, Failure>> first_model{};
};
struct ShowIn3d {
  std::uint64_t model = 0;
  std::uint64_t sheet = 0;
  std::uint64_t drawing = 0;
};
}  // namespace loaded
using Loaded = std::variant<loaded::Project, loaded::Sheet, loaded::Model, loaded::ShowIn3d>;
using Outcome = std::expected<Loaded, Failure>;

// What the reader thread does with one task; also called directly by tests.
Outcome run(Task task, const std::atomic<bool>& cancel, const ModelSource& models,
            const LoadingReporter& reporter = {});

// The canvas the file's first sheet is to be shown in, fitted, in points,
// and the physical pixels of a point: what its first view asks tiles for.
struct FirstView {
  float width = 0;
  float height = 0;
  float pixels_per_point = 1;
};

// The display tiles the first view of a sheet with this plan asks for: the
// sheet fitted in the canvas with the sheet view's margin, its tiles as the
// tile presenter wants them (coarser level first). None for an unusable
// canvas.
std::vector<content::DisplayTile> first_view_tiles(const document::Plan& plan, const FirstView& view);

// An open task's read begun before there is an application to ask for it
// (the command line's file, read while the window and its graphics come up)
// on a thread of its own ("kestrin-read-ahead"). The open task it is given
// to takes its outcome as soon as the read has ended, without a reader thread,
// so the first frame that polls the reader can show the file; a read still
// going is waited for on the reader's thread. Dropping the last handle
// cancels a read still going and waits for its thread. Given the canvas of
// the first view, a read that ends on a PDF sheet starts drawing that view's
// tiles before it hands the session over, so the window's first tile batch
// finds them drawn or under way; after handing it over it goes on to reduce
// those tiles for the batch to take, one tile at a time and only until
// someone else says which tiles they expect.
class ReadAhead {
 public:
  static std::shared_ptr<ReadAhead> start(Opener opener, std::string title, std::optional<EntrySelection> entry,
                                          std::optional<FirstView> first_view = std::nullopt);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // The reader of the file's first model, known only once the window's GPU
  // is: a read that reaches the model waits for it (or for its cancel).
  void supply_models(ModelSource models);
  [[nodiscard]] bool ended() const;
  // The outcome once the read has ended, handed out once; none before.
  std::optional<Outcome> take();
  // Waits for the outcome (handed out once); "cancelled" as soon as `cancel`
  // is set. A read whose thread could not start is done here.
  Outcome wait(const std::atomic<bool>& cancel);

 private:
  ReadAhead() = default;
  struct State;
  static ModelSource supplied_models(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

struct Project {
  Session session;
  std::vector<Row> rows;
  std::string title;
  std::optional<EntrySelection> displayed;
  std::shared_ptr<browser::Browser> browser;
  bool presented = false;  // whether any of its content has been shown yet
};

class Reader {
 public:
  // Out of line: each touches every member, the task and outcome variants
  // among them, which would otherwise be generated in each unit that holds a
  // reader.
  Reader();
  explicit Reader(ModelSource models);
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  ~Reader();

  void set_wake(Wake wake);
  [[nodiscard]] const Wake& wake() const { return wake_; }

  void open_target(std::string title, Opener opener, std::optional<EntrySelection> entry);
  // Gives the queued open task, not yet begun, the same read begun ahead;
  // false (and nothing changes) when no open task waits.
  bool read_ahead(std::shared_ptr<ReadAhead> ahead);
  void queue(Task task, status::Opening opening);
  void request(Task task, status::Opening opening);
  // Places drawing `index` over the shown model (`choice` 2 clears it); true
  // when the shown drawing changes. Nothing without a shown model.
  bool request_drawing(std::uint64_t index, std::uint8_t choice, bool keep_camera);
  // Chooses a model for a sheet's drawing on the reader thread (ranking the
  // candidates unless `model` names one), then opens it.
  void show_in_3d(std::uint64_t sheet, std::uint64_t drawing, std::optional<std::uint64_t> model,
                  std::vector<std::uint64_t> candidates, std::optional<std::uint64_t> preferred);
  // Reads sheet `entry` of the open project again, the one the project had on
  // display: selects its row, cancels the running read and queues the sheet.
  // False, changing nothing, when no project is open or the entry is not an
  // available sheet.
  bool reopen_sheet(std::uint64_t entry);
  // The model the last show-in-3D request chose, once chosen.
  [[nodiscard]] const std::optional<loaded::ShowIn3d>& chosen_for_3d() const { return chosen_for_3d_; }
  // The budget every session the reader opens is held to; the reader keeps
  // one of its own until the host gives it the viewer's.
  void set_budget(std::shared_ptr<content::PreparationBudget> budget) { budget_ = std::move(budget); }
  [[nodiscard]] const std::shared_ptr<content::PreparationBudget>& budget() const { return budget_; }
  void set_read_options(ReadOptions options) { options_ = options; }
  [[nodiscard]] const ReadOptions& read_options() const { return options_; }
  void set_model_options(ModelOptions options) { model_options_ = options; }
  [[nodiscard]] const ModelOptions& model_options() const { return model_options_; }
  // What is opening and how far it has come; nothing when idle.
  [[nodiscard]] std::optional<std::pair<status::Opening, status::Progress>> loading() const;
  // A drawing change over the shown model is being read: the model itself was
  // accepted long ago and stays on screen, and in use, until the change is ready.
  [[nodiscard]] bool changing_drawing() const;
  // The camera chosen for the drawing the shown model was opened at, if any.
  [[nodiscard]] const std::optional<view::ModelCamera>& drawing_camera() const { return drawing_camera_; }
  // A drawing request over the shown model: the drawing's name and its place
  // among the scene's choices (none when clearing), and whether it cuts.
  struct FailedDrawing {
    std::optional<std::string> name;
    bool cut = false;
    std::optional<std::uint64_t> choice;
    friend bool operator==(const FailedDrawing&, const FailedDrawing&) = default;
  };
  // The request that failed over the shown model, kept for the status line
  // and for trying it again.
  [[nodiscard]] const std::optional<FailedDrawing>& failed_drawing() const { return failed_drawing_; }
  // The request being read or waiting to be presented, until it is shown,
  // fails or is cancelled.
  [[nodiscard]] const std::optional<FailedDrawing>& pending_drawing() const { return pending_drawing_; }
  // How the model presented last follows the one before it; none for a fresh model.
  [[nodiscard]] const std::optional<loaded::FollowUp>& follow_up() const { return follow_up_; }
  // The request generation whose read put the shown model on screen; a later
  // request that failed and kept the model leaves it behind the current one.
  [[nodiscard]] std::uint64_t model_generation() const { return model_generation_; }
  // Stops the running read, drops the queued task and a parked result.
  void cancel();
  // The per-frame step; true while a parked result waits to be presented.
  bool prepare();
  // Takes a result that needs no presentation (a project, a failure) into the state.
  void accept(Outcome outcome);
  // A read of `generation` has ended: a project (or a failure) is accepted,
  // anything else parked; a read of an older generation is dropped.
  void finish(std::uint64_t generation, Outcome outcome);
  // The host presents a parked sheet; the renderer reports a parked model.
  [[nodiscard]] bool sheet_parked() const;
  [[nodiscard]] bool model_parked() const;
  // The sheet waiting to be presented, if any.
  [[nodiscard]] const loaded::Sheet* parked_sheet() const;
  void present_sheet(std::optional<Failure> failure);
  void present_model(std::optional<Failure> failure);
  // The renderer has released what was given up.
  void settle() { handover_ = 2; }

  void select(std::uint64_t row);
  void move_selection(std::uint8_t direction);
  void activate();
  void adjacent(std::uint8_t direction);
  [[nodiscard]] bool can_adjacent(bool previous) const;
  void select_folder_content();
  [[nodiscard]] std::vector<std::uint64_t> visible() const;
  void toggle_folder(std::uint64_t row);
  void close();
  void refuse(status::Refusal refusal);
  void report(Failure failure);
  void forget_refusal() { last_refusal_.reset(); }

  [[nodiscard]] const status::Status& status() const { return status_; }
  void set_status(status::Status s);
  [[nodiscard]] const std::optional<Project>& project() const { return project_; }
  [[nodiscard]] const std::optional<std::uint64_t>& selection() const { return selection_; }
  [[nodiscard]] const std::optional<status::Refusal>& last_refusal() const { return last_refusal_; }
  [[nodiscard]] const std::optional<Failure>& last_failure() const { return last_failure_; }
  [[nodiscard]] const Scene& shown_model() const { return shown_model_; }
  [[nodiscard]] const content::pdf::SharedPlan& shown_sheet() const { return shown_sheet_; }
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] std::uint8_t handover() const { return handover_; }
  [[nodiscard]] bool opening() const { return queued_.has_value() || running_.has_value(); }
  [[nodiscard]] bool idle() const { return !opening() && !parked_ && handover_ == 2; }
  [[nodiscard]] const std::set<std::uint64_t>& collapsed() const { return collapsed_; }
  // Links, elements and scale of the shown sheet; null while none is shown.
  [[nodiscard]] sheet_data::Shared shown_data() const {
    return shown_data_ && shown_sheet_ && shown_data_->plan == shown_sheet_ ? shown_data_ : nullptr;
  }
  // Leaves the shown sheet or model without closing the project (back to Home).
  void leave_view();
  // The model waiting to be presented, if any.
  [[nodiscard]] Scene parked_model() const;
  // A scene derived from the shown one (another cut) takes its place.
  void replace_shown_model(Scene scene) {
    if (shown_model_ && scene) shown_model_ = std::move(scene);
  }

 private:
  void give_up_for(const Task& task);

  ModelSource models_;
  Wake wake_;
  std::optional<Project> project_;
  std::optional<std::uint64_t> selection_;
  std::set<std::uint64_t> collapsed_;
  Scene shown_model_;
  content::pdf::SharedPlan shown_sheet_;
  sheet_data::Shared shown_data_;
  status::Status status_;
  std::optional<Task> queued_;
  // The read ahead whose outcome was taken, still making the first view's
  // tiles ahead of it; dropped (its work cancelled) by the next read.
  std::shared_ptr<ReadAhead> finishing_ahead_;
  // What the queued model read would bring, already read with the project:
  // taken when that read would start.
  std::optional<Outcome> first_model_;
  std::optional<Outcome> parked_;
  std::optional<Failure> last_failure_;
  std::optional<status::Refusal> last_refusal_;
  Session session_to_clear_;
  std::optional<std::chrono::steady_clock::time_point> queued_at_;
  std::uint64_t generation_ = 0;
  struct Running {
    std::uint64_t generation;
    Job<Outcome> job;
  };
  std::optional<Running> running_;
  std::uint8_t handover_ = 2;
  ReadOptions options_;
  std::shared_ptr<content::PreparationBudget> budget_ = content::PreparationBudget::create();
  ModelOptions model_options_{};
  LoadingDiagnostics diagnostics_;
  // Whether a placed drawing cuts the model, as last asked for.
  std::uint8_t drawing_choice_ = 0;
  // The drawing request running over the shown model.
  std::optional<FailedDrawing> pending_drawing_;
  std::optional<FailedDrawing> failed_drawing_;
  std::optional<view::ModelCamera> drawing_camera_;
  std::optional<loaded::FollowUp> follow_up_;
  std::uint64_t model_generation_ = 0;
  std::optional<loaded::ShowIn3d> chosen_for_3d_;
};

}  // namespace vornet::app::reader
