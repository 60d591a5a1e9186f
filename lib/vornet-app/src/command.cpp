#include <array>
#include <type_traits>
#include <utility>

#include "vornet-app/application.hpp"

namespace vornet::app::application {

namespace {
using CommandBuild = void (*)(CommandAlternatives&, void*, bool);

template <std::size_t I>
void command_build(CommandAlternatives& into, void* object, bool movable) {
  using T = std::variant_alternative_t<I, CommandAlternatives>;
  if constexpr (std::is_copy_constructible_v<T>) {
    if (!movable) {
      into.emplace<I>(*static_cast<const T*>(object));
      return;
    }
  }
  // A command that cannot be copied reaches here only as an rvalue: the
  // constructor's constraint refuses it otherwise.
  into.emplace<I>(std::move(*static_cast<T*>(object)));
}

template <std::size_t... I>
constexpr std::array<CommandBuild, sizeof...(I)> command_builds(std::index_sequence<I...>) {
  return {&command_build<I>...};
}

template <std::size_t... I>
constexpr bool command_indices_agree(std::index_sequence<I...>) {
  return ((detail::CommandIndex<std::variant_alternative_t<I, CommandAlternatives>, CommandAlternatives>::value == I) &&
          ...);
}
static_assert(command_indices_agree(std::make_index_sequence<std::variant_size_v<CommandAlternatives>>()),
              "every command is a distinct alternative");

constexpr auto kCommandBuilds = command_builds(std::make_index_sequence<std::variant_size_v<CommandAlternatives>>());
}  // namespace

Command::Command() = default;
Command::Command(Source source) { kCommandBuilds[source.index](*this, source.object, source.movable); }
Command::Command(Command&& other) noexcept = default;
Command& Command::operator=(Command&& other) noexcept = default;
Command::~Command() = default;

}  // namespace vornet::app::application
