#include "vornet-content/error.hpp"

#include <array>

#include "vornet-base/text.hpp"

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

std::string Error::debug() const {
  std::string text = "Error { kind: ";
  text += to_string(kind);
  text += ", detail: ";
  text += vornet::debug_quote(detail);
  text += " }";
  return text;
}

Error cancelled_error() { return Error(ErrorKind::Cancelled, std::string(kCancelledDetail)); }

}  // namespace vornet::content
