#pragma once
// The settings dialog as the desk calls it: the view with its draft, the
// opener and the dialog itself.
#include <vornet-desk/frame.hpp>

#include <cstdint>
#include <optional>

namespace vornet::ui::settings {

enum class Section : std::uint8_t { General = 0, Drawings = 1, Models = 2, Storage = 3, Advanced = 4 };

struct SettingsView {
  app::settings::Settings draft;
  std::optional<app::settings::Settings> baseline;  // absent after "Restore all defaults"
  Section section = Section::General;
  bool cache_confirmation = false;  // the clear-cache confirmation is pending
  std::optional<std::string> status;
};

struct SettingsParts {
  SettingsView& view;
  DeskFrame& desk;

  // Copies the current settings into the draft and baseline, asks for a cache
  // measurement and puts the dialog into the slot.
  void open(std::optional<Section> section = std::nullopt);
  void dialog();
  bool dismiss_cache_confirmation();
};

}  // namespace vornet::ui::settings
