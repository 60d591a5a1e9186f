#pragma once
// Texts of a recent file: its title and file name as the list and the
// details column show them, and the row's two lines.
#include <vornet-desk/home/parts.hpp>

#include <string>

namespace vornet::ui::home::home_text {

// The file stem of the path bytes (the whole path when it has none), as UTF-8.
std::string stem(const std::string& path);
// The file name of the path bytes (the whole path when it has none), as UTF-8.
std::string file_name(const std::string& path);
// The list's title: the metadata title, else its project name, else the stem.
std::string row_title(const std::string& path, const HomePreview* meta);
// "File missing" or "File unreadable" for a problem; empty without one.
std::string problem_text(gui::Context& ctx, const HomePreview* meta);
// Paints the row's title, file name and problem word inside `row`.
void row_texts(const gui::Painter& painter, gui::Rect row, const std::string& path, const HomePreview* meta,
               const preview_frame::Colours& c);

}  // namespace vornet::ui::home::home_text
