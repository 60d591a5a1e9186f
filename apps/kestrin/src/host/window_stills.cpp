#include "host/window_stills.hpp"

#include <utility>

#include "vornet-render/bridge.hpp"

namespace vornet::host::window_stills {

namespace window_stills_detail {

// The dialog's and the agents' options as the renderer takes them; both
// carry the same fourteen members.
template <typename From>
render::still::Options renderer_options(const From& o) {
  render::still::Options r;
  r.width = o.width;
  r.height = o.height;
  r.samples = o.samples;
  r.exposure = o.exposure;
  r.max_bounces = o.max_bounces;
  r.sky_light = o.sky_light;
  r.indirect_light = o.indirect_light;
  r.sun_strength = o.sun_strength;
  r.sun_softness = o.sun_softness;
  r.shadows = o.shadows;
  r.midtones = o.midtones;
  r.highlights = o.highlights;
  r.white_balance = o.white_balance;
  r.denoise = o.denoise;
  return r;
}

app::FailureCode code_of(std::string_view text) {
  for (auto c = static_cast<std::uint8_t>(app::FailureCode::SourceUnavailable);
       c <= static_cast<std::uint8_t>(app::FailureCode::Internal); ++c)
    if (app::code_text(static_cast<app::FailureCode>(c)) == text) return static_cast<app::FailureCode>(c);
  return app::FailureCode::Internal;
}

}  // namespace window_stills_detail

render::still::Denoiser adapt(desktop::still::Denoise denoise) {
  return [denoise = std::move(denoise)](const render::still::Hdr& hdr, const std::atomic<bool>& cancel)
             -> std::expected<render::still::Radiance, std::string> {
    desktop::still::DenoiseInput input;
    input.width = hdr.width;
    input.height = hdr.height;
    input.colour = hdr.colour;
    // The guides go together or not at all.
    if (hdr.albedo && hdr.normal) {
      input.albedo = std::span<const float>(*hdr.albedo);
      input.normal = std::span<const float>(*hdr.normal);
    }
    auto out = denoise(input, cancel);
    if (!out) return std::unexpected(out.error());
    if (out->size() != hdr.colour.size()) return std::unexpected("The denoiser returned a picture of another size");
    return std::move(*out);
  };
}

std::optional<render::still::Denoiser> denoiser() {
  auto found = desktop::still::still_denoiser();
  if (!found) return std::nullopt;
  return adapt(std::move(*found));
}

app::Failure failure_of(const render::still::StillFailure& failure) {
  app::Failure out(window_stills_detail::code_of(failure.code));
  if (failure.cause && !failure.cause->empty()) return std::move(out).with_cause(*failure.cause);
  return out;
}

ui::StillSnapshot snapshot_of(const render::StillCondition& c, const std::optional<render::still::StillFailure>& failure) {
  ui::StillSnapshot s;
  s.start_pending = c.pending;
  s.job = c.job;
  s.close_requested = c.stopping;
  s.retiring = c.retiring;
  s.worker = c.worker;
  s.finished = c.finished;
  s.denoise = c.denoise;
  s.progress = c.progress;
  s.samples = c.samples;
  if (failure) s.failure = failure_of(*failure);
  return s;
}

control::exec::still::Condition control_condition(const render::StillCondition& c, bool failed) {
  control::exec::still::Condition out;
  out.stopping = c.stopping;
  out.retiring = c.retiring;
  out.pending = c.pending;
  out.failed = failed;
  out.job = c.job;
  // The scene is built on the tracing workers; until the first sample it is being prepared.
  out.preparing = c.job && c.progress == 0 && !c.worker && !c.finished;
  out.worker = c.worker;
  out.finished = c.finished;
  out.progress = c.progress;
  out.total = c.samples;
  return out;
}

desktop::still_save::Action save_action(const ui::StillRequest& request,
                                        std::shared_ptr<const render::still::Finished> finished) {
  namespace act = desktop::still_save::action;
  if (const auto* save = std::get_if<ui::still_request::Save>(&request)) {
    // Only a finished picture can be saved; without one the request settles nothing.
    if (!finished || !finished->pixels) return act::Reset{};
    return act::Request{save->title,
                        {finished->images.width, finished->images.height, finished->pixels}};
  }
  if (std::holds_alternative<ui::still_request::Replace>(request)) return act::Replace{};
  if (std::holds_alternative<ui::still_request::Cancel>(request)) return act::Keep{};
  return act::Reset{};
}

// The still as the control execution drives it.
class WindowStills::ControlPort final : public control::exec::still::Renderer {
 public:
  explicit ControlPort(WindowStills& owner) : owner_(owner) {}
  [[nodiscard]] control::exec::still::Condition condition() const override {
    if (!owner_.still_) return {};
    return control_condition(owner_.still_->condition(), owner_.still_->failure().has_value());
  }
  [[nodiscard]] std::uint8_t availability() const override { return owner_.availability_; }
  [[nodiscard]] std::optional<std::string> failure_text() const override {
    if (!owner_.still_ || !owner_.still_->failure()) return std::nullopt;
    return failure_of(*owner_.still_->failure()).text();
  }
  [[nodiscard]] bool denoiser_available() const override { return owner_.denoiser_available(); }
  std::expected<void, std::string> start(const control::exec::still::Options& options) override {
    return owner_.start_options(window_stills_detail::renderer_options(options));
  }
  void close() override { owner_.close(); }
  [[nodiscard]] std::optional<control::exec::still::Image> finished() const override {
    auto done = owner_.still_ ? owner_.still_->finished() : nullptr;
    if (!done || !done->pixels) return std::nullopt;
    return control::exec::still::Image{done->images.width, done->images.height, done->pixels, done->shows_denoised,
                                       done->denoise_failure};
  }
  [[nodiscard]] std::function<void()> wake() const override { return owner_.wake_; }

