#pragma once
// How texts name one content row: the browser's title for it, and the label
// used where a text names a single row.
#include <gui/context.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vornet-app/application.hpp"
#include "vornet-app/reader.hpp"
#include "vornet-l10n/interface.hpp"

namespace vornet::ui::kit {

struct PagePosition {
  std::uint64_t page = 0;
  std::uint64_t count = 0;
};

// What the texts read of one content row.
struct RowLabels {
  std::optional<std::string> label;
  std::optional<std::string> number;
  std::optional<std::string> qualifier;
  std::optional<std::string> title;
  std::optional<PagePosition> page;

  // The row's display label: its label or the fallback, with the number in
  // front unless the label already begins with it, and the qualifier after.
  [[nodiscard]] std::string display_label(std::string_view fallback) const;
};

// The application's row: its label (the file title), number and page.
RowLabels labels_of(const app::reader::Row& row);
// What the texts read of a content row: its label and number, and as title
// the published name (browser metadata), else its file title, else its name.
RowLabels labels_of(const app::application::Application& app, std::uint64_t row);

using RowResolver = std::function<std::string(const localization::msg::MessageId&)>;

std::string row_label(const RowLabels& row, const RowResolver& resolve);
std::string row_title(const RowLabels& row, const RowResolver& resolve);
// The same through the catalogs installed in the toolkit context.
std::string row_label(gui::Context& ctx, const RowLabels& row);
std::string row_title(gui::Context& ctx, const RowLabels& row);

// The label of one row where a text names it (the toolbar's title, the
// export dialog, link targets): the row's own label, or where it has none
// (a BIMx sheet, a PDF page) the title the browser shows for it.
std::string row_label(gui::Context& ctx, const app::application::Application& app, std::uint64_t row);

}  // namespace vornet::ui::kit
