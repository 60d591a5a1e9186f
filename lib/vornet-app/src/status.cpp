#include "vornet-app/status.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace vornet::app::status {

namespace {
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

std::string_view next_or_previous(std::uint8_t choice) { return choice == 0 ? "next" : "previous"; }
}  // namespace

std::string_view Refusal::code_text() const {
  static constexpr std::array<std::string_view, 16> kCodes{
      "busy.loading",        "frame.home",          "frame.region_missing", "link.not_displayed",
      "link.unknown",        "link.sheet_missing",  "link.no_drawing",      "link.unresolved",
      "element_info.closed", "model.lacks_element", "model.unavailable",    "history.place_unavailable",
      "history.none",        "sheet.none_readable", "entry.unavailable",    "environment.invalid"};
  return kCodes[static_cast<std::size_t>(code)];
}

std::string Refusal::text() const {
  switch (code) {
    case Code::BusyLoading: {
      static constexpr std::array<std::string_view, 3> kActions{"frame", "follow sheet link", "show in 3D"};
      return fmt::format("Cannot {} while other content is loading", kActions[std::min<std::size_t>(choice, 2)]);
    }
    case Code::FrameHome: return "Cannot frame on Home: open the project first";
    case Code::FrameRegionMissing: return "Cannot frame: the sheet has no such zone or label";
    case Code::LinkNotDisplayed: return "No sheet with this link is displayed";
    case Code::LinkUnknown: return fmt::format("Sheet link {} does not exist", number);
    case Code::LinkSheetMissing: return fmt::format("Sheet link {} does not lead to sheet {}", number, sheet);
    case Code::LinkNoDrawing: return "The link does not lead to a single drawing to show in 3D";
    case Code::LinkUnresolved: return fmt::format("Cannot follow sheet link: {}", reason);
    case Code::ElementInfoClosed: return "No element information is open";
    case Code::ModelLacksElement: return fmt::format("3D model {} does not contain the element", number);
    case Code::ModelUnavailable: return fmt::format("3D model {} cannot be opened in this project", number);
    case Code::HistoryPlaceUnavailable: return fmt::format("Content {} is unavailable in this project", number);
    case Code::HistoryNone:
      return fmt::format("No {} place in history can be opened / {} unavailable entries skipped",
                         choice == 0 ? "later" : "earlier", number);
    case Code::SheetNoneReadable:
      return fmt::format("No {} readable sheet / unavailable entries skipped", next_or_previous(choice));
    case Code::EntryUnavailable: {
      const std::string_view kind = choice == 0 ? "Published content" : "3D content";
      if (!failure) return fmt::format("{} unavailable: unsupported publishing profile", kind);
      return fmt::format("{} unavailable: {}", kind, failure->text());
    }
    case Code::EnvironmentInvalid: return "Invalid environment controls; previous settings retained";
  }
  return {};
}

std::string text(const Opening& opening) {
  return std::visit(
      Overload{
          [](const opening::Source& s) {
            if (s.entry == EntryChoice::None) return fmt::format("Opening {}... Esc cancels", s.name);
            return fmt::format("Opening {} / {} occurrence {}... Esc cancels", s.name,
                               s.entry == EntryChoice::Model ? "model" : "sheet", s.occurrence);
          },
          [](const opening::ProjectContent&) { return std::string("Project open / opening content\u2026"); },
          [](const opening::Row& r) {
            return fmt::format("Opening {}{}... Esc cancels", r.model ? "3D " : "", r.label);
          },
          [](const opening::Adjacent& a) {
            return fmt::format("Opening {} readable sheet... Esc cancels", a.previous ? "previous" : "next");
          },
          [](const opening::PreviousSheet&) { return std::string("Opening previous sheet\u2026 Esc cancels"); },
          [](const opening::ChoosingModel&) {
            return std::string("Choosing a 3D model for the drawing... Esc cancels");
          },
          [](const opening::ModelAtDrawing& m) {
            return fmt::format("Opening 3D {} at the drawing... Esc cancels", m.label);
          },
          [](const opening::DrawingChange& d) {
            return fmt::format("Preparing {} / displaying {} / Esc cancels",
                               d.requested.value_or("clear drawing/cut"), d.current.value_or("model only"));
          },
      },
      opening);
}

std::string text(const Activity& activity) {
  return std::visit(
      Overload{
          [](const activity::Idle&) { return std::string(); },
          [](const activity::NothingOpen&) { return std::string("Open a local BIMx project to begin"); },
          [](const activity::Home&) { return std::string("Home / no retained sheet"); },
          [](const activity::Opening& o) { return text(o.opening); },
          [](const activity::ProjectOpen&) {
            return std::string("Project open / choose content from the sidebar");
          },
          [](const activity::SheetShown& s) {
            return fmt::format("Plan / {} x {} source px / progressive detail", s.width, s.height);
          },
          [](const activity::ModelShown& m) {
            if (m.fitted) {
              return fmt::format("3D / fitted camera: {}; viewer FOV/lighting",
                                 m.label.value_or("published Home unavailable"));
            }
            return fmt::format("3D / published Home {}; {}; viewer lighting", m.perspective ? "perspective" : "pose",
                               m.label.value_or("published framing"));
          },
          [](const activity::Cancelled& c) {
            static constexpr std::array<std::string_view, 3> kTexts{"Canceled / current view retained",
                                                                     "Canceled / choose content from the sidebar",
                                                                     "Canceled / no project open"};
            return std::string(kTexts[std::min<std::size_t>(c.variant, 2)]);
          },
          [](const activity::Failed& f) {
            return f.retained ? f.failure.text() + " / previous view retained" : f.failure.text();
          },
          [](const activity::Refused& r) { return r.refusal.text(); },
          [](const activity::TravelLimit& t) {
            return fmt::format("{} reached the camera travel limit; use Fit or Reset", t.walking ? "Walking" : "Flight");
          },
      },
      activity);
}

Progress Progress::counted(std::uint8_t stage, std::uint64_t done, std::uint64_t total) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  Progress p;
  p.kind = total != 0 ? 1 : 0;
  p.total = static_cast<std::uint32_t>(std::min(total, kMax));
  p.done = std::min(static_cast<std::uint32_t>(std::min(done, kMax)), p.total);
  p.stage = stage;
  return p;
}

bool Progress::advances_over(const Progress& current) const {
  if (current.kind == 2 || stage > current.stage) return true;
  if (stage != current.stage) return false;
  if (done != current.done) return done > current.done;
  return kind == 1 && current.kind != 1;
}

std::optional<float> Progress::fraction() const {
  if (kind != 1 || total == 0) return std::nullopt;
  return static_cast<float>(std::min(done, total)) / static_cast<float>(total);
}

Status Status::of(Activity activity) {
  Status s;
  s.activity = std::move(activity);
  return s;
}

std::string Status::text() const {
  std::string out;
  if (skip_kind == 0) out = fmt::format("Skipped {} unavailable entries / ", skipped);
  if (skip_kind == 1) out = fmt::format("Skipped {} unavailable history entries / ", skipped);
  return out + status::text(activity);
}

std::optional<std::string_view> Status::reason() const {
  if (const auto* r = std::get_if<activity::Refused>(&activity)) return r->refusal.code_text();
  if (const auto* f = std::get_if<activity::Failed>(&activity)) return f->failure.code();
  return std::nullopt;
}

bool Status::is_idle() const { return !progress && std::holds_alternative<activity::Idle>(activity); }

}  // namespace vornet::app::status
