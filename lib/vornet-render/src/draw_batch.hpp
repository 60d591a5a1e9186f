#pragma once
// Draws of one pass that differ only in where their triangles and placements
// lie in shared buffers go to the device together, as one call where it can:
// a software device records each draw on the thread that draws the frame,
// validating its state again, so a model of hundreds of parts in one material
// costs the frame far less as a few calls.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vornet-gpu/device.hpp"

namespace vornet::render {

class DrawBatch {
 public:
  // Queues one draw; its uniform bytes are copied. A draw that may not join
  // others (its surface opts out of batching) goes out on its own.
  void add(const gpu::PipelineState& state, const gpu::DrawItem& item, bool joins = true);
  // Draws the queued draws and empties the queue. Draws that go together
  // keep their order among themselves; each group goes out where its first
  // draw was queued (so draws queued nearest first still mostly are).
  // With `together` off, every draw goes out on its own in queued order.
  void draw(gpu::Pass& pass, bool together = true);
  [[nodiscard]] std::size_t size() const { return draws_.size(); }
  // Groups the queued draws make (each goes out as one call or a few).
  [[nodiscard]] std::size_t groups() const { return groups_.size(); }

  // Everything of a draw but its uniforms and where its indices, vertices
  // and instances lie, as bytes: draws with equal keys and equal uniforms
  // go together. Built on the stack for every queued draw (a model queues
  // a thousand a frame), compared only with the groups of the same hash.
  static constexpr std::size_t kKeyBytes = 256;
  struct Key {
    std::array<char, kKeyBytes> bytes{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view view() const { return {bytes.data(), size}; }
  };
  static Key key_of(const gpu::PipelineState& state, const gpu::DrawItem& item);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Group {
    gpu::PipelineState state;
    gpu::DrawItem item;
    std::string uniforms;
    Key key;
    std::size_t next = kNone;  // the next group of the same hash
    std::vector<gpu::DrawRange> ranges;
  };
  std::vector<Group> groups_;
  std::unordered_map<std::uint64_t, std::size_t> index_;  // hash -> its first group
  std::vector<std::pair<std::size_t, gpu::DrawRange>> draws_;  // (group, range) in queued order
};

}  // namespace vornet::render
