#pragma once
// The one object through which the interface gets its texts: the negotiated
// interface language, the regional formats and the catalogs, kept in step
// with the two locale settings.
#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vornet-app/failure.hpp"
#include "vornet-app/settings.hpp"
#include "vornet-l10n/catalogs.hpp"
#include "vornet-l10n/interface.hpp"
#include "vornet-l10n/locale.hpp"
#include "vornet-l10n/regional.hpp"

namespace vornet::localization {

// Builds the regional formats of an identifier; `Regional::create` unless a
// caller supplies another builder.
using RegionalBuilder = std::function<std::expected<Regional, std::string>(std::string_view identifier)>;

class Context {
 public:
  static std::expected<Context, std::string> create(const app::settings::Settings& settings,
                                                    locale::NativeLocales native, RegionalBuilder build = {});
  // Follows changed locale settings; never fails and always leaves usable catalogs.
  void refresh(const app::settings::Settings& settings);
  // Publishes the catalogs into the toolkit's shared data, replacing earlier ones.
  void install(gui::Context& ctx) const;

  [[nodiscard]] std::string text(const msg::MessageId& id) const { return catalogs_->text(id); }
  [[nodiscard]] std::string failure(const app::Failure& failure) const;
  [[nodiscard]] std::string row_label(const labels::Row& row) const;
  // The label shown while content opens.
  [[nodiscard]] std::string loading(const LoadingTarget& target, std::span<const labels::Row> rows) const;

  [[nodiscard]] const std::string& interface_language() const { return interface_language_; }
  [[nodiscard]] const std::optional<std::string>& region_failure() const { return region_failure_; }
  [[nodiscard]] const std::shared_ptr<const Regional>& regional() const { return regional_; }
  [[nodiscard]] const std::shared_ptr<const messages::Catalogs>& catalogs() const { return catalogs_; }

 private:
  locale::NativeLocales native_;
  std::string interface_language_;
  std::optional<std::string> region_failure_;
  std::shared_ptr<const Regional> regional_;
  std::shared_ptr<const messages::Catalogs> catalogs_;
  app::settings::LocalePreference language_preference_;
  app::settings::LocalePreference format_preference_;
  RegionalBuilder build_;
};

namespace failures {
// The localised explanation of a failure: its reason, preceded by its subject
// when it has one. The technical cause is not part of it.
std::string explain(const messages::Catalogs& catalogs, const app::Failure& failure);
}  // namespace failures

}  // namespace vornet::localization
