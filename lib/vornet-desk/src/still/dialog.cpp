// The still dialog: the tool-rail button, starting a still from the options,
// the modal with the live picture, progress, grading and saving, the
// replacement confirmation, and closing (which cancels the still).
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/progress.hpp>
#include <vornet-desk/still/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

#include "vornet-base/log.hpp"
#include "vornet-base/utf8.hpp"

namespace vornet::ui::still {

namespace dialog_detail {

// In seconds, about 30 frames each second. Used while a save is under way and in the passing
// states other than tracing.
constexpr double kRunningRepaint = 0.033;
// While the still traces, the dialog shows its progress and its picture so
// far at the pace the trace publishes that picture: every frame between would
// show the same or a count the eye cannot follow, and each takes processor
// time from the trace. The trace wakes the window when it ends.
constexpr double kTracingRepaint = 0.2;
constexpr gui::Modifiers kPlain{};

// Compares what the controls show with what the still last accepted. preview_content uses it to
// send a new grade, and actions to hold back saving until that grade is in place.
bool differs(const StillGrade& a, const StillGrade& b) {
  auto ne = [](float x, float y) { return !(x == y); };  // a NaN differs from everything
  return ne(a.shadows, b.shadows) || ne(a.midtones, b.midtones) || ne(a.highlights, b.highlights) ||
         ne(a.white_balance, b.white_balance) || a.denoised != b.denoised;
}

// True from the choice of a path until the file is written. Saved and Failed are outside it, so
// the grade controls and the close button work again after either.
bool saving(const JobStatus& s) {
  using S = JobStatus::Stage;
  return s.stage == S::Choosing || s.stage == S::Confirm || s.stage == S::Writing;
}

// 0 means a still can be made; other values give the reason why not, as indexes into kReasons in
// StillUi::button. Having no still control at all counts as 1.
std::uint8_t availability(const DeskFrame& desk) { return desk.services.still ? desk.services.still->availability() : 1; }

// The grade controls go two to a row when a row holds two: with the preview
// as large as the window allows, one slider a row would push the denoise
// switch under the body's scroll edge.
constexpr float kGradeColumn = 250, kGradeGap = 16;

// Two columns need 516 in all: (516 - 16) / 2 is exactly 250. At 515 each half is 249.5 and the
// controls go one under the other.
template <class L, class R> void side_by_side(gui::Ui& ui, L&& left, R&& right) {
  const float half = (ui.available_width() - kGradeGap) / 2;
  if (half < kGradeColumn) {
    left(ui);
    right(ui);
    return;
  }
  ui.horizontal([&](gui::Ui& row) {
    // Both columns at fixed places, whatever the left one's label takes.
    const gui::Vec2 at = row.cursor();
    const float h = row.available_rect().height();
    row.child_at(gui::Rect::from_min_size(at, {half, h}), gui::Layout::top_down(), left);
    row.child_at(gui::Rect::from_min_size({at.x + half + kGradeGap, at.y}, {half, h}), gui::Layout::top_down(), right);
  });
}

}  // namespace dialog_detail

// Turns the still's flags into one state. The order of the tests matters, since several can hold
// at once and later tests rely on the earlier ones having failed.
Display display_of(const StillSnapshot& s) {
  // A requested close wins even over a failure. A still that is merely retiring lets its failure
  // through to the next test.
  if (s.close_requested || (s.retiring && !s.failure)) return Display::Cancelling;
  if (s.failure) return Display::Failed;
  // Comes after the failure test, so a failure is shown even when its job is gone.
  if (!s.job && !s.start_pending) return Display::Closed;
  if (s.start_pending || (s.job && s.progress == 0 && !s.worker && !s.finished)) return Display::Preparing;
  // With no worker, 40 of 64 samples is Tracing, while 64 of 64 and not finished falls through to
  // Finishing.
  if (!s.worker && !s.finished && s.progress < s.samples) return Display::Tracing;
  // An unfinished still with a worker is Finishing when no denoising was asked for, and Denoising
  // otherwise. A worker on a finished still means a grade is being applied; without one the still
  // is Ready.
  if (!s.finished && (!s.worker || !s.denoise)) return Display::Finishing;
  if (s.worker && !s.finished) return Display::Denoising;
  if (s.worker && s.finished) return Display::Adjusting;
  return Display::Ready;
}

void StillUi::button(gui::Ui& ui, DeskFrame& desk) {
  gui::Context& ctx = ui.ctx();
  const std::uint8_t avail = dialog_detail::availability(desk);
  const bool busy = desk.services.still && desk.services.still->busy();
  form_controls::button::Button b;
  b.label = message(ctx, msg::Plain{"ui-still-render"});
  b.icon = Icon::Camera;
  b.icon_only = true;
  b.id = gui::Id::from("model-tool").with("ui-still-render");
  const bool enabled = avail == 0 && !busy && !options_open;
  gui::Response r;
  // The scope keeps the disabled state to this one button and off whatever the rail draws next.
  ui.scope([&](gui::Ui& s) {
    s.set_enabled(enabled);
    r = b.ui(s);
  });
  // The empty first entry keeps the reasons lined up with the availability codes. A button
  // disabled because a still is busy has code 0 and shows its ordinary label.
  constexpr std::string_view kReasons[] = {"", "ui-still-device", "ui-still-model", "ui-still-drawing"};
  if (avail >= 1 && avail <= 3) tooltip::kestrin_disabled_tooltip(r, message(ctx, msg::Plain{kReasons[avail]}));
  else tooltip::kestrin_tooltip(r, b.label);
  if (enabled && r.clicked) {
    // Besides naming the widget that gets focus back, this marks the dialog as in use: while it is
    // set, dialog goes on past the options, and it is cleared when the state reaches Closed.
    return_focus = *b.id;
    options_open = true;
    refusal.reset();
    open = true;
  }
}

// Runs once a frame: the options first, then the still's state, then either the replacement
// question or the main modal, and last the action chosen there. Saving, replacing and refreshing
// are left as a request in services.still_request; starting, grading and closing call the still
// control directly.
void StillUi::dialog(DeskFrame& desk) {
  using namespace dialog_detail;
  gui::Context& ctx = desk.ctx;
  StillControl* still = desk.services.still;
  const StillSnapshot snap = still ? still->snapshot() : StillSnapshot{};
  running = return_focus.has_value() && (snap.job || snap.start_pending);

  if (options_open) {
    // Worked out anew each frame, because the still can become busy or unavailable while the
    // options are open.
    const bool allowed = still && !still->busy() && still->availability() == 0;
    switch (draft.show(desk, allowed, refusal)) {
      // return_focus stays set here, so with no still the code below finds Closed in the same
      // frame and hands the focus back.
      case options::Action::Cancel: options_open = false; break;
      case options::Action::Render: {
        StillOptions o = draft.options;
        // Set on the copy, so the draft keeps the user's options while the still asks for
        // denoising only if a denoiser is there.
        o.denoise = still->denoiser_available();
        if (auto started = still->start(o)) {
          options_open = false;
          refusal.reset();
          denoise_failure.reset();
          denoise_available = o.denoise;
          // Both grades start equal to the options the still was started with, so no adjustment is
          // sent until a control is moved.
          requested = applied = {o.shadows, o.midtones, o.highlights, o.white_balance, o.denoise};
          desk.services.still_request = still_request::Refresh{};
        } else {
          // The options stay open and say why the still could not start.
          refusal = started.error();
        }
        break;
      }
      case options::Action::None: break;
    }
  }
  open = options_open || return_focus.has_value();
  if (!return_focus) return;
  // draft.show has already drawn the options, so the still's own modal must not be drawn over
  // them.
  if (options_open) {
    desk.shell.dialog_open = true;
    return;
  }
  // Takes a fresh snapshot because the options may have started a still since snap was taken.
  // Judged by snap, that still could look Closed, and the dialog would end in the frame that
  // started it.
  const Display d = display_of(still ? still->snapshot() : StillSnapshot{});
  // A denoiser that failed leaves the raw picture: the switch turns off and
  // stays off, and the dialog says why.
  if (snap.denoise_failure && (d == Display::Ready || d == Display::Adjusting) && !denoise_failure) {
    // Clearing the switch in both grades keeps them equal, so turning it off is not taken for a
    // new adjustment. Storing the failure also stops this step from running again for the same
    // still.
    denoise_failure = *snap.denoise_failure;
    denoise_available = false;
    requested.denoised = applied.denoised = false;
  }
  if (d == Display::Closed) {
    // exchange empties return_focus while passing its id on, so the focus is given back once and
    // later frames leave at the early return above.
    ctx.request_focus(*std::exchange(return_focus, std::nullopt));
    open = false;
    return;
  }
  desk.shell.dialog_open = true;
  const JobStatus& save = desk.services.still_save;
  const bool is_saving = saving(save);

  // The replacement question takes the place of the main modal for as long as the save waits for
  // an answer.
  if (save.stage == JobStatus::Stage::Confirm) {
    bool replace = false, cancel = false;
    dialog::Dialog::make(gui::Id::from("still-replace")).show(ctx, [&](dialog::Sections& s) {
      s.body(gui::Id::from("still-replace-body"), std::nullopt, [&](gui::Ui& ui) {
        style::styled_label(ui, style::dialog_title(message(ctx, msg::Plain{"ui-pdf-confirm-replacement"})));
        // A path need not be valid UTF-8, so it is converted for display.
        gui::label(ui, lossy_utf8(save.path.value_or(std::string())));
        ui.horizontal([&](gui::Ui& row) {
          form_controls::button::Button c;
          c.label = message(ctx, msg::Plain{"ui-cancel"});
          c.id = gui::Id::from("still-replace-cancel");
          cancel = c.ui(row).clicked;
          form_controls::button::Button r;
          r.label = message(ctx, msg::Plain{"ui-pdf-replace"});
          r.tone = form_controls::ButtonTone::Primary;
          r.id = gui::Id::from("still-replace-confirm");
          replace = r.ui(row).clicked;
        });
      });
    });
    // Escape answers the question with cancel. If the replace button is clicked in the same frame,
    // the replacement wins.
    if (ctx.consume_key(kPlain, gui::Key::Escape)) cancel = true;
    if (replace) desk.services.still_request = still_request::Replace{};
    else if (cancel) desk.services.still_request = still_request::Cancel{};
    return;
  }

  // Gathers what the user did in this frame. preview_content assigns the whole struct and actions
  // then adds the close and save clicks, so the body must run before the footer or those clicks
  // would be overwritten.
  Body body;
  dialog::Dialog::make(gui::Id::from("render-current-view"))
      .width(std::max(300.0f, preview_size(desk).x))
      .show(ctx, [&](dialog::Sections& s) {
    s.body(gui::Id::from("render-current-view-body"), std::nullopt,
           [&](gui::Ui& ui) { body = preview_content(ui, desk, snap, d, is_saving); });
    s.footer([&](gui::Ui& left) { save_feedback(left, desk.services.still_save, d); },
             [&](gui::Ui& right) { actions(right, body, d, is_saving); });
  });
  // Taken on every pass, even when the state or a save in progress means it will not close the
  // dialog.
  const bool escape = ctx.consume_key(kPlain, gui::Key::Escape);
  // Ready and Failed ask for no further frames unless a save is running, so an open dialog costs
  // nothing extra while nothing changes.
  if (!is_saving && d == Display::Tracing) ctx.request_repaint_after(kTracingRepaint, "still tracing");
  else if (is_saving || (d != Display::Ready && d != Display::Failed))
    ctx.request_repaint_after(kRunningRepaint, "still running");
  // At most one action is taken a frame: saving first, then closing, then a changed grade.
  if (d == Display::Ready && body.save) {
    desk.services.still_request =
        still_request::Save{message(ctx, msg::Plain{"ui-still-save"}), draft.options.width, draft.options.height};
  } else if (!is_saving && (body.close || (escape && d != Display::Cancelling))) {
    // Asks the still to close and leaves return_focus set. The dialog stays, as Cancelling, until
    // a later snapshot reads Closed.
    if (still) still->close();
  } else if (body.grade_changed && still) {
    if (auto ok = still->set_adjustment(requested)) {
      applied = requested;
      ctx.request_repaint("still graded");
      desk.services.still_request = still_request::Refresh{};
    } else {
      // Puts the controls back to the last accepted grade. Otherwise the two would still differ
      // and the refused adjustment would be sent again in the next frame.
      requested = applied;
      log_event(LogLevel::Warn, "Still preview adjustment failed: " + ok.error(), {{"target", "vornet::ui::still"}});
    }
  }
}

// Fits the still's proportions into the content area, with 300 of its height and 100 of its width
// left for the rest of the dialog, and at most 700 wide. A 1920 by 1080 still in an area of 1200
// by 900 has the choice of 1067, 1100 and 700, so it is shown at 700 by 394.
gui::Vec2 StillUi::preview_size(const DeskFrame& desk) const {
  const float a = float(draft.options.width) / float(draft.options.height);
  const gui::Rect screen = desk.content_area;
  float w = std::min({(screen.height() - 300) * a, screen.width() - 100, 700.0f});
  float h = w / a;
  // An area less than 300 high makes the width negative; both sides are then raised to 1.
  if (!std::isnan(w)) w = std::max(w, 1.0f);
  if (!std::isnan(h)) h = std::max(h, 1.0f);
  return {w, h};
}

StillUi::Body StillUi::preview_content(gui::Ui& ui, DeskFrame& desk, const StillSnapshot& s, Display d, bool is_saving) {
  using namespace dialog_detail;
  gui::Context& ctx = ui.ctx();
  Body out;
  ui.set_width(std::max(ui.available_width(), 300.0f));
  style::styled_label(ui, style::dialog_title(message(ctx, msg::Plain{"ui-still-render"})));
  const auto [w, h] = preview_size(desk);
  // Until the first picture arrives a plain field of the same size holds its place, so the dialog
  // does not jump when it comes. A still that failed without a picture takes no space for one.
  if (s.preview) {
    const gui::Rect r = ui.allocate_space({w, h});
    ui.painter().add(gui::ImageShape{r, *s.preview, gui::Rect{{0, 0}, {1, 1}}, gui::Color32::white()});
  } else if (d != Display::Failed) {
    const gui::Rect r = ui.allocate_space({w, h});
    ui.painter().rect_filled(r, gui::Rounding::same(4), Palette::of(ui).field);
  }
  switch (d) {
    case Display::Preparing: kit::pending(ui, message(ctx, msg::Plain{"ui-still-preparing"})); break;
    case Display::Finishing: kit::pending(ui, message(ctx, msg::Plain{"ui-still-finishing"})); break;
    case Display::Denoising: kit::pending(ui, message(ctx, msg::Plain{"ui-still-denoising"})); break;
    case Display::Cancelling: kit::pending(ui, message(ctx, msg::Plain{"ui-still-cancelling"})); break;
    case Display::Tracing: {
      const std::string text = message(ctx, msg::StillSamples{s.progress, draft.options.samples});
      // The divisor is at least 1, so zero samples cannot divide by zero. 16 of 64 samples fill a
      // quarter of the bar.
      kit::progress_bar(ui, float(s.progress) / float(std::max<std::uint32_t>(draft.options.samples, 1)), text);
      gui::label(ui, text);
      break;
    }
    case Display::Failed: {
      gui::label(ui, message(ctx, msg::Plain{"ui-still-failed"}));
      if (s.failure) {
        gui::label(ui, failure::text(ctx, *s.failure));
        if (const auto& cause = s.failure->cause(); cause && !cause->empty()) failure::details(ui, *cause);
      }
      break;
    }
    default: break;
  }
  // The controls stay usable while an adjustment is being applied, so a slider can be dragged on
  // without waiting for the picture.
  const bool grading = d == Display::Adjusting || d == Display::Ready;
  if (grading) {
    ui.scope([&](gui::Ui& g) {
      g.set_enabled(!is_saving);
      auto tonal = [&](float& value, std::string_view id) {
        // The returned function keeps a reference to the value, which is a member of requested and
        // so outlives the call; the slider writes straight into it.
        return [&value, id](gui::Ui& c) { form_controls::slider::slider(c, value, {-2, 2}, msg::Plain{id}); };
      };
      side_by_side(g, tonal(requested.shadows, "ui-still-shadows"), tonal(requested.midtones, "ui-still-midtones"));
      side_by_side(g, tonal(requested.highlights, "ui-still-highlights"), [&](gui::Ui& c) {
        form_controls::slider::slider(c, requested.white_balance, {-1, 1}, msg::Plain{"ui-still-white-balance"});
      });
      g.scope([&](gui::Ui& c) {
        // Off when no denoiser was available at the start or when it has failed since. The scope
        // keeps this from the warning drawn after it.
        c.set_enabled(denoise_available);
        gui::Response r = form_controls::checkbox::checkbox_text(c, requested.denoised, message(ctx, msg::Plain{"ui-still-denoise"}));
        if (denoise_failure) tooltip::kestrin_disabled_tooltip(r, *denoise_failure);
        else if (!denoise_available) tooltip::kestrin_disabled_tooltip(r, message(ctx, msg::Plain{"ui-still-denoiser-unavailable"}));
      });
      if (denoise_failure) gui::label(g, *denoise_failure, Palette::of(g).warning);
    });
  }
  // Changes made while Adjusting gather in requested and go out as one adjustment once the still
  // is Ready, so a drag does not queue a job for each frame.
  out.grade_changed = d == Display::Ready && !is_saving && differs(requested, applied);
  return out;
}

// Fills in the clicks that dialog acts on after the modal is drawn. Each click is also checked
// against its own condition, so a disabled button cannot start anything.
void StillUi::actions(gui::Ui& row, Body& out, Display d, bool is_saving) {
  using namespace dialog_detail;
  gui::Context& ctx = row.ctx();
  const bool grading = d == Display::Adjusting || d == Display::Ready;
  // Right to left: the close button is rightmost, "Save PNG…" before it.
  const bool closing = d == Display::Failed || grading;
  form_controls::button::Button close;
  close.label = message(ctx, msg::Plain{closing ? "ui-close" : "ui-cancel"});
  close.id = gui::Id::from("still-close");
  const bool can_close = !is_saving && d != Display::Cancelling;
  row.scope([&](gui::Ui& b) {
    b.set_enabled(can_close);
    out.close = close.ui(b).clicked && can_close;
  });
  // Before there is a picture to grade, the footer holds just the close button.
  if (!grading) return;
  form_controls::button::Button save;
  save.label = message(ctx, msg::Plain{"ui-still-save"});
  save.tone = form_controls::ButtonTone::Primary;
  save.min_width = 64;
  save.id = gui::Id::from("still-save");
  // The body has already updated requested in this frame, so moving a slider disables saving at
  // once. It comes back when the grade has been applied, so the saved picture is the one that was
  // asked for.
  const bool can_save = d == Display::Ready && !is_saving && !differs(requested, applied);
  row.scope([&](gui::Ui& b) {
    b.set_enabled(can_save);
    out.save = save.ui(b).clicked && can_save;
  });
}

void save_feedback(gui::Ui& ui, const JobStatus& save, Display d) {
  using S = JobStatus::Stage;
  if (d != Display::Adjusting && d != Display::Ready) return;
  gui::Context& ctx = ui.ctx();
  // Keeps two rows free whether or not there is a message, so the footer does not change height
  // when a save starts or ends.
  ui.set_min_height(2 * ctx.fonts().row_height(gui::FontId{14}));
  // While a path is being chosen or confirmed no text is shown, since no file is being written
  // yet.
  if (save.stage == S::Writing) kit::pending(ui, message(ctx, msg::Plain{"ui-still-saving"}));
  else if (save.stage == S::Saved) gui::label(ui, message(ctx, msg::Plain{"ui-still-saved"}));
  else if (save.stage == S::Failed) gui::label(ui, message(ctx, msg::Plain{"ui-still-save-failed"}), Palette::of(ui).danger);
}

}  // namespace vornet::ui::still
