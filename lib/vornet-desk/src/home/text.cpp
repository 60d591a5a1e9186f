#include "home/text.hpp"

#include <vornet-desk/kit/line.hpp>

#include <filesystem>

#include "vornet-base/utf8.hpp"

namespace vornet::ui::home::home_text {

std::string stem(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string s = p.stem().string();
  return lossy_utf8(s.empty() ? path : s);
}

std::string file_name(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string s = p.filename().string();
  return lossy_utf8(s.empty() ? path : s);
}

std::string row_title(const std::string& path, const HomePreview* meta) {
  if (meta && meta->title) return *meta->title;
  if (meta && meta->project) return *meta->project;
  return stem(path);
}

std::string problem_text(gui::Context& ctx, const HomePreview* meta) {
  if (!meta || meta->problem == HomePreview::Problem::None) return {};
  return message(ctx, msg::Plain{meta->problem == HomePreview::Problem::Missing ? "ui-file-missing" : "ui-file-unreadable"});
}

void row_texts(const gui::Painter& painter, gui::Rect row, const std::string& path, const HomePreview* meta,
               const preview_frame::Colours& c) {
  const float left = row.min.x + 52, right = row.max.x - 64;
  const std::string title = row_title(path, meta);
  const std::string name = file_name(path);
  const std::string problem = problem_text(painter.ctx(), meta);
  // While a problem shows, a line that reads like the file name leaves room for it.
  const float title_room = right - left - (!problem.empty() && title == name ? 104 : 0);
  const float name_room = right - left - (!problem.empty() ? 104 : 0);
  const gui::FontId big{16}, small{12};
  const float big_h = painter.ctx().fonts().row_height(big), small_h = painter.ctx().fonts().row_height(small);
  kit::paint_line(painter, {left, row.min.y + 8 + big_h / 2}, title, big, c.text, title_room);
  kit::paint_line(painter, {left, row.min.y + 31 + small_h / 2}, name, small, c.secondary, name_room);
  if (!problem.empty())
    painter.text({right, row.min.y + 31}, gui::Align2::RightTop, problem, small, c.warning);
}

}  // namespace vornet::ui::home::home_text
