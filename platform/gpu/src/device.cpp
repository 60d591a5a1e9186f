/*
 * Scoped frames and passes that stand in front of a device. A frame opens passes, a pass forwards
 * its draws, and ending or destroying either one closes it on the device. Both hold a plain device
 * pointer that turns null once closed or moved from, so the device must outlive whatever is still
 * open.
 */
#include "vornet-gpu/device.hpp"

namespace vornet::gpu {

Device::~Device() = default;

void Device::report_lost(LossReason reason, const std::string& text) {
  if (lost_) return;
  // Set before the callbacks run, so that a loss reported from inside one returns above instead of
  // recursing; only the first reason is passed on.
  lost_ = true;
  if (on_lost_) on_lost_(reason, text);
  for (auto& watcher : loss_watchers_) watcher(reason, text);
}

Frame Device::begin_frame() {
  in_frame_ = true;
  return Frame(this);
}

Pass Device::pass_outside_frame(TargetHandle target, const PassDesc& desc) {
  begin_pass(target, desc);
  in_pass_ = true;
  return Pass(this);
}

// The source lets go of the device, or its destructor would end the pass this one now holds.
Pass::Pass(Pass&& other) noexcept : device_(other.device_) { other.device_ = nullptr; }
Pass::~Pass() { end(); }

void Pass::draw(const PipelineState& state, const DrawItem& item) {
  if (device_ != nullptr) device_->draw(state, item);
}

void Pass::draw_ranges(const PipelineState& state, const DrawItem& item, std::span<const DrawRange> ranges) {
  if (device_ != nullptr) device_->draw_ranges(state, item, ranges);
}

void Pass::mark(std::string_view what) {
  if (device_ != nullptr) device_->mark_pass(what);
}

void Device::draw_ranges(const PipelineState& state, const DrawItem& item, std::span<const DrawRange> ranges) {
  // One copy serves every range, since the loop overwrites the same five fields each time.
  DrawItem one = item;
  for (const DrawRange& r : ranges) {
    one.vertex_offset = r.vertex_offset;
    one.index_offset = r.index_offset;
    one.count = r.count;
    one.instance_offset = r.instance_offset;
    one.instance_count = r.instance_count;
    draw(state, one);
  }
}

void Pass::end() {
  if (device_ == nullptr) return;
  device_->end_pass();
  device_->in_pass_ = false;
  device_ = nullptr;
}

Frame::Frame(Frame&& other) noexcept : device_(other.device_) { other.device_ = nullptr; }
Frame::~Frame() {
  if (device_ != nullptr) submit();
}

Pass Frame::pass(TargetHandle target, const PassDesc& desc) {
  device_->begin_pass(target, desc);
  device_->in_pass_ = true;
  return Pass(device_);
}

void Frame::blit(TargetHandle source, TargetHandle destination) { device_->blit(source, destination); }

Result<ReadbackHandle> Frame::read(TargetHandle target) { return device_->read(target); }

void Frame::dispatch(const DispatchItem& item) {
  if (device_ != nullptr) device_->dispatch(item);
}

std::uint64_t Frame::submit() {
  if (device_ == nullptr) return 0;
  Device* device = device_;
  // Cleared first, so a second call returns 0 and the destructor does not submit again.
  device_ = nullptr;
  std::uint64_t marker = device->submit();
  device->in_frame_ = false;
  return marker;
}

}  // namespace vornet::gpu
