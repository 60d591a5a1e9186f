#include "expat_util.hpp"

#include <random>

namespace vornet::xml::detail {

unsigned long process_hash_salt() {
  static const unsigned long salt = [] {
    std::random_device source;
    unsigned long value = 0;
    // Expat takes a salt of zero as "none set" and would draw its own.
    while (value == 0) value = (static_cast<unsigned long>(source()) << 32) ^ source();
    return value;
  }();
  return salt;
}

}  // namespace vornet::xml::detail
