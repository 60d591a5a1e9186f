#pragma once
// Capture bundles: a new folder holding frame.png, state.json and, written
// last, complete.json. Nothing existing is ever replaced; a bundle whose
// files fail is removed again.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrin_cli::artifacts {

using Create = std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>;

inline constexpr std::string_view complete_text = "{\"complete\":true,\"image\":\"frame.png\",\"metadata\":\"state.json\"}\n";

std::expected<void, std::string> create(const std::filesystem::path& path, std::string_view bytes);
std::expected<void, std::string> write_using(const std::filesystem::path& root, const std::string& name,
                                             nlohmann::json& reply, const Create& create);
std::expected<void, std::string> write(const std::filesystem::path& root, const std::string& name, nlohmann::json& reply);

}  // namespace kestrin_cli::artifacts
