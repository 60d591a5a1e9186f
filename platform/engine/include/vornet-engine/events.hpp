#pragma once
// Input as the window layer delivers it (or a test injects it), in order.
#include <cstdint>
#include <string>
#include <variant>

namespace vornet::engine {

struct Resized { std::uint32_t width; std::uint32_t height; };
struct KeyInput { std::int32_t key; std::uint16_t modifiers; bool pressed; bool repeat; };
struct TextInput { std::string text; };
struct PointerMoved { float x; float y; };
struct PointerButton { std::uint8_t button; bool pressed; float x; float y; };
struct Wheel { float dx; float dy; };
struct FileDropped { std::string path; };
struct CloseRequested {};
struct Exposed {};

using Event = std::variant<Resized, KeyInput, TextInput, PointerMoved, PointerButton, Wheel, FileDropped, CloseRequested,
                           Exposed>;

}  // namespace vornet::engine
