// Copying a command into the model rig's record. Only the application's
// commands are needed here: the desk's and the fixtures' headers would only
// add to the memory that instantiating a copy of each command type takes.
#include <any>
#include <type_traits>
#include <variant>

#include "vornet-app/application.hpp"

namespace model_test {

std::any copy_of(const vornet::app::application::Command& command) {
  return std::visit(
      [](const auto& one) -> std::any {
        if constexpr (std::is_copy_constructible_v<std::decay_t<decltype(one)>>) return one;
        else return {};
      },
      command);
}

}  // namespace model_test
