#include "host/nftables.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "util/ipv4.h"

namespace vq::host {
namespace {

constexpr std::string_view kOutputChain = "apt-proxy-out";
constexpr std::string_view kPostroutingChain = "apt-proxy-post";
constexpr std::string_view kGuardChain = "apt-proxy-guard";

// Each word is one nft argument; the output rule gets the address as its last word.
constexpr std::array<std::string_view, 13> kNftOutputRule = {
    "ip",  "nat",   "apt-proxy-out", "fib",     "saddr", "type", "local",
    "tcp", "dport", "3128",          "counter", "dnat",  "to",
};
// Only the redirected proxy connections get the node's address: rewriting every
// locally sourced packet would also rewrite the node's own loopback connections
// once connection tracking starts, the answers of the daemon's calls among them.
constexpr std::array<std::string_view, 12> kNftPostroutingRule = {
    "ip",    "nat", "apt-proxy-post", "fib",  "saddr",   "type",
    "local", "tcp", "dport",          "3128", "counter", "masquerade",
};

// Loopback destinations are only ever reached through lo; "lo" is one nft word.
constexpr std::array<std::string_view, 11> kNftGuardRule = {
    "ip", "nat",   "apt-proxy-guard", "iifname", "!=",   "lo",
    "ip", "daddr", "127.0.0.0/8",     "counter", "drop",
};

// The two blanks after "comment" in the output chain are deliberate and kept.
std::string OutputChainText(std::string_view chain) {
  return "ip nat " + std::string(chain) +
         " {type nat hook output priority -100; policy accept; comment  \"proxy for apt\";}";
}

std::string PostroutingChainText(std::string_view chain) {
  return "ip nat " + std::string(chain) +
         " {type nat hook postrouting priority -100; policy accept; comment \"proxy for apt\";}";
}

// Priority -300 runs before connection tracking and every NAT chain.
std::string GuardChainText(std::string_view chain) {
  return "ip nat " + std::string(chain) +
         " {type filter hook prerouting priority -300; policy accept; comment \"proxy for apt\";}";
}

std::string DeleteChainText(std::string_view chain) { return "ip nat " + std::string(chain); }

// nft joins its arguments into one command text, so an address such as
// "192.0.2.10; flush ruleset" would smuggle in a command of its own. Only a
// dotted IPv4 address (the family of table ip nat) is let through.
Error CheckDestination(std::string_view address) {
  if (!IsDottedIPv4(address)) {
    return Error::New("invalid proxy destination \"" + std::string(address) +
                      "\": not an IPv4 address");
  }
  return {};
}

Error AddTable(CommandRunner& runner, std::string_view family, std::string_view name) {
  return runner.Execute(Command{"nft", {"add", "table", std::string(family), std::string(name)}});
}

// The chain command reaches nft as one argument through the shell. The line is made
// only of the fixed chain texts above, which hold no single quote.
Error AddChain(CommandRunner& runner, const std::string& chain) {
  std::string line = "nft 'add chain " + chain + "'";
  return runner.Execute(Command{"sh", {"-c", std::move(line)}});
}

Error ApplyRule(CommandRunner& runner, const std::vector<std::string_view>& words) {
  Command cmd{"nft", {}};
  cmd.args.reserve(2 + words.size());
  cmd.args.emplace_back("add");
  cmd.args.emplace_back("rule");
  for (std::string_view word : words) {
    cmd.args.emplace_back(word);
  }
  return runner.Execute(cmd);
}

Error DeleteChain(CommandRunner& runner, std::string_view chain) {
  Command cmd{"nft", {"delete", "chain"}};
  size_t pos = 0;
  while (pos < chain.size()) {
    size_t start = chain.find_first_not_of(" \t\n\r\v\f", pos);
    if (start == std::string_view::npos) {
      break;
    }
    size_t end = chain.find_first_of(" \t\n\r\v\f", start);
    if (end == std::string_view::npos) {
      end = chain.size();
    }
    cmd.args.emplace_back(chain.substr(start, end - start));
    pos = end;
  }
  return runner.Execute(cmd);
}

}  // namespace

Error ApplyProxyRules(const log::Logger& log, std::string_view address, CommandRunner& runner,
                      ProxyChains& made) {
  log.Info("trying to create nat table");
  if (Error err = AddTable(runner, "ip", "nat"); !err.ok()) {
    log.Error("failed to crete new table", log::NamedError(err));
    return err;
  }

  log.Info("trying to create OUTPUT chain");
  if (Error err = AddChain(runner, OutputChainText(kOutputChain)); !err.ok()) {
    log.Error("failed to crete new chain", log::NamedError(err));
    return err;
  }
  made.output = true;

  log.Info("trying to create OUTPUT rules");
  std::vector<std::string_view> output_rule(kNftOutputRule.begin(), kNftOutputRule.end());
  output_rule.push_back(address);
  Error err = CheckDestination(address);
  if (err.ok()) {
    err = ApplyRule(runner, output_rule);
  }
  if (!err.ok()) {
    log.Error("failed to create nftables OUTPUT rules", log::NamedError(err));
    return err;
  }

  log.Info("trying to create POSTROUTING chain");
  if (Error err = AddChain(runner, PostroutingChainText(kPostroutingChain)); !err.ok()) {
    log.Error("failed to crete new chain", log::NamedError(err));
    return err;
  }
  made.postrouting = true;

  log.Info("trying to create POSTROUTING rules");
  std::vector<std::string_view> post_rule(kNftPostroutingRule.begin(), kNftPostroutingRule.end());
  if (Error err = ApplyRule(runner, post_rule); !err.ok()) {
    log.Error("failed to create nftables POSTROUTING rules", log::NamedError(err));
    return err;
  }
  return {};
}

Error AddLocalnetGuard(const log::Logger& log, CommandRunner& runner, ProxyChains& made) {
  log.Info("trying to create guard chain");
  if (Error err = AddChain(runner, GuardChainText(kGuardChain)); !err.ok()) {
    log.Error("failed to create guard chain", log::NamedError(err));
    return err;
  }
  made.guard = true;

  log.Info("trying to create guard rule");
  std::vector<std::string_view> rule(kNftGuardRule.begin(), kNftGuardRule.end());
  if (Error err = ApplyRule(runner, rule); !err.ok()) {
    log.Error("failed to create nftables guard rule", log::NamedError(err));
    return err;
  }
  return {};
}

Result<ProxyChains> ListProxyChains(CommandRunner& runner) {
  Result<std::string> listing = runner.ExecuteGetStdout({"nft", {"list", "table", "ip", "nat"}});
  if (!listing.ok()) {
    return listing.error();
  }
  // Each chain opens a line of its own: "\tchain apt-proxy-out {".
  ProxyChains found;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    const auto is = [&line](std::string_view name) {
      return line == "chain " + std::string(name) + " {";
    };
    found.output = found.output || is(kOutputChain);
    found.postrouting = found.postrouting || is(kPostroutingChain);
    found.guard = found.guard || is(kGuardChain);
  }
  return found;
}

Error DeleteProxyChain(const log::Logger& log, CommandRunner& runner, ProxyChain chain) {
  struct Texts {
    std::string_view name;
    const char* start;
    const char* failed;
  };
  const Texts texts =
      chain == ProxyChain::kOutput
          ? Texts{kOutputChain, "trying to delete OUTPUT chain", "failed to delete OUTPUT chain"}
      : chain == ProxyChain::kPostrouting
          ? Texts{kPostroutingChain, "trying to delete POSTROUTING chain",
                  "failed to delete POSTROUTING chain"}
          : Texts{kGuardChain, "trying to delete guard chain", "failed to delete guard chain"};
  log.Info(texts.start);
  if (Error err = DeleteChain(runner, DeleteChainText(texts.name)); !err.ok()) {
    log.Error(texts.failed, log::NamedError(err));
    return err;
  }
  return {};
}

}  // namespace vq::host
