#pragma once
// Small UTF-8 helpers: character lengths, boundaries and Unicode whitespace.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::localization::text_util {

// Length in bytes of the well-formed character at the front; 0 when the text
// is empty, cut or ill-formed there.
std::size_t char_length(std::string_view text);
std::size_t count_chars(std::string_view text);
bool is_boundary(std::string_view text, std::size_t offset);
// Unicode whitespace (White_Space) removed at both ends.
std::string_view trim(std::string_view text);
// Pieces between runs of Unicode whitespace, empty pieces dropped.
std::vector<std::string_view> words(std::string_view text);
// Full Unicode lower-case mapping.
std::string lower(std::string_view text);

}  // namespace vornet::localization::text_util
