#include "ctl/command_line.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "ctl/suggest.h"

namespace vq::ctl {

CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& help,
                     const std::string& example) {
  CLI::App* cmd = app.add_subcommand(name, help);
  cmd->footer("Example:\n  " + example);
  return cmd;
}

CLI::Validator CountFrom1(std::uint64_t max) {
  return CLI::Validator(
      [max](std::string& text) {
        std::string bad =
            "give a whole number from 1 to " + std::to_string(max) + ", got \"" + text + "\"";
        if (text.empty() || text.size() > 19 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          return bad;
        }
        const std::uint64_t value = std::stoull(text);
        return value >= 1 && value <= max ? std::string() : bad;
      },
      "1.." + std::to_string(max));
}

CLI::Validator NonEmpty() {
  return CLI::Validator(
      [](std::string& text) { return text.empty() ? std::string("must not be empty") : ""; }, "");
}

std::string UnknownCommandLine(const CLI::App& app, int argc, const char* const* argv) {
  std::vector<std::string> commands;
  for (const CLI::App* cmd : app.get_subcommands({})) {
    commands.push_back(cmd->get_name());
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with('-')) {
      // "--timeout 5" takes the next word; "--timeout=5" and flags do not.
      if (arg.find('=') == std::string_view::npos) {
        const std::string name(arg.substr(0, arg.find('=')));
        const CLI::Option* opt = app.get_option_no_throw(name);
        if (opt != nullptr && opt->get_type_size() > 0) {
          ++i;
        }
      }
      continue;
    }
    if (std::find(commands.begin(), commands.end(), arg) != commands.end()) {
      return "";
    }
    return UnknownCommand(arg, commands);
  }
  return "";
}

}  // namespace vq::ctl
