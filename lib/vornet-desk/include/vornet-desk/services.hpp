#pragma once
// The per-frame services record: everything the interface needs of the window
// host and the desktop services, and everything it asks of them. The host owns
// one record for the whole run, refreshes its inputs before `Desk::ui` and
// carries out its requests after it; tests fill it by hand. Nothing here
// touches a window, a GPU or a process: the interface reads values and writes
// requests, the host does the work.
#include <gui/context.hpp>
#include <gui/texture_registry.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"
#include "vornet-sun/sun.hpp"
#include "vornet-app/sheet_export.hpp"
#include "vornet-document/raster.hpp"

namespace vornet::view {
struct ModelScene;
}

namespace vornet::ui {

// What the renderer reported for this frame.
struct RenderStatus {
  std::optional<double> frame_rate;  // frames per second, absent until measured
  std::string renderer;              // renderer description
  std::string platform;              // platform detail
};

struct RendererReport {
  std::string adapter = "unavailable (no device selected)";
  bool software = false;             // the adapter is a processor device
  std::optional<app::Failure> failure;  // a reported graphics failure
  RenderStatus status;
};

// Limits of the graphics device, read by the settings pages.
struct GraphicsLimits {
  std::uint32_t max_texture_side = 8192;
  bool msaa2 = false, msaa4 = false, msaa8 = false;
};

// The window; absent in the windowless agent session.
struct WindowState {
  bool fullscreen = false;
  std::optional<app::Failure> failure;  // e.g. the pointer could not be captured
};

// The host's memory figures (status bar, diagnostics page).
struct MemoryReport {
  std::string compact_status;                // the status bar's short text
  std::optional<std::string> stored_status;  // set when the host refreshed its report
  std::optional<std::string> stored_detail;
  std::string live_status;                   // the sheet texture memory now
  std::string live_detail;
};

// The drawing cache as the last maintenance job left it.
struct DiskCacheState {
  std::optional<std::uint64_t> used_bytes;
  std::optional<std::string> location;
  std::optional<std::string> failure;
  bool busy = false, clearing = false, cleared = false;
};
enum class CacheRequest : std::uint8_t { Measure = 0, Clear = 1 };

// Legal documents shipped in the resources folder.
enum class Document : std::uint8_t { License = 0, Notices = 1 };

// The sheet detail the presenter reports for the demanded tiles.
struct SheetDetail {
  enum class Kind : std::uint8_t { Reduced, Loading, Error } kind = Kind::Loading;
  std::optional<app::Failure> error;  // for Kind::Error: code from the content kind, cause = detail text
};

// Where a sheet is drawn this frame (the sheet panels hand it to the presenter).
struct SheetPlacement {
  gui::Rect image;   // the whole sheet image, points
  gui::Rect canvas;  // the visible canvas, points
  float pixels_per_sheet_pixel = 1;  // physical pixels per sheet pixel
};

// The sheet tile presenter as the interface sees it. The host wraps its own
// presenter; tests use a fake. Main thread only.
class SheetPresenter {
 public:
  virtual ~SheetPresenter() = default;
  // Drops pending tile demand while no sheet is shown.
  virtual void pause() = 0;
  [[nodiscard]] virtual std::optional<SheetDetail> detail_status() const = 0;
  // Work made ahead beside the view (previews of rows not on the screen)
  // waits: the shown sheet has not yet reached the screen with its detail.
  [[nodiscard]] virtual bool holds_work_beside() const { return false; }
  [[nodiscard]] virtual bool has_warning() const = 0;
  [[nodiscard]] virtual std::string memory_tooltip() const = 0;
  virtual void set_prefetch_rings(std::uint8_t rings) = 0;
  // The shown sheet's overview texture and its pixel size, when there is one.
  [[nodiscard]] virtual std::optional<std::pair<gui::TextureId, gui::Vec2>> overview() const = 0;
  // Updates tile demand for this placement; a text describes a failure to report.
  virtual std::optional<std::string> update(const SheetPlacement& placement) = 0;
  // Paints the resident tiles over the overview.
  virtual void draw(const gui::Painter& painter, const SheetPlacement& placement) = 0;
  // The measuring magnifier: asks for the sheet pixels within `radius` of a
  // pixel of the finest level and returns the newest patch made so far (its
  // texture and centre pixel), or none yet. Closed when measuring stops.
  struct MagnifierPatch {
    gui::TextureId texture = 0;
    std::uint32_t x = 0, y = 0;  // the centre pixel
  };
  virtual std::optional<MagnifierPatch> magnifier(std::uint32_t, std::uint32_t, std::uint32_t) { return std::nullopt; }
  virtual void close_magnifier() {}
};

// The fly-through state shared with the host's explore systems. The interface
// writes `state`, `failure`, `boost` and `moving_since` directly.
struct Flight {
  enum State : std::uint8_t { Idle = 0, Requested = 1, ResumeRequested = 2, Exploring = 3, Paused = 4 };
  std::uint8_t state = Idle;
  float speed = 1.4f;  // metres per second
  bool boost = false;
  std::optional<app::Failure> failure;
  std::optional<double> moving_since;  // interface time, seconds

