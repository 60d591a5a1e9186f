#pragma once
// The parsed catalogs with two ready bundles (English and the chosen
// language), turning a MessageId into its finished text.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vornet-l10n/fluent.hpp"
#include "vornet-l10n/message_id.hpp"
#include "vornet-l10n/regional.hpp"

namespace vornet::localization::messages {

// Returned when no bundle can give a message.
inline constexpr std::string_view kUnavailable = "This message is unavailable. Please restart Kestrin.";
// Written once per identifier to standard error, followed by the identifier.
inline constexpr std::string_view kReportPrefix = "Localization: missing or invalid message ";

using SharedResource = std::shared_ptr<const fluent::Resource>;

// One bundle for a catalog code: plural rules of that language, the resource,
// isolation marks on, and the DECIMAL function formatting with `regional`.
std::expected<fluent::Bundle, std::string> bundle_for(std::string_view code, SharedResource resource,
                                                      std::shared_ptr<const Regional> regional);

class Catalogs {
 public:
  // Parses all built-in catalogs; English only.
  static std::expected<std::shared_ptr<const Catalogs>, std::string> create(std::shared_ptr<const Regional> regional);
  // New catalogs for a language code, reusing the parsed resources. A code
  // that is not in the table (compared exactly) gives English only.
  [[nodiscard]] std::expected<std::shared_ptr<const Catalogs>, std::string> changed(
      std::shared_ptr<const Regional> regional, std::string_view code) const;

  // The finished text; never fails.
  [[nodiscard]] std::string text(const msg::MessageId& id) const;
  [[nodiscard]] std::string format(std::string_view id, std::span<const fluent::Argument> arguments) const;

  [[nodiscard]] bool has_selected() const { return selected_.has_value(); }
  [[nodiscard]] const std::shared_ptr<const Regional>& regional() const { return regional_; }

  Catalogs(fluent::Bundle english, std::shared_ptr<const Regional> regional, SharedResource english_resource,
           std::shared_ptr<const std::vector<std::pair<std::string, SharedResource>>> resources);

 private:
  std::optional<std::string> try_bundle(const fluent::Bundle& bundle, std::string_view id,
                                        std::span<const fluent::Argument> arguments) const;
  void report(std::string_view id) const;

  fluent::Bundle english_;
  std::optional<fluent::Bundle> selected_;
  std::shared_ptr<const Regional> regional_;
  SharedResource english_resource_;
  std::shared_ptr<const std::vector<std::pair<std::string, SharedResource>>> resources_;
  mutable std::mutex reported_lock_;
  mutable std::unordered_set<std::string> reported_;
};

}  // namespace vornet::localization::messages
