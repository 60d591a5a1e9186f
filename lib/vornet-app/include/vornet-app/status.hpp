#pragma once
// What the viewer is doing, in the plain English texts of the status line, the
// loading panel and agents: the activity, what is being opened, and why the
// last command was declined.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vornet-app/failure.hpp"

namespace vornet::app::status {

enum class EntryChoice : std::uint8_t { None, Model, Sheet };

// A command the viewer declined, with its dotted code and its text.
struct Refusal {
  enum class Code : std::uint8_t {
    BusyLoading,
    FrameHome,
    FrameRegionMissing,
    LinkNotDisplayed,
    LinkUnknown,
    LinkSheetMissing,
    LinkNoDrawing,
    LinkUnresolved,
    ElementInfoClosed,
    ModelLacksElement,
    ModelUnavailable,
    HistoryPlaceUnavailable,
    HistoryNone,
    SheetNoneReadable,
    EntryUnavailable,
    EnvironmentInvalid,
  };
  Code code = Code::FrameHome;
  // The link, model or content number; for "history.none" the skipped count.
  std::uint64_t number = 0;
  // The sheet number of "link.sheet_missing".
  std::uint64_t sheet = 0;
  // "busy.loading": 0 frame, 1 follow sheet link, 2 show in 3D. Directions: 0
  // later/next, 1 earlier/previous. "entry.unavailable": 0 published, 1 3D.
  std::uint8_t choice = 0;
  std::string reason;  // "link.unresolved"
  std::optional<Failure> failure;

  static Refusal busy(std::uint8_t action) { return make(Code::BusyLoading, 0, 0, action); }
  static Refusal of(Code code, std::uint64_t number = 0) { return make(code, number, 0, 0); }
  static Refusal sheet_missing(std::uint64_t link, std::uint64_t sheet) {
    return make(Code::LinkSheetMissing, link, sheet, 0);
  }
  static Refusal unresolved(std::string why) {
    Refusal r = make(Code::LinkUnresolved, 0, 0, 0);
    r.reason = std::move(why);
    return r;
  }
  static Refusal history_none(bool earlier, std::uint64_t skipped) {
    return make(Code::HistoryNone, skipped, 0, earlier ? 1 : 0);
  }
  static Refusal none_readable(bool previous) { return make(Code::SheetNoneReadable, 0, 0, previous ? 1 : 0); }
  static Refusal entry_unavailable(bool model, std::optional<Failure> failure) {
    Refusal r = make(Code::EntryUnavailable, 0, 0, model ? 1 : 0);
    r.failure = std::move(failure);
    return r;
  }

  [[nodiscard]] std::string_view code_text() const;
  [[nodiscard]] std::string text() const;
  friend bool operator==(const Refusal&, const Refusal&) = default;

 private:
  static Refusal make(Code code, std::uint64_t number, std::uint64_t sheet, std::uint8_t choice) {
    Refusal r;
    r.code = code;
    r.number = number;
    r.sheet = sheet;
    r.choice = choice;
    return r;
  }
};

// What is being loaded.
namespace opening {
struct Source {
  std::string name;
  EntryChoice entry = EntryChoice::None;
  std::uint64_t occurrence = 0;
  friend bool operator==(const Source&, const Source&) = default;
};
struct ProjectContent {
  friend bool operator==(const ProjectContent&, const ProjectContent&) = default;
};
struct Row {
  std::string label;
  bool model = false;
  friend bool operator==(const Row&, const Row&) = default;
};
struct Adjacent {
  bool previous = false;
  friend bool operator==(const Adjacent&, const Adjacent&) = default;
};
struct PreviousSheet {
  friend bool operator==(const PreviousSheet&, const PreviousSheet&) = default;
};
struct ChoosingModel {
  friend bool operator==(const ChoosingModel&, const ChoosingModel&) = default;
};
struct ModelAtDrawing {
  std::string label;
  friend bool operator==(const ModelAtDrawing&, const ModelAtDrawing&) = default;
};
struct DrawingChange {
  std::optional<std::string> requested;
  std::optional<std::string> current;
  friend bool operator==(const DrawingChange&, const DrawingChange&) = default;
};
}  // namespace opening
using Opening = std::variant<opening::Source, opening::ProjectContent, opening::Row, opening::Adjacent,
                             opening::PreviousSheet, opening::ChoosingModel, opening::ModelAtDrawing,
                             opening::DrawingChange>;
std::string text(const Opening& opening);

namespace activity {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct NothingOpen {
  friend bool operator==(const NothingOpen&, const NothingOpen&) = default;
};
struct Home {
  friend bool operator==(const Home&, const Home&) = default;
};
struct Opening {
  status::Opening opening;
  friend bool operator==(const Opening&, const Opening&) = default;
};
struct ProjectOpen {
  friend bool operator==(const ProjectOpen&, const ProjectOpen&) = default;
};
struct SheetShown {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const SheetShown&, const SheetShown&) = default;
};
struct ModelShown {
  bool fitted = true;  // a fitted camera, else the published framing
  bool perspective = false;
  std::optional<std::string> label;
  friend bool operator==(const ModelShown&, const ModelShown&) = default;
};
struct Cancelled {
  std::uint8_t variant = 0;  // 0 view retained, 1 choose content, 2 no project open
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct Failed {
  Failure failure;
  bool retained = false;
  friend bool operator==(const Failed&, const Failed&) = default;
};
struct Refused {
  Refusal refusal;
  friend bool operator==(const Refused&, const Refused&) = default;
};
struct TravelLimit {
  bool walking = false;
  friend bool operator==(const TravelLimit&, const TravelLimit&) = default;
};
}  // namespace activity
using Activity = std::variant<activity::Idle, activity::NothingOpen, activity::Home, activity::Opening,
                              activity::ProjectOpen, activity::SheetShown, activity::ModelShown,
                              activity::Cancelled, activity::Failed, activity::Refused, activity::TravelLimit>;
std::string text(const Activity& activity);

// The opening phase reported by the reader thread.
struct Progress {
  std::uint32_t kind = 2;  // 0 a step, 1 counted, 2 nothing reported yet
  std::uint32_t total = 0, done = 0;
  std::uint8_t stage = 0;
  static Progress counted(std::uint8_t stage, std::uint64_t done, std::uint64_t total);
  [[nodiscard]] bool advances_over(const Progress& current) const;
  [[nodiscard]] std::optional<float> fraction() const;
  friend bool operator==(const Progress&, const Progress&) = default;
};

struct Status {
  std::uint8_t skip_kind = 2;  // 0 entries, 1 history entries, 2 nothing skipped
  std::uint64_t skipped = 0;
  std::optional<Progress> progress;
  Activity activity;  // idle, the first alternative

  static Status of(Activity activity);
  [[nodiscard]] std::string text() const;
  // The refusal's or failure's dotted code while the status shows one.
  [[nodiscard]] std::optional<std::string_view> reason() const;
  [[nodiscard]] bool is_idle() const;
  friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace vornet::app::status
