// The application menu's keyboard and pointer handling and its cascade of
// popup levels. It never changes application state: a chosen action goes
// back to the desk.
#include <vornet-desk/shell/menu.hpp>

#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>

namespace vornet::ui::menu {

using actions::Action;
using actions::Entry;
using actions::Group;
using actions::Kind;

namespace {

Group parent_of(Group g) { return g == Group::Theme ? Group::View : Group::Root; }

// Cuts the path just after `g`'s parent (emptied when the parent is not in
// it) and opens `g`.
void open_in_path(std::vector<Group>& path, Group g) {
  Group parent = parent_of(g);
  auto it = std::find(path.begin(), path.end(), parent);
  if (parent == Group::Root || it == path.end()) path.clear();
  else path.erase(it + 1, path.end());
  path.push_back(g);
}

void cut_after(std::vector<Group>& path, Group g) {
  auto it = std::find(path.begin(), path.end(), g);
  if (it == path.end()) path.clear();
  else path.erase(it + 1, path.end());
}

bool is_menu_key(gui::Key k) {
  using gui::Key;
  return k == Key::ArrowDown || k == Key::ArrowUp || k == Key::ArrowLeft || k == Key::ArrowRight ||
         k == Key::Escape || k == Key::Enter || k == Key::Space;
}

bool pointer_moved(const gui::Context& ctx) {
  return std::any_of(ctx.events().begin(), ctx.events().end(),
                     [](const gui::Event& e) { return std::holds_alternative<gui::ev::PointerMoved>(e); });
}

// Where a level goes: the preferred alignment unless only the alternative
// keeps the popup inside the window; with neither, the one showing more.
gui::Rect place(gui::Rect anchor, gui::Vec2 size, bool root, gui::Rect screen) {
  gui::Rect first, second;
  if (root) {
    first = gui::Rect::from_min_size({anchor.max.x - size.x, anchor.max.y + 2}, size);
    second = gui::Rect::from_min_size({anchor.min.x, anchor.max.y + 2}, size);
  } else {
    first = gui::Rect::from_min_size({anchor.min.x - 2 - size.x, anchor.min.y}, size);
    second = gui::Rect::from_min_size({anchor.max.x + 2, anchor.min.y}, size);
  }
  auto inside = [&](gui::Rect r) { return screen.contains(r.min) && screen.contains(r.max); };
  auto visible = [&](gui::Rect r) {
    gui::Rect i = r.intersect(screen);
    return i.is_positive() ? i.width() * i.height() : 0.0f;
  };
  if (inside(first)) return first;
  if (inside(second)) return second;
  return visible(first) >= visible(second) ? first : second;
}

}  // namespace

std::vector<gui::Key> take_menu_keys(gui::Context& ctx) {
  std::vector<gui::Key> pressed;
  for (const auto& k : ctx.take_keys([](const gui::ev::Key& k) { return !k.mods.any() && is_menu_key(k.key); }))
    if (k.pressed) pressed.push_back(k.key);
  return pressed;
}

std::optional<Action> MenuParts::choose(Kind kind, std::uint8_t payload) {
  if (kind != Kind::OpenLevel) return Action{kind, payload};
  Group g = Group(payload);
  auto level = context.entries(g);
  auto first = std::find_if(level.begin(), level.end(), [](const Entry& e) { return e.enabled; });
  open_in_path(state.path, g);
  if (first != level.end()) {
    state.selected_group = g;
    state.selected_index = std::uint64_t(first - level.begin());
  } else {
    state.selected_group = Group::None;
    state.selected_index = 0;
  }
  return std::nullopt;
}

std::optional<Action> MenuParts::keys(gui::Context& ctx) {
  state.keys_taken = false;
  if (shell.dialog != ShellDialog::Menu) return std::nullopt;
  shell.dialog_open = true;
  const auto pressed = take_menu_keys(ctx);
  state.keys_taken = !pressed.empty();
  for (gui::Key k : pressed) {
    if (shell.dialog != ShellDialog::Menu) break;
    state.keyboard = true;
    const Group current = state.path.empty() ? Group::Root : state.path.back();
    const auto entries = context.entries(current);
    const std::uint64_t n = entries.size();
    if (k == gui::Key::Escape || k == gui::Key::ArrowLeft) {
      if (!state.path.empty()) {
        Group g = state.path.back();
        state.path.pop_back();
        Group parent = state.path.empty() ? Group::Root : state.path.back();
        auto up = context.entries(parent);
        auto it = std::find_if(up.begin(), up.end(),
                               [&](const Entry& e) { return e.kind == Kind::OpenLevel && Group(e.payload) == g; });
        state.selected_group = parent;
        state.selected_index = it == up.end() ? 0 : std::uint64_t(it - up.begin());
      } else {
        shell.dialog = ShellDialog::None;
        ctx.request_focus(ids::main_menu());
      }
    } else if (k == gui::Key::ArrowDown || k == gui::Key::ArrowUp) {
      if (n == 0) continue;
      const bool down = k == gui::Key::ArrowDown;
      const std::uint64_t step = down ? 1 : n - 1;
      const std::uint64_t start = state.selected_group == current ? state.selected_index : (down ? n - 1 : 0);
      state.selected_group = Group::None;
      state.selected_index = 0;
      for (std::uint64_t i = 1; i <= n; ++i) {
        std::uint64_t candidate = (start + i * step) % n;
        if (entries[candidate].enabled) {
          state.selected_group = current;
          state.selected_index = candidate;
          break;
        }
      }
    } else {
      if (state.selected_group != current || state.selected_index >= n) continue;
      const Entry& e = entries[state.selected_index];
      if (!e.enabled) continue;
      if (k == gui::Key::ArrowRight && e.kind != Kind::OpenLevel) continue;
      if (auto a = choose(e.kind, e.payload)) return a;
    }
  }
  return std::nullopt;
}

namespace {

struct Levels {
  MenuParts& parts;
  gui::Context& ctx;
  std::vector<gui::Rect>& rects;

