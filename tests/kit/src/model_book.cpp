#include "kit/model_book.hpp"

#include "kit/bimx_book.hpp"

namespace kit::book {

std::vector<std::uint8_t> with_model(const std::vector<std::uint8_t>& payload, bool sda) {
  Book b;
  Model m;
  m.sda = sda;
  m.legacy = !sda;
  b.models.push_back(m);
  auto all = files(b);
  find(all, guid(m.seed) + (sda ? ".sda" : ".bimx"))->bytes = payload;
  return bxpk(all);
}

}  // namespace kit::book
