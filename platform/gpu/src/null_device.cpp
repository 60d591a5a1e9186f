// The device that draws nothing, for logic tests and fault injection.
#include <map>

#include "slots.hpp"
#include "validate.hpp"
#include "vornet-gpu/device.hpp"

namespace vornet::gpu {
namespace {

struct NullBuffer { std::uint64_t size; };
struct NullTexture { std::uint64_t bytes; };
struct NullTarget { TargetDesc desc; TextureHandle texture; };
struct NullReadback { std::uint64_t marker; std::uint32_t width, height; };

class NullDevice final : public Device {
 public:
  NullDevice(const Caps& caps, FaultPlan plan) : caps_(caps), plan_(plan) {
    if (caps_.renderer.empty()) caps_.renderer = "null";
    if (caps_.max_texture_2d == 0) caps_.max_texture_2d = 16384;
  }
  ~NullDevice() override = default;

  const Caps& caps() const override { return caps_; }
  Counters counters() const override { return counters_; }

  Result<BufferHandle> create_buffer(const BufferDesc& desc, std::span<const std::byte> data) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (auto s = detail::check_buffer(desc, data); !s) return std::unexpected(s.error());
    counters_.buffer_bytes += desc.size;
    ++counters_.live_buffers;
    return buffers_.insert<BufferHandle>({desc.size});
  }
  Status update_buffer(BufferHandle buffer, std::uint64_t offset, std::span<const std::byte> data) override {
    if (lost_) return std::unexpected(GpuError(ErrorKind::Lost, "Graphics device was lost"));
    NullBuffer* b = buffers_.find(buffer);
    if (b == nullptr) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Unknown buffer"));
    if (offset > b->size || data.size() > b->size - offset)
      return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Buffer update out of range"));
    return {};
  }
  void destroy(BufferHandle buffer) override {
    if (auto b = buffers_.take(buffer)) {
      counters_.buffer_bytes -= b->size;
      --counters_.live_buffers;
    }
  }

  Result<TextureHandle> create_texture(const TextureDesc& desc, std::span<const std::byte> data) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (auto s = detail::check_texture(desc, data, caps_); !s) return std::unexpected(s.error());
    std::uint64_t bytes = chain_bytes(desc.format, desc.width, desc.height, desc.levels).value_or(0);
    counters_.texture_bytes += bytes;
    ++counters_.live_textures;
    return textures_.insert<TextureHandle>({bytes});
  }
  void destroy(TextureHandle texture) override {
    if (auto t = textures_.take(texture)) {
      counters_.texture_bytes -= t->bytes;
      --counters_.live_textures;
    }
  }

  Result<ProgramHandle> create_program(const ProgramDesc& desc) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (desc.vertex.empty() || desc.fragment.empty())
      return std::unexpected(GpuError(ErrorKind::Compile, "Shader program " + desc.label + " has no source"));
    ++counters_.live_programs;
    return programs_.insert<ProgramHandle>(0);
  }
  void destroy(ProgramHandle program) override {
    if (programs_.take(program)) --counters_.live_programs;
  }

  Result<TargetHandle> create_target(const TargetDesc& desc) override {
    if (auto s = gate(); !s) return std::unexpected(s.error());
    if (auto s = detail::check_target(desc, caps_); !s) return std::unexpected(s.error());
    TextureHandle texture = textures_.insert<TextureHandle>({0});
    ++counters_.live_targets;
    return targets_.insert<TargetHandle>({desc, texture});
  }
  void destroy(TargetHandle target) override {
    if (auto t = targets_.take(target)) {
      textures_.take(t->texture);
      --counters_.live_targets;
    }
  }
  TextureHandle target_texture(TargetHandle target) const override {
    auto* t = const_cast<NullDevice*>(this)->targets_.find(target);
    return t != nullptr ? t->texture : TextureHandle{};
  }
  TargetHandle screen() const override { return TargetHandle{}; }
  void set_screen_size(std::uint32_t, std::uint32_t) override {}

  void poll() override {
    if (completed_ < submitted_) completed_ = submitted_;
    run_callbacks();
  }
  void wait(std::uint64_t) override { poll(); }
  void on_completed(std::uint64_t marker, std::function<void()> fn) override {
    callbacks_.emplace(marker, std::move(fn));
  }
  std::uint64_t submitted() const override { return submitted_; }
  std::uint64_t completed() const override { return completed_; }

  std::optional<Image> take_readback(ReadbackHandle handle) override {
    NullReadback* r = readbacks_.find(handle);
    if (r == nullptr || r->marker > completed_) return std::nullopt;
    Image image{r->width, r->height, std::vector<std::uint8_t>(std::size_t{r->width} * r->height * 4, 0)};
    readbacks_.take(handle);
    return image;
  }

 protected:
  void begin_pass(TargetHandle, const PassDesc&) override {}
  void draw(const PipelineState& state, const DrawItem& item) override {
    if (lost_) return;
    if (programs_.find(state.program) == nullptr || buffers_.find(item.vertices) == nullptr) {
      report_error("Draw names a destroyed program or buffer");
      return;
    }
    ++frame_draws_;
    frame_triangles_ += std::uint64_t{item.count} / 3 * item.instance_count;
  }
  void end_pass() override {}
  void blit(TargetHandle, TargetHandle) override {}
  Result<ReadbackHandle> read(TargetHandle target) override {
    NullTarget* t = targets_.find(target);
    if (t == nullptr) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "Unknown target"));
    return readbacks_.insert<ReadbackHandle>({submitted_ + 1, t->desc.width, t->desc.height});
  }
  std::uint64_t submit() override {
    ++submitted_;
    ++submits_;
    counters_.draws = frame_draws_;
    counters_.triangles = frame_triangles_;
    frame_draws_ = frame_triangles_ = 0;
    if (plan_.lose_at_submit != 0 && submits_ == plan_.lose_at_submit)
      report_lost(LossReason::Guilty, "Graphics device was lost (injected)");
    return submitted_;
  }

 private:
  Status gate() {
    if (lost_) return std::unexpected(GpuError(ErrorKind::Lost, "Graphics device was lost"));
    ++creates_;
    if (plan_.fail_create_at != 0 &&
        (creates_ == plan_.fail_create_at || (plan_.fail_create_forever && creates_ > plan_.fail_create_at)))
      return std::unexpected(GpuError(ErrorKind::OutOfMemory, "Graphics memory exhausted (injected)"));
    return {};
  }
  void run_callbacks() {
    while (!callbacks_.empty() && callbacks_.begin()->first <= completed_) {
      auto fn = std::move(callbacks_.begin()->second);
      callbacks_.erase(callbacks_.begin());
      fn();
    }
  }

  Caps caps_;
  FaultPlan plan_;
  Counters counters_;
  detail::Slots<NullBuffer> buffers_;
  detail::Slots<NullTexture> textures_;
  detail::Slots<int> programs_;
  detail::Slots<NullTarget> targets_;
  detail::Slots<NullReadback> readbacks_;
  std::multimap<std::uint64_t, std::function<void()>> callbacks_;
  std::uint64_t submitted_ = 0, completed_ = 0, creates_ = 0, submits_ = 0;
  std::uint64_t frame_draws_ = 0, frame_triangles_ = 0;
};

}  // namespace

std::unique_ptr<Device> create_null_device(const Caps& caps, FaultPlan plan) {
  return std::make_unique<NullDevice>(caps, plan);
}

}  // namespace vornet::gpu
