// The settings dialog of the real window at a large interface scale, driven
// through SDL's own event queue as a user would drive it with the mouse:
// the interface scale's list opens (above its box, where there is room) and
// takes a pick; at the new scale the language list scrolls under the wheel,
// not the page behind it, down to its last language, which is picked and
// applied. The stored settings are checked by the calling script.
// Usage: window-settings --dialog     (the settings dialog, as above)
//        window-settings --heading    (the home screen's recent-files heading)
//        window-settings --keys       (the theme list walked with the keyboard)
// With --heading the home screen is read once it lists its recent files: the
// heading and its "Clear history" button must not overlap. With --keys the
// theme's list, opened, is walked with Tab to "Dark" and picked with Enter:
// the row shows where the keyboard is, the pick closes the list, the box
// shows the pick and has the keyboard back.
// Prints one JSON line. Exit 0 every check held, 1 a check failed, 77 no
// display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gui/context.hpp>

#include "drive.hpp"
#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"

using namespace vornet;
using Clock = std::chrono::steady_clock;

namespace {

enum class Step : std::uint8_t {
  Opening, Menu, Dialog, ScaleList, ScalePicked, Rescaled, LanguageList, LanguageScrolled,
  LanguagePicked, Applied, Heading, KeysMenu, KeysDialog, KeysList, KeysWalked, KeysPicked, Done
};

using window_drive::node;
using window_drive::plain;

// The combo box showing `value`, the topmost when several do.
const gui::AccessNode* combo(const gui::AccessTree& tree, std::string_view value) {
  const gui::AccessNode* found = nullptr;
  for (const auto& n : tree.nodes)
    if (n.info.role == gui::Role::ComboBox && plain(n.info.value) == value &&
        (!found || n.bounds.min.y < found->bounds.min.y))
      found = &n;
  return found;
}

bool inside(const gui::Rect& outer, const gui::Rect& r) {
  return r.min.x >= outer.min.x && r.min.y >= outer.min.y && r.max.x <= outer.max.x && r.max.y <= outer.max.y;
}

bool overlap(const gui::Rect& a, const gui::Rect& b) {
  return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
}

// Whether the strip 1..5 points in from the left edge of row `a` differs
// anywhere from the same strip of row `b` (rows of equal height, in points).
bool strip_differs(const engine::Screenshot& shot, const gui::Rect& a, const gui::Rect& b, float ppp) {
  const auto at = [&](float x, float y) -> const std::uint8_t* {
    const auto px = std::clamp<long>(std::lround(x * ppp), 0, long(shot.width) - 1);
    const auto py = std::clamp<long>(std::lround(y * ppp), 0, long(shot.height) - 1);
    return &shot.rgba[(std::size_t(py) * shot.width + std::size_t(px)) * 4];
  };
  for (float dy = 0.5f; dy < std::min(a.height(), b.height()); dy += 0.5f)
    for (float dx = 1; dx <= 5; dx += 0.5f) {
      const auto* p = at(a.min.x + dx, a.min.y + dy);
      const auto* q = at(b.min.x + dx, b.min.y + dy);
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(q[c])) > 12) return true;
    }
  return false;
}

drive_json::Json rect(const gui::Rect& r) { return {r.min.x, r.min.y, r.max.x, r.max.y}; }

}  // namespace

