// What the launcher decides before it touches the platform: which interpreter to start, where
// it lies, and the command line it receives. Plain string work on UTF-16 text, so it builds
// and is tested on any host; main_windows.cpp only feeds it and carries out the plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_launcher {

enum class Variant {
  console,     // "orvane.exe" in a new console window
  windowless,  // "orvanew.exe" with no console window
};

// The creation flags the launcher hands to process creation, as the platform defines them.
inline constexpr std::uint32_t kCreateNewConsole = 0x00000010;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// The longest command line process creation accepts, counted in UTF-16 units with the
// terminating null.
inline constexpr std::size_t kCommandLineCapacity = 32767;

// A plain, case-sensitive substring search for "--command", then for "-c", anywhere in the
// text: argument boundaries and quotes do not matter, so "--config" or a path holding "-c"
// selects the console variant too.
Variant choose_variant(std::u16string_view arguments);

std::u16string_view interpreter_file(Variant variant);
std::uint32_t creation_flag(Variant variant);

// The path cut just before its last backslash or forward slash, whichever comes later; the
// whole path when it holds neither.
std::u16string_view executable_directory(std::u16string_view module_path);

// directory \ orvane \ interpreter file
std::u16string interpreter_path(std::u16string_view directory, Variant variant);

// The interpreter file name alone, one blank, then the arguments unchanged.
std::u16string child_command_line(Variant variant, std::u16string_view arguments);

struct LaunchPlan {
  std::u16string application;   // full path of the interpreter executable
  std::u16string command_line;  // what the interpreter receives, without terminator
  std::uint32_t creation_flags;
};

// The whole decision. Empty when the child command line would not fit the platform's limit:
// then nothing is started rather than a cut command line.
std::optional<LaunchPlan> plan_launch(std::u16string_view module_path,
                                      std::u16string_view arguments);

// Reads a text of unknown length through a call with the contract of GetModuleFileNameW:
// read(buffer, capacity) returns the count of units written without the terminator, the full
// capacity when the text was cut, and 0 on failure. The buffer doubles, up to `max_capacity`,
// until the text fits; empty on failure or when even `max_capacity` units are too few.
template <class Char, class Read>
std::optional<std::basic_string<Char>> read_with_growing_buffer(Read read,
                                                                std::size_t initial_capacity,
                                                                std::size_t max_capacity) {
  std::basic_string<Char> buffer;
  std::size_t capacity = initial_capacity < max_capacity ? initial_capacity : max_capacity;
  while (capacity != 0) {
    buffer.assign(capacity, Char{});
    const std::size_t count = read(buffer.data(), capacity);
    if (count == 0) return std::nullopt;
    if (count < capacity) {
      buffer.resize(count);
      return buffer;
    }
    if (capacity == max_capacity) return std::nullopt;
    capacity = capacity <= max_capacity / 2 ? capacity * 2 : max_capacity;
  }
  return std::nullopt;
}

}  // namespace orvane_launcher