  void request() {
    state = Requested;
    failure.reset();
  }
};

// The latest rendered frame of the model and what it shows.
struct ModelFrame {
  std::optional<gui::TextureId> texture;
  gui::Vec2 size_px;
  std::shared_ptr<const view::ModelScene> scene;
  bool suppress_sheet_tiles = false;
  float adaptive_scale = 1;  // the automatic render scale's current value
  // The host's local date and time, as its sun clock last read them; absent
  // while unknown (the sunlight panel's Now and Follow then stay disabled).
  std::optional<sun::DateTime> local_now;
};

// What the home loaders know of one recent file, keyed by path bytes: its
// facts and source problem (metadata loader) and its preview (preview loader).
struct HomePreview {
  std::string path;
  std::optional<std::string> title, project, author;
  enum class Problem : std::uint8_t { None, Missing, Unreadable } problem = Problem::None;
  std::vector<std::string> causes;  // an unreadable file's cause lines
  // The preview loader's state: nothing yet, ready (with or without a picture), or failed.
  enum class Preview : std::uint8_t { Pending, Ready, Failed } preview = Preview::Pending;
  std::optional<std::string> header_title;  // the preview record's title
  std::shared_ptr<const document::Raster> image;  // RGB; null for a ready preview without one
  std::optional<app::Failure> failure;            // Preview::Failed
};

// What the home screen asks of the loaders for the next poll.
struct HomeRequests {
  bool visible = false;              // home shown and nothing opening: feed the loaders
  std::optional<std::string> focus;  // the current entry, whose preview is wanted
  std::vector<std::string> retry;    // failed previews to try again
};

// Progress of a sheet export or a still save that the host runs.
struct JobStatus {
  enum class Stage : std::uint8_t { Idle, Choosing, Confirm, Writing, Saved, Failed } stage = Stage::Idle;
  std::uint64_t done = 0, total = 0;
  bool set = false;  // a set of sheets is being written
  bool cancelling = false;
  std::optional<std::string> path;   // the chosen or written file
  std::optional<app::Failure> failure;
  bool reveal_failed = false;        // "show in folder" could not open the folder
};

// The facts of one sheet the export dialog shows, from the host's details loader.
struct SheetDetails {
  enum class State : std::uint8_t { Pending, Failed, Ready } state = State::Pending;
  std::optional<app::Failure> failure;  // Failed: the whole details
  std::uint32_t width = 0, height = 0;  // PNG pixels
  std::optional<std::pair<double, double>> paper_mm;  // none: see paper_failure
  std::optional<app::Failure> paper_failure;          // the sheet publishes no paper size
};

// The host's loader of sheet details; polled every frame while wanted.
class SheetDetailsSource {
 public:
  virtual ~SheetDetailsSource() = default;
  virtual SheetDetails poll(std::uint64_t row, std::uint64_t document) = 0;
};

// The path-traced still as the still dialog sees it. The host wraps the
// renderer's still; tests use a fake. Main thread only.
struct StillOptions {
  std::uint32_t width = 2100, height = 1400, samples = 512;
  float exposure = 0;
  std::uint32_t max_bounces = 24;
  float sky_light = 4, indirect_light = 4, sun_strength = 2, sun_softness = 2.2f;
  float shadows = 0, midtones = 0, highlights = 0, white_balance = 0;
  bool denoise = true;
  friend bool operator==(const StillOptions&, const StillOptions&) = default;
};
struct StillGrade {
  float shadows = 0, midtones = 0, highlights = 0, white_balance = 0;
  bool denoised = false;
};
struct StillSnapshot {
  bool start_pending = false;     // a start was recorded and not yet taken up
  bool job = false;               // a still exists
  bool close_requested = false;
  bool retiring = false;          // its memory is still being released
  bool worker = false;            // finishing or re-grading runs
  bool finished = false;          // a finished picture exists
  bool denoise = false;           // the job denoises
  std::uint32_t progress = 0, samples = 0;
  std::optional<app::Failure> failure;
  std::optional<gui::TextureId> preview;  // the picture so far, registered by the host
  // Denoising was asked for and failed: the denoiser's reason; the finished
  // picture is the raw one.
  std::optional<std::string> denoise_failure;
};
class StillControl {
 public:
  virtual ~StillControl() = default;
  // 0 available; 1 the device cannot trace; 2 no model ready; 3 a drawing or cut is shown.
  [[nodiscard]] virtual std::uint8_t availability() const = 0;
  [[nodiscard]] virtual bool busy() const = 0;
  [[nodiscard]] virtual StillSnapshot snapshot() const = 0;
  // The first rule the options break, as the renderer words it; none when valid.
  [[nodiscard]] virtual std::optional<std::string> invalid(const StillOptions& options) const = 0;
  [[nodiscard]] virtual bool denoiser_available() const = 0;
  virtual std::expected<void, std::string> start(const StillOptions& options) = 0;
  virtual std::expected<void, std::string> set_adjustment(const StillGrade& grade) = 0;
  virtual void close() = 0;
};
// What the still dialog hands the host's still saver (at most one a frame).
namespace still_request {
struct Save {
  std::string title;  // the save dialog's prompt
  std::uint32_t width = 0, height = 0;
};
struct Replace {};
struct Cancel {};
struct Refresh {};
}  // namespace still_request
using StillRequest = std::variant<still_request::Save, still_request::Replace, still_request::Cancel,
                                  still_request::Refresh>;

// The agent connection as the control service reports it.
struct AgentActivity {
  enum class Kind : std::uint8_t { Open, Show, View, Measure, Find, Look, Export, Light, Render } kind = Kind::Show;
  std::string name;         // open, export: the file name
  std::uint64_t count = 0;  // find: elements; export: sheets
  double finished = 0;      // a finished one: when, on the `AgentPresence::now` clock (seconds)
};
struct AgentPresence {
  bool feature_shown = false;  // false until the host's first fill
  bool access_enabled = false;
  std::optional<std::string> agent_name;  // connected agent
  std::optional<std::string> cli_path;    // the command-line tool beside the viewer
  std::optional<AgentActivity> activity;  // what the agent does now
  std::vector<AgentActivity> recent;      // finished, newest first
  double now = 0;                         // the clock of `finished` (monotonic seconds)
  struct Issue {
    enum class Kind : std::uint8_t { AnotherWindow, Unavailable, NotSaved } kind = Kind::Unavailable;
    std::string reason;
  };
  std::optional<Issue> issue;
};

// A file action that the desktop service carries out after the frame. The
// interface keeps one pending action; a new one replaces the earlier one.
namespace file_action {
struct OpenChooser {
  std::string title;
  std::string filter;
};
struct OpenWebLink {
  std::string address;  // http or https only
};
struct OpenDocument {
  Document document = Document::License;
};
struct SaveChooser {
  enum class Purpose : std::uint8_t { SheetExport, Still } purpose = Purpose::SheetExport;
  std::string title;
  std::string suggested_name;
};
struct ShowInFolder {
  std::string path;
};
struct OpenPath {
  std::string path;  // path bytes
};
struct CancelPicker {};  // closes a running open-file chooser
struct ExportSheets {
  app::reader::sheet_export::SheetExport request;
  std::string prompt;          // the save dialog's title
  std::string suggested_name;  // without extension
  std::string fallback;        // the name when the suggestion is empty
};
struct ConfirmReplacement {};  // the user confirmed replacing the chosen file
struct CancelExport {};        // cancels whatever export step is pending
struct RevealExport {};        // shows the written export in its folder
}  // namespace file_action
using FileAction = std::variant<file_action::OpenChooser, file_action::OpenWebLink, file_action::OpenDocument,
                                file_action::SaveChooser, file_action::ShowInFolder, file_action::OpenPath,
                                file_action::CancelPicker, file_action::ExportSheets,
                                file_action::ConfirmReplacement, file_action::CancelExport,
                                file_action::RevealExport>;

struct Services {
  // ---- filled by the host before every frame ----
  bool picker_running = false;  // an open-file chooser process is running
  bool services_busy = false;   // a desktop service has work in flight
  std::uint8_t system_appearance = 2;  // 0 light, 1 dark, 2 unavailable
  std::optional<WindowState> window;   // absent: windowless session
  RendererReport renderer;
  GraphicsLimits limits;
  MemoryReport memory;
  DiskCacheState disk_cache;
  std::vector<Document> documents;  // legal documents present
  double wall_clock = 0;            // seconds since the epoch, for ages and clocks
  ModelFrame model;
  Flight flight;                    // shared both ways
  SheetPresenter* sheets = nullptr; // absent: a presenter that shows nothing
  std::vector<HomePreview> home_previews;
  // The host's interface texture registry (home and browser previews, the
  // plan surround's grain and emboss); absent: none made.
  std::shared_ptr<gui::TextureRegistry> textures;
  // The renderer's admitted and total draws of a model waiting to be shown
  // (the diagnostics document's "whole_model"); absent when it has none.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> whole_model;
  JobStatus sheet_export;
  SheetDetailsSource* sheet_details = nullptr;  // absent: details stay pending
  StillControl* still = nullptr;                // absent: stills are unavailable
  JobStatus still_save;
  AgentPresence agents;

  // ---- requests the interface leaves for the host ----
  std::optional<FileAction> file_action;
  std::optional<CacheRequest> cache_request;
  HomeRequests home;
  bool close_requested = false;                   // Quit
  bool memory_shown = false;  // the memory figures were drawn (the host clears it before each frame)
  // Exploring wants the pointer locked to the window, hidden, and reported as
  // relative motion; the host turns this into its relative-mouse mode while it
  // stays set and releases (restoring the pointer) when it clears.
  bool pointer_capture = false;
  std::optional<StillRequest> still_request;
  // Agent requests in order: 0 access off, 1 access on, 2 disconnect the agent.
  std::vector<std::uint8_t> agent_requests;
};

}  // namespace vornet::ui