  std::optional<Action> level(gui::Rect anchor, Group group) {
    std::optional<Action> result;
    const gui::Id id = gui::Id::from("application-menu").with(std::uint64_t(group));
    const gui::Vec2* remembered = ctx.memory().get<gui::Vec2>(id);
    const gui::Vec2 size = remembered ? *remembered : gui::Vec2{264, 0};
    const gui::Rect at = place(anchor, size, group == Group::Root, ctx.screen_rect());
    gui::Area area{id, at.min, gui::Align2::LeftTop, gui::Order::Foreground};
    const bool moved = pointer_moved(ctx);
    MenuNavigation& state = parts.state;
    gui::Response shown = area.show(ctx, [&](gui::Ui& ui) {
      frame(ui.style()).show(ui, [&](gui::Ui& inner) {
        inner.set_width(kRowWidth);
        inner.spacing().item_spacing.y = 0;
        const auto entries = parts.context.entries(group);
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const Entry& e = entries[i];
          if (e.separator_before) {
            inner.add_space(4);
            gui::separator(inner);
            inner.add_space(4);
          }
          const bool highlighted = state.keyboard && state.selected_group == group && state.selected_index == i;
          const bool opens = e.kind == Kind::OpenLevel;
          RowOptions options{opens ? std::string_view("\u203a") : e.shortcut, kRowWidth, e.icon, e.enabled, e.checked};
          gui::Response r = row(inner, e.label, options, highlighted);
          if (moved && r.hovered && e.enabled) {
            state.keyboard = false;
            state.selected_group = group;
            state.selected_index = i;
            if (opens) {
              open_in_path(state.path, Group(e.payload));
              state.selected_group = Group(e.payload);
              state.selected_index = 0;
            } else {
              cut_after(state.path, group);
            }
          }
          if (r.clicked && e.enabled && !state.keys_taken)
            if (auto a = parts.choose(e.kind, e.payload)) result = a;
          if (opens && parts.shell.dialog == ShellDialog::Menu &&
              std::find(state.path.begin(), state.path.end(), Group(e.payload)) != state.path.end())
            if (auto a = level(r.rect, Group(e.payload))) result = a;
        }
      });
    });
    rects.push_back(shown.rect);
    return result;
  }
};

}  // namespace

std::optional<Action> MenuParts::show(gui::Ui& ui, const gui::Response& button) {
  gui::Context& ctx = ui.ctx();
  if (button.clicked && !state.keys_taken) {
    shell.dialog = shell.dialog == ShellDialog::Menu ? ShellDialog::None : ShellDialog::Menu;
    state.path.clear();
    state.selected_group = Group::None;
    state.selected_index = 0;
    state.keyboard = !button.pointer_clicked;
    if (state.keyboard) state.selected_group = Group::Root;
  }
  if (shell.dialog != ShellDialog::Menu) return std::nullopt;
  shell.dialog_open = true;
  std::vector<gui::Rect> rects{button.rect};
  Levels levels{*this, ctx, rects};
  std::optional<Action> action = levels.level(button.rect, Group::Root);
  if (ctx.pointer_pressed() && !action) {
    auto at = ctx.press_pos();
    bool inside = at && std::any_of(rects.begin(), rects.end(), [&](gui::Rect r) { return r.contains(*at); });
    if (!inside) {
      shell.dialog = ShellDialog::None;
      ctx.request_focus(ids::main_menu());
    }
  }
  return action;
}

}  // namespace vornet::ui::menu
