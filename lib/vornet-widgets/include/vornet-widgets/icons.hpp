#pragma once
// Vector icons drawn as strokes on a 24-unit grid, scaled to any size.
#include <gui/ui.hpp>

#include <vector>

namespace vornet::ui {

enum class Icon : std::uint8_t {
  Sidebar, Camera, List, Grid, ChevronDown, Menu, Sun, Layers, Corners, CircularArrow, CircularArrowAlt, Plus, Minus,
  Navigate, Document, Folder, FolderOpen, Copy, Cube, ChevronLeft, ChevronRight, ArrowLeft, ArrowRight, Close,
  FolderArrow, Home, Play, Stop, Ruler, Tag, Trash, Check, Help, None = 255
};
inline constexpr int kIconCount = 33;

namespace icons {
void paint_sized(const gui::Painter& painter, Icon icon, gui::Color32 colour, float x, float y, float size);
void extend_cubic(std::vector<gui::Vec2>& points, gui::Vec2 c1, gui::Vec2 c2, gui::Vec2 end);
void chevron(gui::Ui& ui, gui::Rect rect, const gui::WidgetVisuals& visuals, bool open);
}  // namespace icons

}  // namespace vornet::ui
