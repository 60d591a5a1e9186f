#pragma once
// The information dialog: one modal dialog with three pages (diagnostics,
// shortcut reference, about), its opening and closing through the shell's
// dialog slot, and the rows the pages share.
#include <vornet-desk/frame.hpp>
#include <vornet-desk/kit/logo.hpp>
#include <vornet-base/version.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vornet::ui {

namespace dialog {
class Sections;
}

namespace shortcuts {
enum class Category : std::uint8_t { General = 0, Drawings = 1, Measurement = 2, Model = 3, Explore = 4 };
}

namespace information {

// Fixed when the program is built.
struct BuildInfo {
  std::string version{vornet::kProgramVersion};
  std::string commit;  // 40 hexadecimal characters, or empty for a development build
  std::string date;    // YYYY-MM-DD
  std::string system = "Linux";
  std::string architecture = "x86_64";
  std::string rights_holder = "Kestrin contributors";
  std::string support_address = "https://kestrin.example.org/support";
};
const BuildInfo& build();
void set_build(BuildInfo info);  // the program states its own build once at start

struct InformationView {
  std::optional<std::string> memory_snapshot;  // frozen on the diagnostics page; cleared on close
  shortcuts::Category category = shortcuts::Category::General;
};

struct InformationParts {
  InformationView& view;
  DeskFrame& desk;
  logo::HeaderLogo* logo = nullptr;  // the about banner's; none: the word mark

  // `page` is the dialog slot value of a page, or None to close.
  void open(ShellDialog page);
  void close();
  void dialog();
  // The two build details lines (build, platform).
  std::array<std::string, 2> details_lines() const;
  // The five-line report "Copy version info" puts on the clipboard.
  std::string version_report() const;

  void about_hero(dialog::Sections& sections);
  void about_contents(gui::Ui& ui);
  void diagnostic_contents(gui::Ui& ui);
  void shortcut_contents(gui::Ui& ui);
};

// Two-column row: the message at 54 %, the value at 46 % in small weak text.
void value_row(gui::Ui& ui, std::string_view label, std::string_view value);
void details_text(gui::Ui& ui, const std::array<std::string, 2>& lines);
struct Link {
  MessageId label;
  FileAction action;
};
std::optional<FileAction> link_list(gui::Ui& ui, const std::vector<Link>& links);
// The frame rate rounded to one decimal, or "Not available" before a measurement.
std::string fps_value(gui::Context& ctx, std::optional<double> fps);

}  // namespace information

}  // namespace vornet::ui
