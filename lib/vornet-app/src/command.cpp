#include <array>
#include <new>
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

// Moving goes through a table of the same kind: the variant's own move
// constructor and assignment cost several times more to compile with this
// many alternatives. Every alternative moves without throwing, so a command
// is never left without a value and one that is moved from keeps its
// alternative, moved from, as the variant's own moves leave it.
using CommandMove = void (*)(CommandAlternatives&, CommandAlternatives&);

template <std::size_t I>
void command_move(CommandAlternatives& into, CommandAlternatives& from) {
  into.emplace<I>(std::move(*std::get_if<I>(&from)));
}

template <std::size_t... I>
constexpr std::array<CommandMove, sizeof...(I)> command_moves(std::index_sequence<I...>) {
  return {&command_move<I>...};
}

template <std::size_t... I>
constexpr bool commands_move_without_throwing(std::index_sequence<I...>) {
  return (std::is_nothrow_move_constructible_v<std::variant_alternative_t<I, CommandAlternatives>> && ...);
}
static_assert(commands_move_without_throwing(std::make_index_sequence<std::variant_size_v<CommandAlternatives>>()),
              "a command that could throw while it moves would need the variant's own moves");

constexpr auto kCommandMoves = command_moves(std::make_index_sequence<std::variant_size_v<CommandAlternatives>>());
}  // namespace

static_assert(sizeof(CommandAlternatives) <= Command::kSize && alignof(CommandAlternatives) <= Command::kAlignment,
              "the command's room holds every alternative");

Command::Command() { new (storage_) CommandAlternatives(); }
Command::Command(Source source) : Command() {
  kCommandBuilds[source.index](alternatives(), source.object, source.movable);
}
Command::Command(Command&& other) noexcept : Command() {
  if (!other.alternatives().valueless_by_exception()) kCommandMoves[other.index()](alternatives(), other.alternatives());
}
Command& Command::operator=(Command&& other) noexcept {
  if (this != &other && !other.alternatives().valueless_by_exception())
    kCommandMoves[other.index()](alternatives(), other.alternatives());
  return *this;
}
Command::~Command() { alternatives().~CommandAlternatives(); }

CommandAlternatives& Command::alternatives() { return *std::launder(reinterpret_cast<CommandAlternatives*>(storage_)); }
const CommandAlternatives& Command::alternatives() const {
  return *std::launder(reinterpret_cast<const CommandAlternatives*>(storage_));
}
std::size_t Command::index() const { return alternatives().index(); }

}  // namespace vornet::app::application