int main(int argc, char** argv) {
  const bool heading = argc == 2 && std::strcmp(argv[1], "--heading") == 0;
  const bool keys = argc == 2 && std::strcmp(argv[1], "--keys") == 0;
  if (argc != 2 || (!heading && !keys && std::strcmp(argv[1], "--dialog") != 0)) {
    std::fprintf(stderr, "usage: window-settings --dialog | --heading | --keys\n");
    return 2;
  }
  cli::LaunchOptions options;
  drive_json::Json report;
  bool failed = false;
  Step step = heading ? Step::Heading : keys ? Step::KeysMenu : Step::Opening;
  int tabs = 0;
  bool keys_next = false;
  bool shot_pending = false;
  std::optional<engine::Screenshot> shot;
  int frames = 0, wheels = 0;
  std::optional<gui::Rect> page_label;  // the "UI language" label before the wheel
  std::optional<gui::Vec2> list_point;  // where the wheel turns over the open list
  std::optional<std::vector<gui::Rect>> list_rows;  // the interface scale rows as last seen
  int steady = 0;
  const Clock::time_point start = Clock::now();
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_settings::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      auto& redraw = w.res<engine::Redraw>();
      auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        report["step"] = int(step);
        failed = true;
        step = Step::Done;
        redraw.exit();
      };
      if (step == Step::Done) return;
      if (Clock::now() - start > std::chrono::seconds(240)) return fail("timed out");
      redraw.request(std::chrono::milliseconds(30), "settings drive");
      if (!h.viewer || !h.context || !h.desk) return;
      ++frames;
      const float ppp = h.context->pixels_per_point();
      const gui::Rect screen = h.context->screen_rect();
      const auto& tree = h.access;
      auto point = [&](gui::Vec2 at) {
        const int x = static_cast<int>(at.x * ppp), y = static_cast<int>(at.y * ppp);
        window_events::push_pointer(x, y);
        return std::pair{x, y};
      };
      auto click = [&](gui::Vec2 at) {
        auto [x, y] = point(at);
        window_events::push_click(x, y);
      };
      // The middle of the dialog's scrolling page, between its tabs and its footer.
      auto page = [&]() -> std::optional<gui::Vec2> {
        const auto* tab = node(tree, "General");
        const auto* apply = node(tree, "Apply");
        if (!tab || !apply) return std::nullopt;
        return gui::Vec2{screen.center().x, (tab->bounds.max.y + apply->bounds.min.y) / 2};
      };
      // Every step acts on every sixth frame, so each push has settled first.
      if (frames % 6 != 5) return;
      switch (step) {
        case Step::Opening:
          if (const auto* menu = node(tree, "Menu")) {
            report["scale"] = ppp;
            click(menu->bounds.center());
            step = Step::Menu, frames = 0;
          } else if (frames > 3000) {
            return fail("no Menu button");
          }
          break;
        case Step::Menu:
          if (const auto* entry = node(tree, "Settings\u2026")) {
            click(entry->bounds.center());
            step = keys_next ? Step::KeysDialog : Step::Dialog, frames = 0;
          } else if (frames > 300) {
            return fail("no Settings\u2026 entry");
          }
          break;
        case Step::Dialog:
          // The page is taller than the dialog at this scale: the wheel over
          // it brings the interface scale row into view.
          if (const auto* box = combo(tree, "200 %"); box && inside(screen, box->bounds)) {
            const auto* apply = node(tree, "Apply");
            if (apply && box->bounds.max.y <= apply->bounds.min.y - 16) {
              click(box->bounds.center());
              step = Step::ScaleList, frames = 0;
              break;
            }
          }
          if (auto at = page()) {
            point(*at);
            window_events::push_wheel(-2);
            if (++wheels > 60) return fail("the interface scale row never came into view");
          } else if (frames > 600) {
            return fail("the settings dialog did not open");
          }
          break;
        case Step::ScaleList: {
          // The open list keeps its place from frame to frame, lies inside
          // the window and leaves its box uncovered, every row of it.
          const auto* box = combo(tree, "200 %");
          if (!box) return fail("the interface scale box went away");
          report["scale_list_open"] = box->info.expanded.value_or(false);
          std::vector<gui::Rect> rows;
          for (const char* label : {"100 %", "125 %", "150 %", "175 %", "200 %"})
            if (const auto* row = node(tree, label)) rows.push_back(row->bounds);
          if (rows.size() != 5) {
            if (frames > 60) return fail("the interface scale list did not open");
            break;
          }
          report["scale_box"] = rect(box->bounds);
          report["scale_rows"] = drive_json::Json::array();
          for (const auto& row : rows) {
            report["scale_rows"].push_back(rect(row));
            if (!inside(screen, row)) return fail("the interface scale list leaves the window");
            if (overlap(row, box->bounds)) return fail("the interface scale list covers its box");
          }
          if (list_rows && *list_rows != rows) return fail("the interface scale list moves while open");
          list_rows = rows;
          if (++steady < 4) break;
          click(rows[2].center());
          step = Step::ScalePicked, frames = 0;
          break;
        }
        case Step::ScalePicked:
          if (combo(tree, "150 %")) {
            if (const auto* apply = node(tree, "Apply")) {
              click(apply->bounds.center());
              step = Step::Rescaled, frames = 0;
            }
          } else if (frames > 60) {
            return fail("the pick of 150 % did not reach the box");
          }
          break;
        case Step::Rescaled:
          // At the new scale the page is scrolled back to its top, where the
          // language row is, and its list is opened.
          if (std::abs(ppp - 1.5f) < 0.01f) {
            const auto* label = node(tree, "UI language");
            const auto* box = combo(tree, "System default");
            const auto* tab = node(tree, "General");
            const auto at = page();
            if (label && box && tab && label->bounds.min.y >= tab->bounds.max.y) {
              page_label = label->bounds;
              click(box->bounds.center());
              step = Step::LanguageList, frames = 0, wheels = 0;
            } else if (at) {
              point(*at);
              window_events::push_wheel(2);
              if (++wheels > 60) return fail("the language row never came back into view");
            }
          } else if (frames > 120) {
            return fail("Apply did not change the interface scale");
          }
          break;
        case Step::LanguageList: {
          const auto* first = node(tree, "English");
          const auto* last = node(tree, "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac");
          if (!first || !last) {
            if (frames > 60) return fail("the language list did not open");
            break;
          }
          if (!list_point && !inside(screen, first->bounds)) return fail("the language list leaves the window");
          if (inside(screen, last->bounds) && wheels > 0) {
            step = Step::LanguageScrolled, frames = 0;
            break;
          }
          // The wheel over the list itself, where its first row was when it opened.
          if (!list_point) list_point = first->bounds.center();
          point(*list_point);
          window_events::push_wheel(-2);
          if (++wheels > 40) {
            report["last_language"] = rect(last->bounds);
            return fail("the wheel did not scroll the language list to its end");
          }
          break;
        }
        case Step::LanguageScrolled: {
          const auto* label = node(tree, "UI language");
          const auto* last = node(tree, "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac");
          if (!label || !last) return fail("the language list went away");
          report["wheels"] = wheels;
          report["page_kept"] = label->bounds.min.y == page_label->min.y;
          if (label->bounds.min.y != page_label->min.y) return fail("the wheel over the list scrolled the page");
          click(last->bounds.center());
          step = Step::LanguagePicked, frames = 0;
          break;
        }
        case Step::LanguagePicked:
          if (combo(tree, "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac")) {
            if (const auto* apply = node(tree, "Apply")) {
              click(apply->bounds.center());
              step = Step::Applied, frames = 0;
            }
          } else if (frames > 60) {
            return fail("the pick of the last language did not reach the box");
          }
          break;
        case Step::Applied:
          // The whole interface speaks the new language: the dialog's own buttons too.
          if (node(tree, "\u0395\u03c6\u03b1\u03c1\u03bc\u03bf\u03b3\u03ae")) {
            report["relabelled"] = true;
            step = Step::Done;
            redraw.exit();
          } else if (frames > 120) {
            return fail("Apply did not change the interface language");
          }
          break;
        case Step::Heading: {
          const auto* title = node(tree, "\u03a0\u03c1\u03cc\u03c3\u03c6\u03b1\u03c4\u03b1 \u03b1\u03c1\u03c7\u03b5\u03af\u03b1");
          const auto* clear = node(tree, "\u0395\u03ba\u03ba\u03b1\u03b8\u03ac\u03c1\u03b9\u03c3\u03b7 \u03b9\u03c3\u03c4\u03bf\u03c1\u03b9\u03ba\u03bf\u03cd");
          if (title && clear) {
            report["window"] = rect(screen);
            report["heading"] = rect(title->bounds);
            report["clear"] = rect(clear->bounds);
            report["apart"] = !overlap(title->bounds, clear->bounds);
            step = Step::Done;
            redraw.exit();
          } else if (frames > 3000) {
            return fail("no recent-files heading");
          }
          break;
        }
        case Step::KeysMenu:
          if (const auto* menu = node(tree, "Menu")) {
            click(menu->bounds.center());
            step = Step::Menu, frames = 0;
            // The menu step opens the dialog; the keys steps go on from there.
            keys_next = true;
          } else if (frames > 3000) {
            return fail("no Menu button");
          }
          break;
        case Step::KeysDialog:
          if (const auto* box = combo(tree, "Light")) {
            click(box->bounds.center());
            step = Step::KeysList, frames = 0;
          } else if (frames > 600) {
            return fail("no theme box");
          }
          break;
        case Step::KeysList:
          // Tab from the box into its open list, one row at a time, to "Dark".
          if (const auto* dark = node(tree, "Dark")) {
            if (dark->focused) {
              step = Step::KeysWalked, frames = 0;
              break;
            }
            if (++tabs > 6) return fail("Tab never reached the row Dark");
            window_events::push_key(SDLK_TAB, SDL_SCANCODE_TAB);
          } else if (frames > 60) {
            return fail("the theme list did not open");
          }
          break;
        case Step::KeysWalked: {
          // The focused row is drawn apart from the others: the strip along
          // its left edge, left of its text, differs from the same strip of a
          // row that has neither focus nor selection.
          if (shot_pending) break;
          if (!shot) {
            shot_pending = true;
            w.res<engine::Presenter>().request_screenshot(
                31, [&](std::uint64_t, std::expected<engine::Screenshot, std::string> taken) {
                  shot_pending = false;
                  if (taken) shot = std::move(*taken);
                  else report["screenshot"] = taken.error();
                });
            redraw.now("settings drive screenshot");
            break;
          }
          const auto* dark = node(tree, "Dark");
          const auto* system = node(tree, "System");
          if (!dark || !system) return fail("the theme list went away");
          report["tabs"] = tabs;
          report["focused_row_marked"] = strip_differs(*shot, dark->bounds, system->bounds, ppp);
          window_events::push_key(SDLK_RETURN, SDL_SCANCODE_RETURN);
          step = Step::KeysPicked, frames = 0;
          break;
        }
        case Step::KeysPicked: {
          const auto* box = combo(tree, "Dark");
          if (!box) {
            if (frames > 60) return fail("Enter on the row did not pick it");
            break;
          }
          report["list_closed"] = !node(tree, "System");
          report["box_focused"] = box->focused;
          step = Step::Done;
          redraw.exit();
          break;
        }
        case Step::Done: break;
      }
    });
  };
  if (auto ran = run_reported(options, hooks, report)) return *ran;
  if (failed) return 1;
  if (keys)
    return report.value("list_closed", false) && report.value("box_focused", false) &&
                   report.value("focused_row_marked", false)
               ? 0
               : 1;
  return heading ? (report.value("apart", false) ? 0 : 1) : (report.value("relabelled", false) ? 0 : 1);
}
