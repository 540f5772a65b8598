#include "launcher/command_line.hpp"

#include <utility>

namespace orvane_launcher {

Variant choose_variant(std::u16string_view arguments) {
  if (arguments.find(u"--command") != std::u16string_view::npos) return Variant::console;
  if (arguments.find(u"-c") != std::u16string_view::npos) return Variant::console;
  return Variant::windowless;
}

std::u16string_view interpreter_file(Variant variant) {
  return variant == Variant::console ? u"orvane.exe" : u"orvanew.exe";
}

std::uint32_t creation_flag(Variant variant) {
  return variant == Variant::console ? kCreateNewConsole : kCreateNoWindow;
}

std::u16string_view executable_directory(std::u16string_view module_path) {
  const std::size_t separator = module_path.find_last_of(u"\\/");
  if (separator == std::u16string_view::npos) return module_path;
  return module_path.substr(0, separator);
}

std::u16string interpreter_path(std::u16string_view directory, Variant variant) {
  std::u16string path(directory);
  path += u"\\orvane\\";
  path += interpreter_file(variant);
  return path;
}

std::u16string child_command_line(Variant variant, std::u16string_view arguments) {
  std::u16string line(interpreter_file(variant));
  line += u' ';
  line += arguments;
  return line;
}

std::optional<LaunchPlan> plan_launch(std::u16string_view module_path,
                                      std::u16string_view arguments) {
  const Variant variant = choose_variant(arguments);
  std::u16string command_line = child_command_line(variant, arguments);
  if (command_line.size() >= kCommandLineCapacity) return std::nullopt;
  return LaunchPlan{interpreter_path(executable_directory(module_path), variant),
                    std::move(command_line), creation_flag(variant)};
}

}  // namespace orvane_launcher
