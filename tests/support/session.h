// A program run step by step: its output watched, keys sent as prompts
// appear, the test acting in between (changing a diskette, sending a
// signal). On a pipe, or on a pseudo-terminal of its own (Ctrl+C there is a
// real terminal's SIGINT).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

#include "tests/support/support.h"

namespace test {

class Session {
 public:
  enum class Console { pipe, terminal };
  // Starts `program` as test::run would (same clean environment).
  Session(const std::string &program, const RunOptions &options, Console console = Console::pipe);
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Reads output until `text` appears behind what earlier calls consumed;
  // false when the program ends or `seconds` pass first.
  bool wait_for(const std::string &text, int seconds = 60);
  void send(const std::string &keys);
  void signal(int sig);
  // Terminal mode of the pseudo-terminal now, and before the program
  // started (Console::terminal only).
  struct termios terminal_mode() const;
  const struct termios &initial_mode() const { return initial_; }
  // Waits for the end (killed after `seconds`); everything it printed.
  RunResult finish(int seconds = 60);
  const std::string &output() const { return out_; }

 private:
  bool pump(int ms);  // false once the output has ended
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1, slave_ = -1;
  std::string out_, err_;
  size_t seen_ = 0;
  struct termios initial_ {};
};

}  // namespace test
