#include "vornet-content/error.hpp"

#include <algorithm>
#include <array>
#include <cctype>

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
  // A detail that already opens with its kind's word ("unsupported BXCN
  // version", "Malformed") is shown alone, capitalised, rather than after
  // the same word again.
  const std::string_view name = to_string(kind);
  const bool opens_with_name =
      detail.size() >= name.size() && (detail.size() == name.size() || detail[name.size()] == ' ') &&
      std::equal(name.begin(), name.end(), detail.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
      });
  if (opens_with_name) {
    std::string text = detail;
    text[0] = name[0];
    return text;
  }
  std::string text(name);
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
