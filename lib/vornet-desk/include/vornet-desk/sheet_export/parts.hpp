#pragma once
// The sheet export dialog as the desk calls it: the draft slot, the stage and
// the dialog.
#include <vornet-desk/frame.hpp>

#include <optional>

namespace vornet::ui::sheet_export {

enum class Scope : std::uint8_t { Current = 0, Custom = 1, All = 2 };

struct Draft {
  Scope scope = Scope::Current;
  // A new draft for the open project; absent when nothing can be exported.
  static std::optional<Draft> make(const Application& app);
};

struct ExportView {
  std::optional<Draft> draft;
  bool active = false;  // an export is under way
  void show(DeskFrame& desk);
};

}  // namespace vornet::ui::sheet_export
