// Pieces of the command line that every command shares: its help with an
// example, the checks of numbers and identifiers, and the line for a mistyped
// command.
//
//   CLI::App* cmd = AddCommand(app, "health", "ask the health check",
//                              "vq-node-admctl health");
//   cmd->add_option("--last", last)->check(CountFrom1(kMaxLast));
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

namespace vq::ctl {

inline constexpr std::uint64_t kMaxLast = 1'000'000;
inline constexpr std::uint64_t kMaxCpus = 65'536;
inline constexpr std::uint64_t kMaxMemoryMib = 1ULL << 30;  // 1 PiB

// A subcommand whose --help ends with "Example:" and `example`.
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& help,
                     const std::string& example);

// A whole number from 1 to `max`, else "give a whole number from 1 to MAX, got
// \"TEXT\"".
CLI::Validator CountFrom1(std::uint64_t max);

// Any text but the empty one.
CLI::Validator NonEmpty();

// "unknown command helth; did you mean health?" when the first word of the
// command line that is neither an option of `app` nor its value names none of
// its commands; "" otherwise.
std::string UnknownCommandLine(const CLI::App& app, int argc, const char* const* argv);

}  // namespace vq::ctl
