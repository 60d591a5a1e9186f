// BC7 blocks, all eight modes.
#include <utility>

#include "bc7_tables.hpp"
#include "vornet-image/blocks.hpp"

namespace vornet::image {

namespace {

class BitReader {
 public:
  explicit BitReader(const std::uint8_t* block) : block_(block) {}
  int take(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++pos_) value |= ((block_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
    return value;
  }

 private:
  const std::uint8_t* block_;
  int pos_ = 0;
};

}  // namespace

void decode_bc7(const std::uint8_t* block, std::uint8_t* rgba) {
  int mode = 0;
  while (mode < 8 && ((block[0] >> mode) & 1) == 0) ++mode;
  if (mode == 8) {  // reserved: transparent black
    for (int i = 0; i < 64; ++i) rgba[i] = 0;
    return;
  }
  const bc7::ModeInfo& m = bc7::kModes[mode];
  BitReader bits(block);
  bits.take(mode + 1);
  const int partition = bits.take(m.partition_bits);
  const int rotation = bits.take(m.rotation_bits);
  const int selector = bits.take(m.selector_bits);

  int ep[3][2][4] = {};  // subset, endpoint, channel
  for (int c = 0; c < 3; ++c) {
    for (int s = 0; s < m.subsets; ++s) {
      for (int e = 0; e < 2; ++e) ep[s][e][c] = bits.take(m.colour_bits);
    }
  }
  for (int s = 0; s < m.subsets; ++s) {
    for (int e = 0; e < 2; ++e) ep[s][e][3] = m.alpha_bits > 0 ? bits.take(m.alpha_bits) : 0;
  }
  int colour_bits = m.colour_bits;
  int alpha_bits = m.alpha_bits;
  if (m.endpoint_pbits != 0 || m.shared_pbits != 0) {
    int pbit[3][2] = {};
    for (int s = 0; s < m.subsets; ++s) {
      if (m.endpoint_pbits != 0) {
        pbit[s][0] = bits.take(1);
        pbit[s][1] = bits.take(1);
      } else {
        pbit[s][0] = pbit[s][1] = bits.take(1);
      }
    }
    for (int s = 0; s < m.subsets; ++s) {
      for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 4; ++c) ep[s][e][c] = (ep[s][e][c] << 1) | pbit[s][e];
      }
    }
    ++colour_bits;
    if (alpha_bits > 0) ++alpha_bits;
  }
  for (int s = 0; s < m.subsets; ++s) {
    for (int e = 0; e < 2; ++e) {
      for (int c = 0; c < 4; ++c) {
        const int n = c < 3 ? colour_bits : alpha_bits;
        if (n == 0) {
          ep[s][e][c] = 255;
        } else {
          const int v = ep[s][e][c] << (8 - n);
          ep[s][e][c] = v | (v >> n);
        }
      }
    }
  }

  int index[16] = {};
  int index2[16] = {};
  for (int i = 0; i < 16; ++i) {
    const bool anchor = bc7::is_anchor(m.subsets, partition, i);
    index[i] = bits.take(m.index_bits - (anchor ? 1 : 0));
  }
  if (m.index2_bits != 0) {
    for (int i = 0; i < 16; ++i) index2[i] = bits.take(m.index2_bits - (i == 0 ? 1 : 0));
  }

  for (int i = 0; i < 16; ++i) {
    const int s = bc7::subset_of(m.subsets, partition, i);
    int colour_index = index[i];
    int alpha_index = index[i];
    int cb = m.index_bits;
    int ab = m.index_bits;
    if (m.index2_bits != 0) {
      alpha_index = index2[i];
      ab = m.index2_bits;
      if (selector != 0) {
        std::swap(colour_index, alpha_index);
        std::swap(cb, ab);
      }
    }
    const std::uint8_t* cw = bc7::weights(cb);
    const std::uint8_t* aw = bc7::weights(ab);
    int px[4];
    for (int c = 0; c < 3; ++c) px[c] = bc7::interpolate(ep[s][0][c], ep[s][1][c], cw[colour_index]);
    px[3] = bc7::interpolate(ep[s][0][3], ep[s][1][3], aw[alpha_index]);
    if (rotation != 0) std::swap(px[3], px[rotation - 1]);
    for (int c = 0; c < 4; ++c) rgba[i * 4 + c] = static_cast<std::uint8_t>(px[c]);
  }
}

}  // namespace vornet::image
