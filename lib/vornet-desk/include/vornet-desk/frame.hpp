#pragma once
// What every panel receives for one frame: the application, the services
// record, the localisation, the shell record and the workspace layout. Built
// by the desk for each call; nothing in it outlives the call.
#include <vornet-desk/services.hpp>
#include <vornet-widgets/l10n.hpp>
#include <vornet-desk/shell/workspace.hpp>

#include <gui/ui.hpp>

#include "vornet-app/application.hpp"
#include "vornet-l10n/context.hpp"

namespace vornet::ui {

using app::application::Application;

struct DeskFrame {
  gui::Context& ctx;
  Application& app;
  Services& services;
  const localization::Context& localization;
  ShellState& shell;
  WorkspaceLayout& layout;
  gui::Rect content_area;
  bool windowless() const { return !services.window.has_value(); }
  void dispatch(app::application::Command command) { app.dispatch(std::move(command)); }
};

}  // namespace vornet::ui
