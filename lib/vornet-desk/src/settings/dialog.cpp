// The settings dialog: opening, the frame with status line, section tabs,
// scrolling page and footer, "Restore all defaults", and Apply, which stores
// only the fields the draft changed from the settings it was taken from.
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/settings/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tabs.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include "vornet-app/settings_rules.hpp"

namespace vornet::ui::settings {

namespace dialog_detail {

namespace cmd = app::application::command;
using app::settings::Settings;
using form_controls::ButtonTone;
using form_controls::button::Button;

// The table order is the order of the tabs. A section added here also needs a case in show(),
// whose default draws the general page.
const std::array<form_controls::TabEntry<Section>, 5> kTabs{{{Section::General, msg::Plain{"ui-general"}},
                                                             {Section::Drawings, msg::Plain{"ui-drawings"}},
                                                             {Section::Models, msg::Plain{"ui-models"}},
                                                             {Section::Storage, msg::Plain{"ui-storage"}},
                                                             {Section::Advanced, msg::Plain{"ui-advanced"}}}};

// The id comes from the label, so two buttons with the same label would share one id. The response
// is returned out of the scope for the caller to read.
gui::Response button(gui::Ui& ui, const MessageId& label, ButtonTone tone, float min_width, bool enabled,
                     std::optional<MessageId> tip = std::nullopt, Icon icon = Icon::None) {
  gui::Response r;
  ui.scope([&](gui::Ui& s) {
    s.set_enabled(enabled);
    Button b;
    b.label = message(s.ctx(), label);
    b.tone = tone;
    b.min_width = min_width;
    b.icon = icon;
    b.id = id_of(label);
    r = b.ui(s);
    if (tip) tooltip::kestrin_tooltip(r, message(s.ctx(), *tip));
  });
  // Callers act on clicked without testing enabled again, so a disabled button must never report a
  // click.
  if (!enabled) r.clicked = false;
  return r;
}

}  // namespace dialog_detail

// Starts from the draft and overwrites the listed fields with those of a default-constructed
// Settings. A field not listed keeps its draft value, so a new setting that should be restored has
// to be added here.
app::settings::Settings restore_defaults(const app::settings::Settings& draft) {
  app::settings::Settings d;
  app::settings::Settings out = draft;
  out.instancing = d.instancing;
  out.frustum_culling = d.frustum_culling;
  out.occlusion_culling = d.occlusion_culling;
  out.mipmaps = d.mipmaps;
  out.drawing_background = d.drawing_background;
  out.drawing_shadow = d.drawing_shadow;
  out.drawing_shadow_opacity = d.drawing_shadow_opacity;
  out.drawing_shadow_blur = d.drawing_shadow_blur;
  out.drawing_shadow_offset = d.drawing_shadow_offset;
  out.interface_scale = d.interface_scale;
  out.disk_cache_gib = d.disk_cache_gib;
  out.frame_limit = d.frame_limit;
  out.language = d.language;
  out.format_locale = d.format_locale;
  out.glass_reflections = d.glass_reflections;
  out.enhanced_shading = d.enhanced_shading;
  out.automatic_quality = d.automatic_quality;
  out.show_cache = d.show_cache;
  out.disk_cache_enabled = d.disk_cache_enabled;
  out.show_fps = d.show_fps;
  out.show_link_markers = d.show_link_markers;
  out.invert_mouse_y = d.invert_mouse_y;
  out.arrow_keys_walk = d.arrow_keys_walk;
  out.navigation_help_automatic = d.navigation_help_automatic;
  out.explore_coached = d.explore_coached;
  out.theme = d.theme;
  out.texture_resolution = d.texture_resolution;
  out.render_scale = d.render_scale;
  out.edge_smoothing = d.edge_smoothing;
  out.shadows = d.shadows;
  out.prefetch_rings = d.prefetch_rings;
  out.mouse_sensitivity = d.mouse_sensitivity;
  return out;
}

// Draft and baseline start equal. The pages edit the draft, while the baseline stays as it was, so
// the two can be compared to find what the user changed.
void SettingsParts::open(std::optional<Section> section) {
  view.draft = desk.app.state().settings;
  view.baseline = view.draft;
  view.restored = false;
  view.cache_confirmation.reset();
  // Without a given section the dialog reopens on the one last shown.
  if (section) view.section = *section;
  // Asks for the cache size at each opening.
  desk.services.cache_request = CacheRequest::Measure;
  desk.shell.dialog = ShellDialog::Settings;
  desk.shell.dialog_open = true;
  // The sheet service may be absent, so it is tested before each use.
  if (desk.services.sheets) desk.services.sheets->pause();
}

// Runs one frame of the dialog: draw it, then the cache question on top, then act on the answers.
// Apply leaves the dialog open, and Close doesn't commit the draft.
void SettingsParts::dialog() {
  if (desk.shell.dialog != ShellDialog::Settings) return;
  desk.shell.dialog_open = true;
  auto [result, dismissed] = dialog::Dialog::make(gui::Id::from("settings-dialog"))
                                 .title(message(desk.ctx, msg::Plain{"ui-settings"}))
                                 .width(736)
                                 .show_value(desk.ctx, [&](dialog::Sections& s) { return show(s); });
  (void)dismissed;
  auto [apply, close] = result;
  if (view.cache_confirmation) cache_confirmation_dialog();
  // The dialog is checked again, so that a different one set while drawing isn't closed by
  // mistake.
  if (close && desk.shell.dialog == ShellDialog::Settings) desk.shell.dialog = ShellDialog::None;
  if (apply) commit();
}

// Returns whether Apply and Close were clicked, in that order. While the cache question is open,
// the whole content is disabled.
std::pair<bool, bool> SettingsParts::show(dialog::Sections& sections) {
  using namespace dialog_detail;
  gui::Ui& ui = sections.ui();
  const bool confirming = view.cache_confirmation.has_value();
  std::pair<bool, bool> out{false, false};
  bool restore = false;
  ui.scope([&](gui::Ui& content) {
    content.set_enabled(!confirming);
    status_line(content);
    // The page of a newly chosen tab is drawn in the same frame; view.section takes the value only
    // after the footer.
    const Section next = section_tabs(content);
    gui::separator(content);
    content.style().scroll = style::solid_scroll_bars();
    dialog::Sections inner(content, sections.budget(), sections.top());
    // The section is part of the id, so each page keeps its own scroll position.
    inner.body(gui::Id::from("settings-content").with(std::uint64_t(next)), 520.0f, [&](gui::Ui& page) {
      page.add_space(12);
      // The draft before this frame's edits, which after_quality_edit needs to see what the page
      // has just changed.
      const Settings before = view.draft;
      switch (next) {
        case Section::Drawings: drawings_page(page); break;
        case Section::Models: models_page(page); break;
        case Section::Storage: storage_page(page); break;
        case Section::Advanced: advanced_page(page); break;
        default: general_page(page); break;
      }
      view.draft = app::settings::after_quality_edit(view.draft, before);
    });
    inner.footer(
        [&](gui::Ui& left) {
          restore = button(left, msg::Plain{"ui-restore-all-defaults"}, ButtonTone::Quiet, 0, !confirming,
                           std::nullopt, Icon::CircularArrow)
                        .clicked;
        },
        [&](gui::Ui& right) {
          // Compares with the baseline, not the live settings, so a setting changed elsewhere
          // doesn't by itself enable Apply.
          const Settings& against = view.baseline ? *view.baseline : desk.app.state().settings;
          // A restore keeps Apply enabled even when the draft already equals the baseline.
          const bool unchanged = view.draft == against && !view.restored;
          out.first = button(right, msg::SettingsApply{}, ButtonTone::Primary, 64, !unchanged && !confirming,
                             msg::SettingsApplyHelp{})
                          .clicked;
          out.second =
              button(right, msg::SettingsClose{}, ButtonTone::Secondary, 64, !confirming, msg::SettingsCloseHelp{})
                  .clicked;
        });
    view.section = next;
  });
  // Done after the page and footer are drawn, so one frame never mixes old and new values; the
  // defaults appear in the next.
  if (restore) {
    view.draft = restore_defaults(view.draft);
    view.restored = true;
  }
  return out;
}

// Shows at most one message. A failed save comes before the restore note, and without either the
// line takes no space.
void SettingsParts::status_line(gui::Ui& ui) {
  const Palette& p = Palette::of(ui);
  if (const auto& failure = desk.app.state().settings_failure) {
    gui::Response r = gui::label(
        ui, message(desk.ctx, msg::Plain{"ui-preferences-are-active-for-this-session-but-could-not-be-saved"}), p.warning);
    tooltip::kestrin_tooltip(r, failure::summary(desk.ctx, *failure));
    ui.add_space(8);
  } else if (view.restored) {
    gui::label(ui, message(desk.ctx, msg::Plain{"ui-defaults-restored-in-draft"}), p.muted_text);
    ui.add_space(8);
  }
}

Section SettingsParts::section_tabs(gui::Ui& ui) {
  Section next = form_controls::tabs(ui, view.section, dialog_detail::kTabs);
  ui.add_space(12);
  return next;
}

// Merges against the settings of this moment, not those at opening. If the draft changed only the
// theme and the language was changed elsewhere meanwhile, both changes are kept. Without a
// baseline the bounded draft is stored whole.
void SettingsParts::commit() {
  const app::settings::Settings& current = desk.app.state().settings;
  const app::settings::Settings merged = view.baseline ? app::settings::merge_changes(view.draft, *view.baseline, current)
                                        : view.draft.bounded();
  // Equal settings are not dispatched, so an Apply without effect causes no needless store.
  if (!(merged == current)) desk.dispatch(dialog_detail::cmd::SetSettings{merged});
  // Read from the state after the dispatch, so the sheets get the value that the application now
  // holds.
  if (desk.services.sheets) desk.services.sheets->set_prefetch_rings(desk.app.state().settings.prefetch_rings);
  // The draft and baseline restart from the stored settings, which disables Apply until the next
  // edit.
  view.draft = desk.app.state().settings;
  view.baseline = view.draft;
  view.restored = false;
}

// Closes the cache question and reports whether one was open. The focus target lives inside the
// confirmation, so it must be used before the reset.
bool SettingsParts::dismiss_cache_confirmation() {
  if (!view.cache_confirmation) return false;
  desk.ctx.request_focus(view.cache_confirmation->return_focus);
  view.cache_confirmation.reset();
  return true;
}

// Asks before the cache is cleared. The footer returns the pair cancel, clear, which is acted on
// after the dialog is drawn, so the confirmation isn't reset while its own drawing still reads it.
void SettingsParts::cache_confirmation_dialog() {
  using namespace dialog_detail;
  auto [answer, dismissed] =
      dialog::Dialog::make(gui::Id::from("clear-drawing-cache"))
          .title(message(desk.ctx, msg::Plain{"ui-clear-generated-drawing-cache"}))
          .width(440)
          .close_on_escape(true)
          .show_value(desk.ctx, [&](dialog::Sections& s) {
            gui::Ui& ui = s.ui();
            gui::label(ui, message(desk.ctx, msg::Plain{"ui-generated-drawing-tiles-will-be-removed-and-recreated-when-needed-yo"}));
            ui.add_space(8);
            gui::label(ui, message(desk.ctx, msg::Plain{"ui-this-runs-immediately-separately-from-apply"}),
                       Palette::of(ui).muted_text);
            return s.footer_value([](gui::Ui&) {},
                                  [&](gui::Ui& right) {
                                    std::pair<bool, bool> r;
                                    r.second = button(right, msg::Plain{"ui-clear-cache-alt"}, ButtonTone::Primary, 0, true).clicked;
                                    gui::Response cancel = button(right, msg::Plain{"ui-cancel"}, ButtonTone::Secondary, 72, true);
                                    r.first = cancel.clicked;
                                    // Cancel gets the focus once, as the question opens; clearing
                                    // the flag lets the user move the focus afterwards.
                                    if (view.cache_confirmation && view.cache_confirmation->focus_cancel) {
                                      cancel.request_focus();
                                      view.cache_confirmation->focus_cancel = false;
                                    }
                                    return r;
                                  });
          });
  auto [cancel, clear] = answer;
  // Cancel and dismissal win over a clear in the same frame, so in doubt the cache is kept.
  if (cancel || dismissed) {
    dismiss_cache_confirmation();
  } else if (clear) {
    dismiss_cache_confirmation();
    // Only places a request for the cache service, in the same slot that open() uses for
    // measuring. It doesn't wait for Apply and doesn't touch the draft.
    desk.services.cache_request = CacheRequest::Clear;
  }
}

}  // namespace vornet::ui::settings
