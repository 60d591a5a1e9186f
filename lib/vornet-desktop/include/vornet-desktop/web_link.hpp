#pragma once
// Web links, folders and shipped documents handed to the desktop's opener
// (`xdg-open`), always as one argument and never through a shell. Each opener
// child is reaped by its own detached "web-link" thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornet::desktop::web_link {

inline constexpr std::size_t kLinkLimit = 2048;
inline constexpr std::string_view kOpener = "/usr/bin/xdg-open";
inline constexpr std::string_view kOnlyWebLinks = "Only web links can be opened";

// The text when it is an acceptable "http" or "https" address, else nothing.
std::optional<std::string> web_address(std::string_view text);
// The address as handed to the opener: characters that a shell or a desktop
// handler could read as syntax are percent-encoded; everything else is kept.
std::string launch_form(std::string_view address);

// Starts the command with no standard streams and leaves it to a reaping
// thread; "Cannot open the link: {}" when it cannot start.
std::expected<void, std::string> launch(const std::vector<std::string>& argv);
// Opens an acceptable web address with `opener`.
std::expected<void, std::string> open(std::string_view text,
                                      const std::filesystem::path& opener = std::filesystem::path(kOpener));

}  // namespace vornet::desktop::web_link

namespace vornet::desktop::bundled_documents {

enum class Document : std::uint8_t { LicenseAgreement = 0, Notices = 1 };
inline constexpr std::string_view kMissing = "This build does not include that document";

// "EULA.txt" or "THIRD-PARTY-NOTICES.txt".
std::string_view file_name(Document document);
// The document in `share/kestrin` of the install (or build) tree around the
// running program, when that file exists. `executable` replaces the running
// program's path (tests).
std::optional<std::filesystem::path> find(Document document,
                                          const std::optional<std::filesystem::path>& executable = std::nullopt);
// Opens it with the desktop's opener.
std::expected<void, std::string> open(Document document,
                                      const std::filesystem::path& opener = std::filesystem::path(web_link::kOpener),
                                      const std::optional<std::filesystem::path>& executable = std::nullopt);

}  // namespace vornet::desktop::bundled_documents
