#pragma once
// The held lock on the open project's session, for sources that read it.
#include <utility>

#include "vornet-app/reader.hpp"
#include "vornet-base/mutex.hpp"
#include "vornet-content/session.hpp"

namespace vornet::app::reader {

class SharedSession::Guard : public Share::Guard {
 public:
  explicit Guard(Share::Guard held) : Share::Guard(std::move(held)) {}
};

}  // namespace vornet::app::reader
