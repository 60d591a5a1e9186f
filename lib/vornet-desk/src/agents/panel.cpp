// The agents button and its pop-down: access switch, setup prompt, the
// connected agent's activity and recent work, and disconnecting.
#include <vornet-desk/agents/parts.hpp>
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <algorithm>

namespace vornet::ui::agents {

namespace panel_detail {

constexpr double kCopyFeedback = 2.0;
constexpr float kWidth = 360;

std::string without_isolation(std::string s) {
  for (std::string_view mark : {"\u2068", "\u2069"})
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, mark.size());
  return s;
}

gui::Frame box(const gui::Ui& ui) {
  const bool dark = ui.visuals().dark_mode;
  return gui::Frame{gui::Margin{12, 12, 8, 8}, gui::Rounding::same(6), {},
                    dark ? gui::Color32::rgb(40, 42, 45) : gui::Color32::white(),
                    gui::Stroke{1, dark ? gui::Color32::rgb(73, 81, 89) : gui::Color32::rgb(206, 213, 223)}};
}

}  // namespace panel_detail

std::uint8_t sparkle_state(const AgentPresence& presence) {
  if (presence.agent_name) return presence.activity ? 3 : 2;
  return presence.access_enabled ? 1 : 0;
}

bool AgentsParts::button(gui::Ui& ui) {
  const AgentPresence& presence = desk.services.agents;
  if (!presence.feature_shown) return false;
  gui::Context& ctx = ui.ctx();
  gui::Response r = ui.allocate_with_id(ids::agents_button(), {32, 32}, gui::Sense::click_());
  const std::string name = presence.agent_name.value_or(std::string());
  std::string tip = message(ctx, msg::Plain{"ui-agents"});
  if (presence.agent_name) {
    std::string doing = presence.activity ? rows::activity_text(ctx, *presence.activity, false) : std::string();
    tip = doing.empty() ? message(ctx, msg::Text{"ui-agents-connected", name})
                        : message(ctx, msg::Named{"ui-agents-tooltip-working", 0, name, doing});
  }
  ui.describe(r, gui::AccessInfo{gui::Role::Button, message(ctx, msg::Plain{"ui-agents"}), {}, true, agents.open});
  const Palette& p = Palette::of(ui);
  const auto look = form_controls::button::paint(p, form_controls::ButtonTone::Quiet,
                                                 {true, agents.open, form_controls::pointer_of(r)}, false);
  ui.painter().rect(r.rect, gui::Rounding::same(6), look.fill, gui::Stroke{look.stroke_width, look.stroke});
  const std::uint8_t state = sparkle_state(presence);
  // Only work shown moves the sparkle: a connected agent that does nothing
  // shown keeps it still, so a window at rest draws no frame for it.
  const bool moving = state == 3;
  sparkle::paint(ui.painter(), state, ui.visuals().dark_mode, r.rect.center() - gui::Vec2{10, 10},
                 moving ? ctx.time() : 0.0);
  if (moving) ctx.request_repaint_after(0.033, "agent working");
  if (focus::visible(r)) ui.painter().rect_stroke(r.rect, gui::Rounding::same(6), gui::Stroke{2, p.accent});
  tooltip::kestrin_tooltip(r, tip);
  if (r.clicked) {
    agents.open = !agents.open;
    ctx.request_repaint("agents pop-down");
  }
  if (agents.open) popdown(r.rect);
  return true;
}

void AgentsParts::close() {
  agents.open = false;
  desk.ctx.request_focus(ids::agents_button());
}

void AgentsParts::popdown(gui::Rect button) {
  gui::Context& ctx = desk.ctx;
  desk.shell.dialog_open = true;
  const gui::Rect screen = ctx.screen_rect();
  const float x = std::min(button.max.x, screen.max.x - panel_detail::kWidth);
  gui::Response r = floating::Floating::make(gui::Id::from("agents-popdown"), {x, screen.min.y + 72})
                        .width(panel_detail::kWidth)
                        .foreground()
                        .frame([](gui::Ui& ui, floating::Card c) {
                          c.inner = gui::Margin::same(16);
                          (void)ui;
                          return c;
                        })
                        .show(ctx, [&](gui::Ui& ui) {
                          ui.spacing().item_spacing.y = 12;
                          if (desk.services.agents.agent_name) connected(ui);
                          else not_connected(ui);
                        });
  desk.layout.occluders.push_back(r.rect);
  if (ctx.pointer_pressed())
    if (auto at = ctx.press_pos(); at && !r.rect.contains(*at) && !button.contains(*at)) agents.open = false;
}

