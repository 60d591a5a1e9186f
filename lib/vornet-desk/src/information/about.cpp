// The about page: the banner with the logo among dimension marks, the
// version and tagline, the build details card and the links.
#include <vornet-desk/information/information.hpp>
#include <vornet-desk/kit/dialog.hpp>

#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::information {

namespace {

gui::Color32 scaled(gui::Color32 c, float f) {
  auto ch = [&](std::uint8_t v) { return std::uint8_t(std::lround(float(v) * f)); };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

void dashed(const gui::Painter& painter, float x0, float x1, float y, gui::Stroke s) {
  for (float x = x0; x < x1; x += 6) painter.line_segment({x, y}, {std::min(x + 3, x1), y}, s);
}

void hero_art(const gui::Painter& painter, gui::Rect strip, const Palette& p) {
  const float cx = strip.center().x, x0 = cx - 106, y0 = strip.min.y + 58;
  const gui::Color32 c1 = scaled(p.muted_text, 0.55f), c2 = scaled(p.muted_text, 0.80f);
  const gui::Stroke line{1, c1};
  const gui::FontId small{10};
  for (float y : {y0 + 12.5f, y0 + 21.0f, y0 + 48.0f}) dashed(painter, strip.min.x + 40, strip.max.x - 40, y, {1, p.divider});
  // Horizontal dimension chain.
  painter.line_segment({x0 - 2, y0 - 12}, {x0 + 213.5f, y0 - 12}, line);
  const float marks[] = {x0 + 2, x0 + 41, x0 + 55, x0 + 209.5f};
  for (float x : marks) {
    painter.line_segment({x, y0 - 20}, {x, y0}, line);
    painter.line_segment({x - 3.5f, y0 - 8.5f}, {x + 3.5f, y0 - 15.5f}, line);
  }
  const char* labels[] = {"110", "40", "438"};
  for (int i = 0; i < 3; ++i)
    painter.text({(marks[i] + marks[i + 1]) / 2, y0 - 15}, gui::Align2::CenterBottom, labels[i], small, c2);
  // Vertical dimension chain.
  const float xv = x0 + 223.5f;
  painter.line_segment({xv, y0 + 8.5f}, {xv, y0 + 52}, line);
  const float ys[] = {y0 + 12.5f, y0 + 21, y0 + 48};
  for (float y : ys) painter.line_segment({xv - 3.5f, y + 3.5f}, {xv + 3.5f, y - 3.5f}, line);
  painter.text({xv + 6, (ys[0] + ys[1]) / 2}, gui::Align2::LeftCenter, "26", small, c2);
  painter.text({xv + 6, (ys[1] + ys[2]) / 2}, gui::Align2::LeftCenter, "78", small, c2);
  // Level marks.
  const float xm = strip.min.x + 52;
  const std::pair<float, const char*> levels[] = {{y0 + 12.5f, "+104"}, {y0 + 48, "\u00b10"}};
  for (auto [y, text] : levels) {
    painter.add(gui::PathShape{{{xm - 4, y - 7}, {xm + 4, y - 7}, {xm, y}}, true, c1, {}});
    painter.text({xm + 8, y - 6}, gui::Align2::LeftBottom, text, small, c2);
  }
}

}  // namespace

void InformationParts::about_hero(dialog::Sections& sections) {
  sections.banner(216, [&](gui::Ui& ui, gui::Rect strip) {
    const Palette& p = Palette::of(ui);
    hero_art(ui.painter(), strip, p);
    // The logo over the box's dashed lines.
    const gui::Rect box = gui::Rect::from_min_size({strip.center().x - 106, strip.min.y + 58}, {212, 60});
    logo::draw(ui, logo, desk.services.textures, box, ui.make_id("about-logo"), 44);
    gui::Rect text{{strip.min.x, strip.min.y + 58 + 80}, strip.max};
    ui.child_at(text, gui::Layout{gui::Direction::TopDown, gui::CrossAlign::Center, false}, [&](gui::Ui& c) {
      c.spacing().item_spacing.y = 4;
      style::styled_label(c, style::group_title(message(c.ctx(), msg::Text{"ui-version", build().version})));
      gui::label(c, message(c.ctx(), msg::Plain{"ui-a-local-drawing-and-building-model-viewer"}), p.muted_text);
    });
  });
}

void InformationParts::about_contents(gui::Ui& ui) {
  const Palette& p = Palette::of(ui);
  gui::Frame card{gui::Margin{16, 16, 12, 12}, gui::Rounding::same(10), {}, p.field, {}};
  card.show(ui, [&](gui::Ui& c) {
    c.set_width(c.available_width());
    details_text(c, details_lines());
  });
  std::vector<Link> links{{msg::Plain{"ui-support-website"}, file_action::OpenWebLink{build().support_address}}};
  const auto& docs = desk.services.documents;
  if (std::find(docs.begin(), docs.end(), Document::License) != docs.end())
    links.push_back({msg::Plain{"ui-license-agreement"}, file_action::OpenDocument{Document::License}});
  if (std::any_of(docs.begin(), docs.end(), [](Document d) { return d != Document::License; }))
    links.push_back({msg::Plain{"ui-third-party-notices"}, file_action::OpenDocument{Document::Notices}});
  ui.add_space(16);
  gui::Frame box{gui::Margin::same(4), gui::Rounding::same(10), {}, p.panel, gui::Stroke{1, p.divider}};
  box.show(ui, [&](gui::Ui& c) {
    c.set_width(c.available_width());
    if (auto action = link_list(c, links)) desk.services.file_action = std::move(*action);
  });
}

}  // namespace vornet::ui::information
