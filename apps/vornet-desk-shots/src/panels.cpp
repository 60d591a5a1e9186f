// Scenes of the home screen with recent files, the clear-history question,
// the agents pop-down and the still dialog over a still that stands still.
#include "scenes.hpp"

namespace desk_shots {

namespace panels_detail {

using vornet::ui::AgentActivity;
using vornet::ui::HomePreview;

State blank() { return State{}; }

State recents() {
  State s;
  s.recents = vornet::app::history::History(
      {"/home/ana/Projects/Harbour House.bimx", "/home/ana/Projects/Pavilion.skp", "/home/ana/Drawings/Site plan.pdf",
       "/media/usb/Old Mill.bimx"});
  return s;
}

void facts(Desk&, vornet::ui::Services& s) {
  HomePreview a;
  a.path = "/home/ana/Projects/Harbour House.bimx";
  a.title = "Harbour House";
  a.project = "HH-2026";
  a.author = "Ana Ruiz";
  a.preview = HomePreview::Preview::Ready;
  HomePreview gone;
  gone.path = "/media/usb/Old Mill.bimx";
  gone.problem = HomePreview::Problem::Missing;
  s.home_previews = {a, gone};
}

// A still that has traced a quarter of its samples and stays there.
struct StillStandIn final : vornet::ui::StillControl {
  vornet::ui::StillSnapshot state;
  std::uint8_t availability() const override { return 0; }
  bool busy() const override { return state.job; }
  vornet::ui::StillSnapshot snapshot() const override { return state; }
  std::optional<std::string> invalid(const vornet::ui::StillOptions&) const override { return std::nullopt; }
  bool denoiser_available() const override { return false; }
  std::expected<void, std::string> start(const vornet::ui::StillOptions&) override { return {}; }
  std::expected<void, std::string> set_adjustment(const vornet::ui::StillGrade&) override { return {}; }
  void close() override {}
};

StillStandIn& idle_still() {
  static StillStandIn still;
  return still;
}

// A still of 512 samples with `progress` of them traced.
StillStandIn started_still(std::uint32_t progress) {
  StillStandIn s;
  s.state.job = true;
  s.state.samples = 512;
  s.state.progress = progress;
  return s;
}

StillStandIn& tracing_still() {
  static StillStandIn still = started_still(128);
  return still;
}

// Started, no sample traced yet: the dialog says it is preparing.
StillStandIn& preparing_still() {
  static StillStandIn still = started_still(0);
  return still;
}

// Finished: the picture is graded, the switch of a denoised still on.
StillStandIn& ready_still() {
  static StillStandIn still = [] {
    StillStandIn s = started_still(512);
    s.state.finished = true;
    s.state.denoise = true;
    return s;
  }();
  return still;
}

// Finished, but the denoiser failed: the raw picture and the reason.
StillStandIn& undenoised_still() {
  static StillStandIn still = [] {
    StillStandIn s = ready_still();
    s.state.denoise_failure = "Open Image Denoise exited with exit status: 1: oidnDenoise: out of memory";
    return s;
  }();
  return still;
}

void still_dialog(Desk& desk, vornet::ui::Services& s, bool options, StillStandIn& still) {
  s.still = &still;
  auto& ui = desk.widgets().still;
  ui.options_open = options;
  ui.return_focus = gui::Id::from("model-tool").with("ui-still-render");
}

}  // namespace panels_detail

std::vector<Scene> panel_scenes() {
  using namespace panels_detail;
  return {
      {"home-recents", recents, facts},
      {"home-clear-history", recents,
       [](Desk& desk, vornet::ui::Services& s) {
         facts(desk, s);
         desk.widgets().home.clear_history_pending = true;
       }},
      {"home-banner", [] {
         State s = recents();
         s.history_failure = vornet::app::Failure(vornet::app::FailureCode::Internal);
         s.history_stage = 0;
         return s;
       },
       facts},
      {"agents-off", blank,
       [](Desk& desk, vornet::ui::Services& s) {
         s.agents.feature_shown = true;
         desk.widgets().agents.open = true;
       }},
      {"agents-connected", blank,
       [](Desk& desk, vornet::ui::Services& s) {
         auto& a = s.agents;
         a.feature_shown = true;
         a.access_enabled = true;
         a.agent_name = "Claude";
         a.cli_path = "/usr/local/bin/kestrin-cli";
         a.now = 600;
         a.recent = {AgentActivity{AgentActivity::Kind::Open, "Harbour House.bimx", 0, 590},
                     AgentActivity{AgentActivity::Kind::Find, "", 12, 400}};
         desk.widgets().agents.open = true;
       }},
      {"still-options", blank, [](Desk& desk, vornet::ui::Services& s) { still_dialog(desk, s, true, idle_still()); }},
      {"still-tracing", blank, [](Desk& desk, vornet::ui::Services& s) { still_dialog(desk, s, false, tracing_still()); }},
      {"still-ready", blank,
       [](Desk& desk, vornet::ui::Services& s) {
         still_dialog(desk, s, false, ready_still());
         auto& ui = desk.widgets().still;
         ui.denoise_available = true;
         ui.requested.denoised = ui.applied.denoised = true;
       }},
      {"still-denoise-failed", blank,
       [](Desk& desk, vornet::ui::Services& s) {
         // Started with the denoiser; the dialog turns the switch off itself.
         still_dialog(desk, s, false, undenoised_still());
         auto& ui = desk.widgets().still;
         if (!ui.denoise_failure) {
           ui.denoise_available = true;
           ui.requested.denoised = ui.applied.denoised = true;
         }
       }},
      {"still-preparing", blank,
       [](Desk& desk, vornet::ui::Services& s) { still_dialog(desk, s, false, preparing_still()); },
       {"spinner", "still running"}},
  };
}

}  // namespace desk_shots
