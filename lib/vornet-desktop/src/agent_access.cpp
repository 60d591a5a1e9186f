#include "vornet-desktop/agent_access.hpp"

#include "vornet-desktop/durable.hpp"

namespace vornet::desktop::agent_access {

using app::Failure;
using app::FailureCode;
using app::persistence::Json;

std::expected<bool, std::string> decode(const Json& document) {
  const auto data = document.find("data");
  if (data == document.end()) return std::unexpected(std::string("Missing data"));
  if (!data->is_object()) return false;
  const auto enabled = data->find("enabled");
  if (enabled == data->end()) return false;
  if (!enabled->is_boolean()) return std::unexpected(std::string("Invalid agent access switch"));
  return enabled->get<bool>();
}

std::expected<bool, Failure> load(const std::filesystem::path& path) {
  auto document = durable::writable(durable::load(path, durable::Store::AgentAccess));
  if (!document) return std::unexpected(document.error());
  auto enabled = decode(*document);
  if (!enabled) return std::unexpected(durable::unreadable(enabled.error()));
  return *enabled;
}

std::expected<void, Failure> save(const std::filesystem::path& path, bool enabled) {
  return durable::update(path, durable::Store::AgentAccess, [enabled](Json& document) -> std::expected<void, Failure> {
    const auto data = document.find("data");
    if (data == document.end() || !data->is_object()) {
      return std::unexpected(durable::unreadable("Missing data"));
    }
    (*data)["enabled"] = enabled;
    return {};
  });
}

}  // namespace vornet::desktop::agent_access
