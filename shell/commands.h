// The interpreter's command line and its commands: SORT, COPY, REN, MOVE.
// Every command works on DOS paths through the host layer only, so that the
// same commands work on host directories and on diskette images.
#pragma once

#include <string>
#include <vector>

#include "common/interpreter.h"  // COMMAND_DECLINED, COMMAND_UNREADABLE

// Exit status of the interpreter.
enum ShellStatus {
  SHELL_DONE = 0,        // the command did what was asked
  SHELL_FAILED = 1,      // it did not (missing source, disk full...)
  SHELL_BAD_SYNTAX = 2,  // unknown command, bad switch, wrong parameters
  // The user declined to overwrite the destination: nothing was written.
  SHELL_DECLINED = COMMAND_DECLINED,
  // COPY or MOVE could not read the source: nothing was written.
  SHELL_UNREADABLE = COMMAND_UNREADABLE,
};

// One command line taken apart: the command name, its words (switches and
// names in the order given) and the redirections of standard input and
// output ("<in", ">out"; appending with ">>" is not offered).
struct CommandLine {
  std::string name;
  std::vector<std::string> words;
  std::string input;
  std::string output;
};

// Splits `text` into a CommandLine. Blanks and tabs separate words; double
// quotes, anywhere in a word or a redirected name, keep blanks, "<" and ">"
// in it and are not part of it ("C:\MY DIR\A.ZIP", >"OUT FILE"); "<" and
// ">" need no blank around them; switches may be glued to the command name
// and to each other ("sort/R/+10"). False with a message in `error` when a
// redirection names no file, for ">>", and for a quote left open.
bool parse_command_line(const std::string &text, CommandLine &out, std::string &error);

// Runs one command line and returns a ShellStatus. An empty line does nothing.
int run_line(const std::string &text);

// The commands; each prints its own messages and returns a ShellStatus.
int sort_command(const CommandLine &line);
int copy_command(const CommandLine &line);
int ren_command(const CommandLine &line);
int move_command(const CommandLine &line);

// ASCII case folding, as DOS compares names and switches.
char fold(char c);
bool same_text(const std::string &a, const std::string &b);
