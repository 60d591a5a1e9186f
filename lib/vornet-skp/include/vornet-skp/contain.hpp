#pragma once
// The failure boundary around decoding work: an exception escaping the work
// (a broken internal consistency check) becomes an Internal error.
#include <exception>
#include <string>
#include <type_traits>

#include "vornet-skp/error.hpp"

namespace vornet_skp::contain {

std::string describe_current_exception();

template <typename F>
auto contain(F&& work) -> std::invoke_result_t<F> {
  try {
    return work();
  } catch (...) {
    return std::unexpected(
        SkpError{"SketchUp reader stopped unexpectedly: " + describe_current_exception(), SkpErrorKind::Internal});
  }
}

}  // namespace vornet_skp::contain
