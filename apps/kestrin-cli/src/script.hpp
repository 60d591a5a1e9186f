#pragma once
// Steps of a `run`: from the words after `run` and from a script of JSON lines.
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrin_cli::script {

struct Step {
  std::string operation;
  nlohmann::json arguments = nlohmann::json::object();
};

inline constexpr std::size_t max_script = 16 * 1024 * 1024;

std::expected<std::vector<Step>, std::string> parse_words(const std::vector<std::string>& words);
// Reads the whole descriptor (closing it unless it is standard input).
std::expected<std::string, std::string> read_script(int fd);
std::expected<std::vector<Step>, std::string> parse_script(std::string_view text);

}  // namespace kestrin_cli::script