 private:
  WindowStills& owner_;
};

WindowStills::WindowStills(std::shared_ptr<gui::TextureRegistry> registry, std::function<void()> wake)
    : registry_(std::move(registry)), wake_(std::move(wake)) {}

void WindowStills::frame(render::Still* still, std::uint8_t availability) {
  still_ = still;
  availability_ = still ? availability : 1;
  auto [revision, pixels] =
      still ? still->preview() : std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>>{};
  if (!pixels) {
    preview_ = {};
    preview_revision_ = 0;
    return;
  }
  if (revision == preview_revision_ && preview_) return;
  // The preview is the still's own size: the finished picture's, else the job's.
  const auto condition = still->condition();
  auto done = still->finished();
  const std::uint32_t w = done ? done->images.width : condition.width;
  const std::uint32_t h = done ? done->images.height : condition.height;
  if (pixels->size() != std::size_t{w} * h * 4) return;
  std::vector<std::uint8_t> rgba(*pixels);
  if (preview_ && preview_width_ == w && preview_height_ == h &&
      registry_->update_image(preview_.id(), w, h, std::move(rgba))) {
    preview_revision_ = revision;
    return;
  }
  if (auto id = registry_->add_image("still-preview", w, h, *pixels, gui::TextureFilter::Linear)) {
    preview_ = gui::RegisteredTexture(registry_, *id);
    preview_width_ = w;
    preview_height_ = h;
    preview_revision_ = revision;
  }
}

std::optional<gui::TextureId> WindowStills::preview() const {
  if (!preview_) return std::nullopt;
  return preview_.id();
}

bool WindowStills::busy() const { return still_ && still_->busy(); }

ui::StillSnapshot WindowStills::snapshot() const {
  if (!still_) return {};
  auto s = snapshot_of(still_->condition(), still_->failure());
  s.preview = preview();
  if (auto done = still_->finished()) s.denoise_failure = done->denoise_failure;
  return s;
}

std::optional<std::string> WindowStills::invalid(const ui::StillOptions& options) const {
  if (auto message = render::still::validate(window_stills_detail::renderer_options(options)))
    return std::string(*message);
  return std::nullopt;
}

bool WindowStills::denoiser_available() const { return desktop::still::executable().has_value(); }

std::expected<void, std::string> WindowStills::start_options(const render::still::Options& options) {
  if (!still_) return std::unexpected(std::string(render::Still::kDeviceText));
  return still_->start(options, options.denoise ? denoiser() : std::nullopt);
}

std::expected<void, std::string> WindowStills::start(const ui::StillOptions& options) {
  return start_options(window_stills_detail::renderer_options(options));
}

std::expected<void, std::string> WindowStills::set_adjustment(const ui::StillGrade& grade) {
  if (!still_) return std::unexpected(std::string("The still has closed"));
  return still_->set_adjustment({grade.shadows, grade.midtones, grade.highlights, grade.white_balance, grade.denoised});
}

void WindowStills::close() {
  if (still_) still_->close();
}

void WindowStills::carry_out(ui::Services& services, desktop::still_save::Save& save) const {
  auto request = std::exchange(services.still_request, std::nullopt);
  if (!request) return;
  save.apply(save_action(*request, still_ ? still_->finished() : nullptr));
}

void WindowStills::control_step(control::exec::Control& control,
                                const std::function<void(std::chrono::milliseconds)>& repaint) {
  ControlPort port(*this);
  control.advance_still(port, repaint);
}

void install(engine::App& app, std::shared_ptr<gui::TextureRegistry> registry, std::function<void()> wake) {
  render::install_still(app, wake);
  app.world().insert(std::make_shared<WindowStills>(std::move(registry), std::move(wake)));
}

WindowStills* bind(engine::World& world) {
  auto* held = world.get<std::shared_ptr<WindowStills>>();
  if (held == nullptr || !*held) return nullptr;
  auto* still = world.get<render::Still>();
  auto* bridge = world.get<render::ModelBridge>();
  auto* report = world.get<render::ModelReport>();
  const std::uint8_t availability =
      still && bridge && report ? render::Still::availability(*bridge, *report) : std::uint8_t{1};
  (*held)->frame(still, availability);
  return held->get();
}

}  // namespace vornet::host::window_stills
