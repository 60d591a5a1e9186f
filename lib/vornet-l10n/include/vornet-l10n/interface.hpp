#pragma once
// The localisation as the interface sees it: the catalogs published into the
// toolkit's shared data, where any widget finds them from its own handle, and
// the small text builders of content-list rows.
#include <gui/context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vornet-app/failure.hpp"
#include "vornet-app/reader.hpp"
#include "vornet-l10n/catalogs.hpp"
#include "vornet-l10n/message_id.hpp"
#include "vornet-l10n/regional.hpp"

namespace vornet::localization {

// Where the catalogs live in the toolkit's shared data.
inline constexpr std::string_view kInstalledKey = "localization";

namespace labels {

struct PagePosition {
  std::uint64_t page = 0;
  std::uint64_t count = 0;
};

// What the texts read of one content-list row.
struct Row {
  std::optional<std::string> label;
  std::optional<std::string> number;
  std::optional<std::string> qualifier;
  std::optional<std::string> title;
  std::optional<PagePosition> page;

  // The application's row carries its label (the file title) and number.
  static Row of(const app::reader::Row& row);
  // The row's display label: its label or the fallback, with the number in
  // front unless the label already begins with it, and the qualifier after.
  [[nodiscard]] std::string display_label(std::string_view fallback) const;
};

using Resolver = std::function<std::string(const msg::MessageId&)>;

std::string row_label(const Row& row, const Resolver& resolve);
std::string row_title(const Row& row, const Resolver& resolve);

}  // namespace labels

// What is being opened, as the loading label names it.
namespace loading {
struct Named {
  std::string name;
};
struct Entry {
  std::uint64_t index = 0;
};
struct Model {};
struct Sheet {};
struct Drawing {};
}  // namespace loading
using LoadingTarget = std::variant<loading::Named, loading::Entry, loading::Model, loading::Sheet, loading::Drawing>;

namespace widgets {

// The catalogs installed in the toolkit context, or none.
std::shared_ptr<const messages::Catalogs> installed(gui::Context& ctx);
// The regional formats of the installed catalogs, or none.
std::shared_ptr<const Regional> regional(gui::Context& ctx);
// The text of a message through the installed catalogs; without catalogs the
// sentence asking for a restart. Never fails.
std::string message(gui::Context& ctx, const msg::MessageId& id);
std::string row_label(gui::Context& ctx, const labels::Row& row);
std::string row_title(gui::Context& ctx, const labels::Row& row);
std::string failure(gui::Context& ctx, const app::Failure& failure);

}  // namespace widgets

}  // namespace vornet::localization
