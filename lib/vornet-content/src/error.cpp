#include "vornet-content/error.hpp"

#include <array>

namespace vornet::content {

namespace {
constexpr std::array<std::string_view, kErrorKindCount> kNames = {
    "Cancelled", "Io",          "SourceChanged", "Missing",          "Ambiguous",         "Malformed",
    "Unsupported", "WorkLimit", "ResourceLimit", "PasswordRequired", "EngineUnavailable", "Internal",
};
}  // namespace

std::string_view to_string(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view("Internal");
}

std::string Error::display() const {
  std::string text(to_string(kind));
  text += ": ";
  text += detail;
  return text;
}

Error cancelled_error() { return Error(ErrorKind::Cancelled, std::string(kCancelledDetail)); }

}  // namespace vornet::content
