#pragma once
// What an opening names in the texts that announce it (status line, loading
// panel), and the label that announces it.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include <vornet-desk/kit/rows.hpp>

#include "vornet-app/status.hpp"
#include "vornet-l10n/context.hpp"

namespace vornet::ui::kit {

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

LoadingTarget loading_target(const app::status::Opening& opening, const std::string& project);

// The label shown while content opens; an entry is named by its row of `rows`.
std::string loading_text(const localization::Context& texts, const LoadingTarget& target,
                         std::span<const RowLabels> rows);

}  // namespace vornet::ui::kit
