/*
 * Joins the embedded catalog codes, display names and sources into one table, built on first use
 * and then shared by all callers.
 */
#include "vornet-l10n/resources.hpp"

#include <array>

#include "embedded_catalogs.hpp"

namespace vornet::localization::resources {
namespace {

// Matched by position with embedded::kCodes and the sources, so all three must keep the same order
// or a language gets another's name.
constexpr std::array<std::string_view, 19> kNames = {
    "English", "Deutsch", "日本語", "Français", "Español", "Português (Brasil)", "Italiano",
    "Magyar", "Русский", "Polski", "Čeština", "简体中文", "Nederlands", "Türkçe",
    "한국어", "繁體中文", "Svenska", "Suomi", "Ελληνικά"};

std::array<Catalog, 19> build() {
  std::array<Catalog, 19> table{};
  const auto sources = embedded::sources();
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = {embedded::kCodes[i], kNames[i], sources[i]};
  }
  return table;
}

}  // namespace

std::span<const Catalog> catalogs() {
  // Initialised once, even with concurrent first calls, so the returned span stays valid.
  static const std::array<Catalog, 19> table = build();
  return table;
}

bool has_catalog(std::string_view code) {
  for (const auto& c : catalogs()) {
    // A row can exist with an empty source, and such a language counts as having no catalog.
    if (c.code == code) return !c.source.empty();
  }
  return false;
}

}  // namespace vornet::localization::resources
