#pragma once
// The settings dialog as the desk calls it: the view with its draft, the
// opener and the dialog itself.
#include <vornet-desk/frame.hpp>
#include <vornet-desk/kit/dialog.hpp>

#include "vornet-app/settings_rules.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vornet::ui::settings {

enum class Section : std::uint8_t { General = 0, Drawings = 1, Models = 2, Storage = 3, Advanced = 4 };

// The pending clear-cache confirmation: where focus returns when it ends, and
// whether Cancel still has to take the focus.
struct CacheConfirmation {
  gui::Id return_focus;
  bool focus_cancel = true;
};

struct SettingsView {
  app::settings::Settings draft;
  // The stored settings the draft was taken from. It stays after "Restore all
  // defaults", so that Apply writes only the fields the draft changed and
  // keeps what another viewer stored meanwhile.
  std::optional<app::settings::Settings> baseline;
  bool restored = false;  // "Restore all defaults" was pressed since the last Apply or opening
  Section section = Section::General;
  std::optional<CacheConfirmation> cache_confirmation;
  std::optional<std::string> status;
};

// The settings every page shows, at their defaults, written into `draft`;
// the fields set elsewhere (view panels) keep the draft's values.
app::settings::Settings restore_defaults(const app::settings::Settings& draft);
// The "g.hh" text of a cache size (hundredths cut, not rounded) in the
// regional number format.
std::string cache_used(std::uint64_t bytes, const Numbers* numbers);
// The six graphics values of a fixed preset written into `settings` (the
// automatic preset takes its adapter preset's values with an automatic render
// scale); Custom changes nothing.
app::settings::Settings with_preset(app::settings::Settings settings, app::settings::QualityPreset preset,
                                    app::settings::QualityPreset adapter);
// The preset the renderer's adapter gets.
app::settings::QualityPreset adapter_preset(const Services& services);

// The nearest stored mouse sensitivity (1 to 50, tenths) for a shown factor;
// the smaller on a tie; none for a value that is not finite.
std::optional<std::uint8_t> sensitivity_from(float shown);

struct SettingsParts {
  SettingsView& view;
  DeskFrame& desk;

  // Copies the current settings into the draft and baseline, asks for a cache
  // measurement and puts the dialog into the slot.
  void open(std::optional<Section> section = std::nullopt);
  void dialog();
  bool dismiss_cache_confirmation();

  // The dialog's parts.
  std::pair<bool, bool> show(dialog::Sections& sections);
  void status_line(gui::Ui& ui);
  Section section_tabs(gui::Ui& ui);
  void commit();
  void cache_confirmation_dialog();
  // The pages.
  void general_page(gui::Ui& ui);
  void drawings_page(gui::Ui& ui);
  void models_page(gui::Ui& ui);
  void storage_page(gui::Ui& ui);
  void advanced_page(gui::Ui& ui);
};

}  // namespace vornet::ui::settings
