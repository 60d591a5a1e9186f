#pragma once
// The Fluent sources placed into the program's read-only data at build time
// (see embedded_catalogs.cpp.in).
#include <array>
#include <string_view>

namespace vornet::localization::resources::embedded {

inline constexpr std::array<std::string_view, 19> kCodes = {
    "en", "de", "ja", "fr", "es", "pt-BR", "it", "hu", "ru", "pl",
    "cs", "zh-CN", "nl", "tr", "ko", "zh-TW", "sv", "fi", "el"};

// In table order; an entry is empty when its file was absent at build time.
std::array<std::string_view, 19> sources();

}  // namespace vornet::localization::resources::embedded
