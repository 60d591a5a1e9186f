#include "vornet-l10n/context.hpp"

namespace vornet::localization {

std::expected<Context, std::string> Context::create(const app::settings::Settings& settings,
                                                    locale::NativeLocales native, RegionalBuilder build) {
  Context context;
  context.build_ = build ? std::move(build) : RegionalBuilder([](std::string_view id) { return Regional::create(id); });
  const std::string identifier = locale::region(settings.format_locale, native);
  auto regional = context.build_(identifier);
  if (!regional) {
    context.region_failure_ = regional.error();
    regional = context.build_("en-US");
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
    auto regional = build_(identifier);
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

void Context::install(gui::Context& ctx) const {
  ctx.memory().insert(gui::Id::from(kInstalledKey), catalogs_);
}

std::string Context::row_label(const labels::Row& row) const {
  return labels::row_label(row, [this](const msg::MessageId& id) { return catalogs_->text(id); });
}

std::string Context::loading(const LoadingTarget& target, std::span<const labels::Row> rows) const {
  struct Visit {
    const Context& self;
    std::span<const labels::Row> rows;
    std::string operator()(const loading::Named& named) const {
      return self.text(msg::Text{"ui-loading", named.name});
    }
    std::string operator()(const loading::Entry& entry) const {
      if (entry.index >= rows.size()) return self.text(msg::Plain{"ui-loading-content"});
      return self.text(msg::Text{"ui-loading", self.row_label(rows[entry.index])});
    }
    std::string operator()(const loading::Model&) const { return self.text(msg::Plain{"ui-loading-model"}); }
    std::string operator()(const loading::Sheet&) const { return self.text(msg::Plain{"ui-loading-sheet"}); }
    std::string operator()(const loading::Drawing&) const { return self.text(msg::Plain{"ui-loading-drawing"}); }
  };
  return std::visit(Visit{*this, rows}, target);
}

std::string failures::explain(const messages::Catalogs& catalogs, const app::Failure& failure) {
  std::string reason = catalogs.text(msg::FailureReason{failure.kind(), failure.detail()});
  if (!failure.subject()) return reason;
  return catalogs.text(msg::FailureSubject{*failure.subject(), std::move(reason)});
}

}  // namespace vornet::localization