void AgentsParts::not_connected(gui::Ui& ui) {
  gui::Context& ctx = ui.ctx();
  const AgentPresence& presence = desk.services.agents;
  const Palette& p = Palette::of(ui);
  ui.horizontal([&](gui::Ui& row) {
    style::styled_label(row, style::emphasis(message(ctx, msg::Plain{"ui-agents"})));
    if (presence.access_enabled)
      row.child_at(gui::Rect{row.cursor(), row.max_rect().max}, gui::Layout::right_to_left(), [&](gui::Ui& r) {
        rows::dot(r);
        gui::label(r, message(ctx, msg::Plain{"ui-agents-waiting"}), p.muted_text, gui::FontId{12});
      });
  });
  if (!presence.access_enabled) gui::label(ui, message(ctx, msg::Plain{"ui-agents-intro"}), p.muted_text);
  access_switch(ui);
  issue(ui);
  if (!presence.access_enabled || !presence.cli_path) return;
  gui::separator(ui);
  style::styled_label(ui, style::emphasis(message(ctx, msg::Plain{"ui-agents-connect"})));
  gui::label(ui, message(ctx, msg::Plain{"ui-agents-connect-hint"}), p.muted_text);
  const std::string prompt = message(ctx, msg::Text{"ui-agents-install-prompt", *presence.cli_path});
  panel_detail::box(ui).show(ui, [&](gui::Ui& in) {
    in.set_width(in.available_width());
    in.horizontal([&](gui::Ui& row) {
      const double now = ctx.time();
      const bool recent = agents.copied_at && now - *agents.copied_at < panel_detail::kCopyFeedback;
      row.child_at(gui::Rect{row.cursor(), row.max_rect().max}, gui::Layout::right_to_left(), [&](gui::Ui& r) {
        form_controls::button::Button copy;
        copy.label = message(ctx, msg::Plain{recent ? "ui-agents-copied" : "ui-agents-copy"});
        copy.icon = recent ? Icon::Check : Icon::Copy;
        copy.id = gui::Id::from("agents-copy");
        if (copy.ui(r).clicked) {
          ctx.copy_text(panel_detail::without_isolation(prompt));
          agents.copied_at = now;
          ctx.request_repaint_after(panel_detail::kCopyFeedback, "copy feedback");
        } else if (recent) {
          ctx.request_repaint_after(panel_detail::kCopyFeedback - (now - *agents.copied_at), "copy feedback");
        }
        r.with_layout(gui::Layout::top_down(), [&](gui::Ui& left) { gui::label(left, prompt); });
      });
    });
  });
}

void AgentsParts::connected(gui::Ui& ui) {
  gui::Context& ctx = ui.ctx();
  const AgentPresence& presence = desk.services.agents;
  const Palette& p = Palette::of(ui);
  ui.horizontal([&](gui::Ui& row) {
    const std::string disconnect = message(ctx, msg::Plain{"ui-agents-disconnect"});
    const float button_w = ctx.fonts().layout({disconnect, gui::FontId{14}}).get()->size.x;
    const float width = std::max(0.0f, row.available_width() - button_w - 26 - row.spacing().item_spacing.x);
    const gui::Rect head = row.allocate_space({width, 32});
    row.child_at(head, gui::Layout::left_to_right(), [&](gui::Ui& h) {
      rows::dot(h);
      kit::line_label(h, message(ctx, msg::Text{"ui-agents-connected", *presence.agent_name}),
                      gui::FontId{14, gui::FontFamily::Semibold}, p.text, h.available_width(), 32, 14);
    });
    form_controls::button::Button b;
    b.label = disconnect;
    b.id = gui::Id::from("agents-disconnect");
    if (b.ui(row).clicked) desk.services.agent_requests.push_back(2);
  });
  if (presence.activity) {
    panel_detail::box(ui).show(ui, [&](gui::Ui& in) {
      in.set_width(in.available_width());
      in.spacing().item_spacing.y = 2;
      const bool dark = in.visuals().dark_mode;
      gui::label(in, message(ctx, msg::Plain{"ui-agents-working-now"}),
                 dark ? gui::Color32::rgb(227, 178, 60) : gui::Color32::rgb(181, 131, 0), gui::FontId{12});
      gui::label(in, rows::activity_text(ctx, *presence.activity, false));
    });
  }
  if (!presence.recent.empty()) ui.scope([&](gui::Ui& r) { rows::recent(r, presence); });
  gui::separator(ui);
  access_switch(ui);
  issue(ui);
}

void AgentsParts::access_switch(gui::Ui& ui) {
  bool on = desk.services.agents.access_enabled;
  if (form_controls::checkbox::checkbox_text(ui, on, message(ui.ctx(), msg::Plain{"ui-agents-enable"})).changed)
    desk.services.agent_requests.push_back(on ? 1 : 0);
}

void AgentsParts::issue(gui::Ui& ui) {
  const auto& issue = desk.services.agents.issue;
  if (!issue) return;
  using K = AgentPresence::Issue::Kind;
  gui::Context& ctx = ui.ctx();
  std::string text = issue->kind == K::AnotherWindow ? message(ctx, msg::Plain{"ui-agents-another-window"})
                     : issue->kind == K::Unavailable ? message(ctx, msg::Text{"ui-agents-unavailable", issue->reason})
                                                     : message(ctx, msg::Text{"ui-agents-not-saved", issue->reason});
  gui::label(ui, text, Palette::of(ui).warning);
}

}  // namespace vornet::ui::agents
