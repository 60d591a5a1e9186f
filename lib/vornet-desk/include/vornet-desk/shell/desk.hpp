#pragma once
// The root of the viewer's interface. The host builds it once and calls `ui`
// once per frame with the services record; everything the user sees is laid
// out from here, and every change the interface asks of the application is
// one command dispatched at the moment the user acts.
#include <vornet-desk/agents/parts.hpp>
#include <vornet-desk/browser/parts.hpp>
#include <vornet-desk/home/parts.hpp>
#include <vornet-desk/information/information.hpp>
#include <vornet-desk/kit/logo.hpp>
#include <vornet-desk/model/parts.hpp>
#include <vornet-desk/settings/parts.hpp>
#include <vornet-desk/sheet/parts.hpp>
#include <vornet-desk/sheet_export/parts.hpp>
#include <vornet-desk/shell/menu.hpp>
#include <vornet-desk/still/parts.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vornet::ui {

// The interface-side state kept across frames.
struct Widgets {
  localization::Context localization;
  model::ModelView model;
  measure::MeasureView measure;
  sheet_links::LinkView links;
  settings::SettingsView settings;
  home::HomeState home;
  browser::BrowserView browser;
  sheet_export::ExportView sheet_export;
  still::StillUi still;
  agents::Agents agents;
  information::InformationView information;
  std::optional<logo::Logos> logos;  // set by the desk's construction
  menu::MenuNavigation menu;
  ShellState shell;
  WorkspaceLayout layout;
  std::function<void(const app::application::Command&)> observer;
};

class Desk {
 public:
  // Builds the desk once: styles, localisation from the application's locale
  // settings over the system's `locales`, the logos, the empty interface
  // state. A failure returns its text; nothing is kept.
  static std::expected<Desk, std::string> with_locales(gui::Context& ctx, std::uint32_t max_texture_side,
                                                       Application application,
                                                       localization::locale::NativeLocales locales);
  // The same with a localisation built beforehand (for example on another
  // thread while the window came up); it first follows the application's
  // locale settings, so one built from other settings is brought in line.
  static std::expected<Desk, std::string> with_localization(gui::Context& ctx, std::uint32_t max_texture_side,
                                                            Application application,
                                                            localization::Context localization);
  // Draws one frame over the whole screen.
  void ui(gui::Context& ctx, Services& services);
  // The canvas the first sheet is shown in, in a window of `width` by `height`
  // points as the desk lays it out at the start: below its toolbar, above its
  // status bar, beside the content browser at its default width. None when the
  // window is too small to hold one. A file opened at launch is read ahead for it.
  static std::optional<app::reader::FirstView> first_view(std::uint32_t width, std::uint32_t height);

  Application& application() { return *app_; }
  const Application& application() const { return *app_; }
  Widgets& widgets() { return *widgets_; }
  const ShellState& shell() const { return widgets_->shell; }
  gui::Rect content_area() const { return content_area_; }
  std::pair<std::uint32_t, std::uint32_t> viewport_pixels() const { return viewport_pixels_; }

 private:
  Desk(std::unique_ptr<Widgets> widgets, std::unique_ptr<Application> app, std::uint32_t max_texture_side);
  struct Frame;
  std::unique_ptr<Widgets> widgets_;
  std::unique_ptr<Application> app_;
  std::uint32_t max_texture_side_ = 8192;
  gui::Rect content_area_;
  std::pair<std::uint32_t, std::uint32_t> viewport_pixels_{1, 1};
};

}  // namespace vornet::ui
