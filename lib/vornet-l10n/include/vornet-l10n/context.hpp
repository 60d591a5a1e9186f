#pragma once
// The one object through which the interface gets its texts: the negotiated
// interface language, the regional formats and the catalogs, kept in step
// with the user's two locale choices.
#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  static std::expected<Context, std::string> create(const locale::Preferences& preferences,
                                                    locale::NativeLocales native, RegionalBuilder build = {});
  // Follows changed locale choices; never fails and always leaves usable catalogs.
  void refresh(const locale::Preferences& preferences);
  // Publishes the catalogs into the toolkit's shared data, replacing earlier ones.
  void install(gui::Context& ctx) const;

  [[nodiscard]] std::string text(const msg::MessageId& id) const { return catalogs_->text(id); }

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
  locale::Preferences preferences_;
  RegionalBuilder build_;
};

}  // namespace vornet::localization
