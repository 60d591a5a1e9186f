// The General page: interface language and regional format, theme and
// interface scale.
#include <vornet-desk/kit/controls.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/settings/parts.hpp>

#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <array>

#include "vornet-l10n/locale.hpp"

namespace vornet::ui::settings {

namespace general_detail {

using app::settings::LocalePreference;
using Option = std::pair<std::string_view, std::string_view>;

constexpr std::array<Option, 19> kLanguages{{{"en", "English"},          {"de", "Deutsch"},
                                             {"ja", "日本語"},            {"fr", "Français"},
                                             {"es", "Español"},          {"pt-BR", "Português (Brasil)"},
                                             {"it", "Italiano"},         {"hu", "Magyar"},
                                             {"ru", "Русский"},          {"pl", "Polski"},
                                             {"cs", "Čeština"},          {"zh-CN", "简体中文"},
                                             {"nl", "Nederlands"},       {"tr", "Türkçe"},
                                             {"ko", "한국어"},            {"zh-TW", "繁體中文"},
                                             {"sv", "Svenska"},          {"fi", "Suomi"},
                                             {"el", "Ελληνικά"}}};

constexpr std::array<Option, 23> kRegions{{{"en-US", "English (United States)"}, {"en-GB", "English (United Kingdom)"},
                                           {"de-AT", "Deutsch (Österreich)"},    {"de-DE", "Deutsch (Deutschland)"},
                                           {"de-CH", "Deutsch (Schweiz)"},       {"ja-JP", "日本語 (日本)"},
                                           {"fr-FR", "Français (France)"},       {"es-ES", "Español (España)"},
                                           {"pt-BR", "Português (Brasil)"},      {"pt-PT", "Português (Portugal)"},
                                           {"it-IT", "Italiano (Italia)"},       {"ru-RU", "Русский (Россия)"},
                                           {"hu-HU", "Magyar (Magyarország)"},   {"pl-PL", "Polski (Polska)"},
                                           {"cs-CZ", "Čeština (Česko)"},         {"zh-CN", "简体中文 (中国)"},
                                           {"nl-NL", "Nederlands (Nederland)"},  {"tr-TR", "Türkçe (Türkiye)"},
                                           {"ko-KR", "한국어 (대한민국)"},        {"zh-TW", "繁體中文 (台灣)"},
                                           {"sv-SE", "Svenska (Sverige)"},       {"fi-FI", "Suomi (Suomi)"},
                                           {"el-GR", "Ελληνικά (Ελλάδα)"}}};

template <std::size_t N>
std::vector<std::pair<LocalePreference, std::string>> options(gui::Context& ctx, const std::array<Option, N>& table) {
  std::vector<std::pair<LocalePreference, std::string>> out{{LocalePreference{}, message(ctx, msg::SystemDefault{})}};
  for (const auto& [code, label] : table)
    if (auto p = LocalePreference::parse(code)) out.emplace_back(*p, std::string(label));
  return out;
}

void locale_row(gui::Ui& ui, LocalePreference& value, const MessageId& label, std::string_view choice_id,
                std::vector<std::pair<LocalePreference, std::string>> items, std::string closed) {
  controls::row_with_id(ui, label, message(ui.ctx(), label), [&](gui::Ui& cell) {
    form_controls::choice::Choice<LocalePreference>(gui::Id::from(choice_id),
                                                    std::max(cell.available_width() - 40, 40.0f))
        .options(std::move(items))
        .text(std::move(closed))
        .edit(cell, value);
    preference_controls::reset(cell, value, LocalePreference{}, label);
  });
}

std::string language_text(gui::Context& ctx, const LocalePreference& language) {
  if (language.is_system()) return message(ctx, msg::SystemDefault{});
  const std::string& tag = *language.tag();
  if (localization::locale::is_available(tag)) {
    const std::string code = localization::locale::resolve_shipped(std::span<const std::string>(&tag, 1));
    for (const auto& [c, label] : kLanguages)
      if (c == code) return std::string(label);
  }
  return tag;
}

}  // namespace general_detail

void SettingsParts::general_page(gui::Ui& ui) {
  using namespace general_detail;
  gui::Context& ctx = desk.ctx;
  auto& d = view.draft;
  const Palette& p = Palette::of(ui);
  style::section_heading(ui, message(ctx, msg::LanguageRegionHeading{}));
  locale_row(ui, d.language, msg::UiLanguage{}, "language-choice", options(ctx, kLanguages), language_text(ctx, d.language));
  if (d.language.tag() && !localization::locale::is_available(*d.language.tag()))
    gui::label(ui, message(ctx, msg::LanguageUnavailable{*d.language.tag()}), p.warning);
  locale_row(ui, d.format_locale, msg::RegionalFormat{}, "region-choice", options(ctx, kRegions),
             d.format_locale.is_system() ? message(ctx, msg::SystemDefault{}) : d.format_locale.name());
  if (const auto& failure = desk.localization.region_failure()) {
    gui::Response r = gui::label(ui, message(ctx, msg::RegionUnavailable{}), p.warning);
    tooltip::kestrin_tooltip(r, *failure);
  }
  controls::field_note(ui, [&](gui::Ui& note) {
    std::string help = message(ctx, msg::RegionHelp{});
    const auto& regional = desk.localization.regional();
    if (regional)
      if (auto n = regional->numbers.decimal("1234.5", false)) help += "\n" + message(ctx, msg::NumberInputHelp{*n});
    std::string example = help;
    if (regional)
      if (auto date = regional->dates.format({2026, 11, 1}, regional->numbers))
        example = message(ctx, msg::RegionalExample{12345.67, *date});
    gui::Response r = gui::label(note, example, p.muted_text, note.style().font(gui::TextStyle::Small));
    tooltip::kestrin_tooltip(r, help);
  });
  kit::gap(ui, 16);
  style::group_heading(ui, msg::Plain{"ui-appearance"});
  kit::gap(ui, 8);
  using app::settings::Theme;
  controls::choice<Theme>(ui, d.theme, Theme::Light, msg::Plain{"ui-theme"},
                          {{Theme::Light, msg::Plain{"ui-light"}},
                           {Theme::Dark, msg::Plain{"ui-dark"}},
                           {Theme::System, msg::Plain{"ui-system"}}});
  if (d.theme == Theme::System) {
    static constexpr std::string_view kAppearance[] = {"ui-system-appearance-light", "ui-system-appearance-dark",
                                                       "ui-system-appearance-unavailable-system-uses-light"};
    const std::uint8_t a = std::min<std::uint8_t>(desk.shell.system_appearance, 2);
    gui::label(ui, message(ctx, msg::Plain{kAppearance[a]}), p.muted_text, ui.style().font(gui::TextStyle::Small));
  }
  controls::choice_literal(ui, d.interface_scale, 100, msg::Plain{"ui-interface-scale"},
                           {{100, "100 %"}, {125, "125 %"}, {150, "150 %"}, {175, "175 %"}, {200, "200 %"}});
}

}  // namespace vornet::ui::settings
