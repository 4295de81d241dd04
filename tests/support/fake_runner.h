// A scriptable CommandRunner for tests: records every command and answers each one
// from a table of rules, falling back to success with empty output.
//
//   FakeRunner runner;
//   runner.On({"lslocks", {"-J"}}, Reply::Ok(R"({"locks": []})"))
//       .On({"apt-get", {"update"}}, {Reply::Fail("E: busy\n"), Reply::Ok()})
//       .OnProgram("systemctl", Reply::Fail("Unit not found.\n"));
//   DoSomething(runner);
//   EXPECT_THAT(runner.Lines(), ElementsAre("lslocks -J", "apt-get update", ...));
//   EXPECT_EQ(runner.Commands()[2], (Command{"nft", {"add", "table", "ip", "nat"}}));
//
// Rules are looked up in this order: an exact command, then the program name, then
// the `Otherwise` callback. A rule with several replies gives them in turn and then
// repeats its last one. Safe to call from several threads.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/command.h"

namespace vq::host {

// Lets GoogleTest print commands in failure messages. GoogleTest finds it by
// argument-dependent lookup, so it lives beside Command.
inline void PrintTo(const Command& cmd, std::ostream* os) {
  *os << '{' << cmd.program;
  for (const std::string& arg : cmd.args) {
    *os << " \"" << arg << '"';
  }
  *os << '}';
}

}  // namespace vq::host

namespace vq::testing {

using host::Command;

// What the fake answers to one command.
struct Reply {
  std::string out;                  // standard output, returned by ExecuteGetStdout
  std::optional<std::string> fail;  // set: a failure with this standard error text

  static Reply Ok(std::string out = {}) { return Reply{std::move(out), std::nullopt}; }
  static Reply Fail(std::string stderr_text = {}) { return Reply{{}, std::move(stderr_text)}; }
};

enum class Via { kExecute, kExecuteGetStdout };

struct Call {
  Command cmd;
  Via via;
};

// "program arg arg": readable for expectations; use Commands() where an argument
// holds blanks and the exact split matters.
inline std::string Line(const Command& cmd) {
  std::string line = cmd.program;
  for (const std::string& arg : cmd.args) {
    line += ' ';
    line += arg;
  }
  return line;
}

class FakeRunner : public host::CommandRunner {
 public:
  using Answer = std::function<Reply(const Command&)>;

  // Answers `cmd` with `replies` in turn; the last one repeats.
  FakeRunner& On(Command cmd, std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    exact_.emplace_back(std::move(cmd), Script{std::move(replies)});
    return *this;
  }
  FakeRunner& On(Command cmd, Reply reply) {
    return On(std::move(cmd), std::vector<Reply>{std::move(reply)});
  }

  // Answers every command of `program` that no exact rule matches.
  FakeRunner& OnProgram(std::string program, std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    by_program_[std::move(program)] = Script{std::move(replies)};
    return *this;
  }
  FakeRunner& OnProgram(std::string program, Reply reply) {
    return OnProgram(std::move(program), std::vector<Reply>{std::move(reply)});
  }

  // Answers every command that no rule matches; the default is Reply::Ok().
  FakeRunner& Otherwise(Answer answer) {
    std::lock_guard lock(mu_);
    otherwise_ = std::move(answer);
    return *this;
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Command> Commands() const {
    std::lock_guard lock(mu_);
    std::vector<Command> cmds;
    cmds.reserve(calls_.size());
    for (const Call& call : calls_) {
      cmds.push_back(call.cmd);
    }
    return cmds;
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> lines;
    lines.reserve(calls_.size());
    for (const Call& call : calls_) {
      lines.push_back(Line(call.cmd));
    }
    return lines;
  }
  // How many recorded commands run `program`.
  size_t Count(const std::string& program) const {
    std::lock_guard lock(mu_);
    return std::count_if(calls_.begin(), calls_.end(),
                         [&](const Call& call) { return call.cmd.program == program; });
  }
  // Forgets the recorded commands; the rules stay.
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  vq::Error Execute(const Command& cmd) override {
    Reply reply = Record(cmd, Via::kExecute);
    if (reply.fail) {
      return vq::Error::New(*reply.fail);
    }
    return {};
  }

  vq::Result<std::string> ExecuteGetStdout(const Command& cmd) override {
    Reply reply = Record(cmd, Via::kExecuteGetStdout);
    if (reply.fail) {
      return vq::Error::New(*reply.fail);
    }
    return std::move(reply.out);
  }

 private:
  struct Script {
    std::vector<Reply> replies;
    size_t next = 0;

    Reply Take() {
      if (replies.empty()) {
        return Reply::Ok();
      }
      Reply reply = replies[std::min(next, replies.size() - 1)];
      ++next;
      return reply;
    }
  };

  Reply Record(const Command& cmd, Via via) {
    Answer otherwise;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(Call{cmd, via});
      for (auto& [rule_cmd, script] : exact_) {
        if (rule_cmd == cmd) {
          return script.Take();
        }
      }
      auto it = by_program_.find(cmd.program);
      if (it != by_program_.end()) {
        return it->second.Take();
      }
      otherwise = otherwise_;
    }
    // Outside the lock: the callback may look at the recorded calls.
    return otherwise ? otherwise(cmd) : Reply::Ok();
  }

  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::vector<std::pair<Command, Script>> exact_;
  std::map<std::string, Script> by_program_;
  Answer otherwise_;
};

}  // namespace vq::testing
