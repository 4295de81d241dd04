#include "host/nftables.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "util/ipv4.h"

namespace vq::host {
namespace {

constexpr std::string_view kOutputChain = "apt-proxy-out";
constexpr std::string_view kPostroutingChain = "apt-proxy-post";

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

// The two blanks after "comment" in the output chain are deliberate and kept.
std::string OutputChainText(std::string_view chain) {
  return "ip nat " + std::string(chain) +
         " {type nat hook output priority -100; policy accept; comment  \"proxy for apt\";}";
}

std::string PostroutingChainText(std::string_view chain) {
  return "ip nat " + std::string(chain) +
         " {type nat hook postrouting priority -100; policy accept; comment \"proxy for apt\";}";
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

Error ApplyProxyRules(const log::Logger& log, std::string_view address, CommandRunner& runner) {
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

  log.Info("trying to create POSTROUTING rules");
  std::vector<std::string_view> post_rule(kNftPostroutingRule.begin(), kNftPostroutingRule.end());
  if (Error err = ApplyRule(runner, post_rule); !err.ok()) {
    log.Error("failed to create nftables POSTROUTING rules", log::NamedError(err));
    return err;
  }
  return {};
}

Error DeleteProxyRules(const log::Logger& log, CommandRunner& runner) {
  log.Info("trying to delete OUTPUT chain");
  if (Error err = DeleteChain(runner, DeleteChainText(kOutputChain)); !err.ok()) {
    log.Error("failed to delete OUTPUT chain", log::NamedError(err));
    return err;
  }

  log.Info("trying to delete POSTROUTING chain");
  if (Error err = DeleteChain(runner, DeleteChainText(kPostroutingChain)); !err.ok()) {
    log.Error("failed to delete POSTROUTING chain", log::NamedError(err));
    return err;
  }
  return {};
}

}  // namespace vq::host
