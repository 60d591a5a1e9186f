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

// The built-in catalogs other than English, each parsed the first time a
// language asks for it (from any thread) and shared from then on: a start
// pays only for the languages it shows.
class ParsedCatalogs {
 public:
  ParsedCatalogs();
  // The parsed resource of `code`; none when the code is not in the table;
  // "Invalid bundled {code} catalog: ..." when its source does not parse.
  [[nodiscard]] std::expected<SharedResource, std::string> resource(std::string_view code) const;
  // How many catalogs have been parsed so far.
  [[nodiscard]] std::size_t parsed() const;

 private:
  struct Entry {
    std::string_view code;
    std::string_view source;
    std::optional<std::expected<SharedResource, std::string>> parsed;
  };
  mutable std::mutex mutex_;
  mutable std::vector<Entry> entries_;
};

class Catalogs {
 public:
  // Parses the English catalog; English only. The other catalogs are parsed
  // when `changed` first asks for their language.
  static std::expected<std::shared_ptr<const Catalogs>, std::string> create(std::shared_ptr<const Regional> regional);
  // New catalogs for a language code, reusing the parsed resources. A code
  // that is not in the table (compared exactly) gives English only.
  [[nodiscard]] std::expected<std::shared_ptr<const Catalogs>, std::string> changed(
      std::shared_ptr<const Regional> regional, std::string_view code) const;

  // The finished text; never fails.
  [[nodiscard]] std::string text(const msg::MessageId& id) const;
  [[nodiscard]] std::string format(std::string_view id, std::span<const fluent::Argument> arguments) const;

  [[nodiscard]] bool has_selected() const { return selected_.has_value(); }
  [[nodiscard]] const ParsedCatalogs& resources() const { return *resources_; }
  [[nodiscard]] const std::shared_ptr<const Regional>& regional() const { return regional_; }

  Catalogs(fluent::Bundle english, std::shared_ptr<const Regional> regional, SharedResource english_resource,
           std::shared_ptr<const ParsedCatalogs> resources);

 private:
  std::optional<std::string> try_bundle(const fluent::Bundle& bundle, std::string_view id,
                                        std::span<const fluent::Argument> arguments) const;
  void report(std::string_view id) const;

  fluent::Bundle english_;
  std::optional<fluent::Bundle> selected_;
  std::shared_ptr<const Regional> regional_;
  SharedResource english_resource_;
  std::shared_ptr<const ParsedCatalogs> resources_;
  mutable std::mutex reported_lock_;
  mutable std::unordered_set<std::string> reported_;
};

}  // namespace vornet::localization::messages
