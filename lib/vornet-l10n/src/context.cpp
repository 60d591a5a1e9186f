#include "vornet-l10n/context.hpp"

namespace vornet::localization {

std::expected<Context, std::string> Context::create(const app::settings::Settings& settings,
                                                    locale::NativeLocales native) {
  Context context;
  const std::string identifier = locale::region(settings.format_locale, native);
  auto regional = Regional::create(identifier);
  if (!regional) {
    context.region_failure_ = regional.error();
    regional = Regional::create("en-US");
    if (!regional) return std::unexpected(regional.error());
  }
  context.regional_ = std::make_shared<const Regional>(std::move(*regional));
  context.interface_language_ = locale::resolve_shipped(locale::requested(settings.language, native));
  auto base = messages::Catalogs::create(context.regional_);
  if (!base) return std::unexpected(base.error());
  auto catalogs = (*base)->changed(context.regional_, context.interface_language_);
  if (!catalogs) return std::unexpected(catalogs.error());
  context.catalogs_ = std::move(*catalogs);
  context.native_ = std::move(native);
  context.language_preference_ = settings.language;
  context.format_preference_ = settings.format_locale;
  return context;
}

void Context::refresh(const app::settings::Settings& settings) {
  if (settings.language == language_preference_ && settings.format_locale == format_preference_) return;
  const std::string identifier = locale::region(settings.format_locale, native_);
  if (identifier != regional_->locale) {
    auto regional = Regional::create(identifier);
    if (!regional) {
      region_failure_ = regional.error();
    } else {
      auto shared = std::make_shared<const Regional>(std::move(*regional));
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
  interface_language_ = locale::resolve_shipped(locale::requested(settings.language, native_));
  if (auto catalogs = catalogs_->changed(regional_, interface_language_)) catalogs_ = std::move(*catalogs);
  language_preference_ = settings.language;
  format_preference_ = settings.format_locale;
}

std::string Context::failure(const app::Failure& failure) const { return failures::explain(*catalogs_, failure); }

std::string failures::explain(const messages::Catalogs& catalogs, const app::Failure& failure) {
  std::string reason = catalogs.text(msg::FailureReason{failure.kind(), failure.detail()});
  if (!failure.subject()) return reason;
  return catalogs.text(msg::FailureSubject{*failure.subject(), std::move(reason)});
}

}  // namespace vornet::localization
