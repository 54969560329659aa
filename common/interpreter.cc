// Calls of outside programs: command lines through the interpreter named by
// COMSPEC (the project's own one when it is unset) and programs started
// directly.
#include "common/interpreter.h"

#include <cstring>

#include "dos/dos.h"

#ifndef DOSCMD_INSTALL_BINDIR
#define DOSCMD_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

constexpr const char *OWN_INTERPRETER = "doscmd";

// What ends a word on a DOS command line: the blanks, the redirections and
// the pipe, and the separators that COMMAND.COM also takes for blanks.
constexpr const char *SPLITS_WORDS = " \t<>|,;=";

}  // namespace

int run_command(const char *line) {
  std::vector<std::string> args{"/C", line ? line : ""};
  const char *comspec = dos::getenv("COMSPEC");
  if (comspec && *comspec) return dos::spawn(comspec, args);

  // Beside the running program (a build tree or an installed set), else where
  // the interpreter is installed.
  std::string dir = dos::self_exe_dir();
  if (!dir.empty()) {
    std::string beside = (dir == "/" ? "" : dir) + "/" + OWN_INTERPRETER;
    int status = dos::spawn(beside.c_str(), args);
    if (status != -1) return status;
  }
  std::string installed = std::string(DOSCMD_INSTALL_BINDIR) + "/" + OWN_INTERPRETER;
  return dos::spawn(installed.c_str(), args);
}

bool append_word(std::string &line, const char *word) {
  if (std::strchr(word, '"')) return false;
  if (!word[0] || std::strpbrk(word, SPLITS_WORDS)) {
    line += '"';
    line += word;
    line += '"';
  } else {
    line += word;
  }
  return true;
}

int run_program(const char *path, const std::vector<std::string> &args) {
  if (!path || !*path) return -1;
  return dos::spawn(path, args);
}
