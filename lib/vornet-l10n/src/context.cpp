/*
 * Keeps the regional formats, the interface language and the message catalogs in step with the
 * user's preferences. create builds all of them from the preferences and the native locales, and
 * refresh rebuilds what a preference change affects. install then hands the current catalogs to a
 * gui context.
 */
#include "vornet-l10n/context.hpp"

namespace vornet::localization {

std::expected<Context, std::string> Context::create(const locale::Preferences& preferences,
                                                    locale::NativeLocales native, RegionalBuilder build) {
  Context context;
  context.build_ = build ? std::move(build) : RegionalBuilder([](std::string_view id) { return Regional::create(id); });
  const std::string identifier = locale::region(preferences.format, native);
  auto regional = context.build_(identifier);
  // An unusable region is not fatal: its error is kept in region_failure_ and "en-US" takes over.
  // Only a failure of that fallback ends creation.
  if (!regional) {
    context.region_failure_ = regional.error();
    regional = context.build_("en-US");
    if (!regional) return std::unexpected(regional.error());
  }
  context.regional_ = std::make_shared<const Regional>(std::move(*regional));
  context.interface_language_ = locale::resolve_shipped(locale::requested(preferences.language, native));
  auto base = messages::Catalogs::create(context.regional_);
  if (!base) return std::unexpected(base.error());
  auto catalogs = (*base)->changed(context.regional_, context.interface_language_);
  if (!catalogs) return std::unexpected(catalogs.error());
  context.catalogs_ = std::move(*catalogs);
  context.native_ = std::move(native);
  context.preferences_ = preferences;
  return context;
}

void Context::refresh(const locale::Preferences& preferences) {
  // Equal preferences return at once, so a region that failed is not tried again until some
  // preference changes.
  if (preferences == preferences_) return;
  const std::string identifier = locale::region(preferences.format, native_);
  if (identifier != regional_->locale) {
    auto regional = build_(identifier);
    if (!regional) {
      region_failure_ = regional.error();
    } else {
      auto shared = std::make_shared<const Regional>(std::move(*regional));
      // The new region is first tried with the old language, and regional_ and catalogs_ are
      // replaced together only if that works. On failure the previous region stays in use.
      auto catalogs = catalogs_->changed(shared, interface_language_);
      if (catalogs) {
        catalogs_ = std::move(*catalogs);
        regional_ = std::move(shared);
        region_failure_.reset();
      } else {
        region_failure_ = catalogs.error();
      }
    }
  } else {
    region_failure_.reset();
  }
  interface_language_ = locale::resolve_shipped(locale::requested(preferences.language, native_));
  // Runs even when the region is unchanged, since the language may be what changed.
  if (auto catalogs = catalogs_->changed(regional_, interface_language_)) catalogs_ = std::move(*catalogs);
  preferences_ = preferences;
}

void Context::install(gui::Context& ctx) const {
  ctx.memory().insert(gui::Id::from(kInstalledKey), catalogs_);
}

}  // namespace vornet::localization
