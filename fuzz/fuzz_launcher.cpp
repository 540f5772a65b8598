// libFuzzer target for the launcher's decisions.
//
// Input: little-endian UTF-16 units; the first NUL unit splits the launcher's module path from
// its argument text. A first byte of 255 also pads the argument text with 'x' to a length
// just around the command-line limit (chosen by the input's length), so both sides of that
// limit are reached; padded inputs are slow, hence rare.
//
// Invariant: the console variant is chosen exactly when the argument text holds "-c" (which
// "--command" holds too); the directory is the path cut before its last separator, or the
// whole path without one; a plan exists exactly when the child command line fits the limit,
// and then it is directory \ orvane \ file and file, one blank, the argument text unchanged;
// the growing read returns the path exactly when it fits its largest buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/command_line.hpp"

namespace {

using namespace orvane_launcher;

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

void check_directory(std::u16string_view path, std::u16string_view directory) {
  const bool has_separator = path.find_first_of(u"\\/") != std::u16string_view::npos;
  if (!has_separator) {
    check(directory == path);
    return;
  }
  check(directory.size() < path.size());
  check(path.substr(0, directory.size()) == directory);
  check(is_separator(path[directory.size()]));
  check(path.find_first_of(u"\\/", directory.size() + 1) == std::u16string_view::npos);
}

void check_growing_read(const std::u16string& path, std::size_t initial, std::size_t largest) {
  std::vector<std::size_t> capacities;
  const auto read = [&](char16_t* buffer, std::size_t capacity) -> std::size_t {
    check(capacity >= 1 && capacity <= largest);
    check(capacities.empty() || capacity == std::min(2 * capacities.back(), largest));
    capacities.push_back(capacity);
    if (path.empty()) return 0;
    const std::size_t copied = std::min(path.size(), capacity - 1);
    std::copy_n(path.begin(), copied, buffer);
    buffer[copied] = u'\0';
    return path.size() < capacity ? path.size() : capacity;
  };
  const auto result = read_with_growing_buffer<char16_t>(read, initial, largest);
  const bool fits = !path.empty() && path.size() < largest;
  check(result.has_value() == fits);
  if (result) check(*result == path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t filler_selector = data[0];
  std::u16string units;
  for (std::size_t i = 1; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  const std::size_t split = units.find(u'\0');
  const std::u16string path = units.substr(0, split);
  std::u16string arguments;
  if (split != std::u16string::npos) arguments = units.substr(split + 1);
  if (filler_selector == 255) {
    // 32752..32759 units: the longest text that fits is 32755 for "orvanew.exe ", 32756 for
    // "orvane.exe ".
    const std::size_t padded = kCommandLineCapacity - 15 + size % 8;
    if (arguments.size() < padded) arguments.resize(padded, u'x');
  }

  const Variant variant = choose_variant(arguments);
  const bool holds_dash_c = arguments.find(u"-c") != std::u16string::npos;
  check((variant == Variant::console) == holds_dash_c);
  const std::u16string_view file = interpreter_file(variant);
  check(file == (holds_dash_c ? u"orvane.exe" : u"orvanew.exe"));
  check(creation_flag(variant) == (holds_dash_c ? kCreateNewConsole : kCreateNoWindow));

  const std::u16string_view directory = executable_directory(path);
  check_directory(path, directory);

  const auto plan = plan_launch(path, arguments);
  const std::size_t line_size = file.size() + 1 + arguments.size();
  check(plan.has_value() == (line_size < kCommandLineCapacity));
  if (plan) {
    check(plan->creation_flags == creation_flag(variant));
    check(plan->application == std::u16string(directory) + u"\\orvane\\" + std::u16string(file));
    check(plan->command_line.size() == line_size);
    check(std::u16string_view(plan->command_line).substr(0, file.size()) == file);
    check(plan->command_line[file.size()] == u' ');
    check(std::u16string_view(plan->command_line).substr(file.size() + 1) == arguments);
  }

  check_growing_read(path, 1 + filler_selector % 8, 64 + filler_selector % 64);
  return 0;
}
