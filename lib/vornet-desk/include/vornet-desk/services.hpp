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
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-app/failure.hpp"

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
};

// A preview for the home screen's recent files, keyed by path bytes.
struct HomePreview {
  std::string path;
  std::optional<gui::TextureId> texture;
  gui::Vec2 size_px;
  std::optional<std::string> title, project, author;
  enum class Problem : std::uint8_t { None, Missing, Unreadable } problem = Problem::None;
};

// Progress of a sheet export or a still save that the host runs.
struct JobStatus {
  enum class Stage : std::uint8_t { Idle, Confirm, Writing, Saved, Failed } stage = Stage::Idle;
  std::uint64_t done = 0, total = 0;
  bool cancelling = false;
  std::optional<std::string> path;   // the chosen or written file
  std::optional<app::Failure> failure;
};

// The agent connection as the control service reports it.
struct AgentPresence {
  bool feature_shown = false;  // false until the host's first fill
  bool access_enabled = false;
  std::optional<std::string> agent_name;  // connected agent
  std::string setup_command;              // the line the setup prompt copies
  struct Activity {
    std::uint8_t kind = 0;
    std::string subject;
    double at = 0;  // wall clock seconds
    bool working = false;
  };
  std::vector<Activity> recent;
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
}  // namespace file_action
using FileAction = std::variant<file_action::OpenChooser, file_action::OpenWebLink, file_action::OpenDocument,
                                file_action::SaveChooser, file_action::ShowInFolder>;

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
  // Where the interface registers images it makes itself (the paper grain);
  // absent: those images are left out.
  std::shared_ptr<gui::TextureRegistry> textures;
  std::vector<HomePreview> home_previews;
  JobStatus sheet_export;
  JobStatus still_save;
  AgentPresence agents;

  // ---- requests the interface leaves for the host ----
  std::optional<FileAction> file_action;
  std::optional<CacheRequest> cache_request;
  std::vector<std::string> wanted_home_previews;  // paths whose previews should load
  bool close_requested = false;                   // Quit
  bool cancel_export = false;
  bool cancel_still = false;
  bool disconnect_agent = false;
  std::optional<bool> agent_access;  // switch agent access on or off
};

}  // namespace vornet::ui
