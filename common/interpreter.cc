// Calls of outside programs: command lines through the interpreter named by
// COMSPEC (the project's own one when it is unset) and programs started
// directly.
#include "common/interpreter.h"

#include "dos/dos.h"

#ifndef DOSCMD_INSTALL_BINDIR
#define DOSCMD_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace {

constexpr const char *OWN_INTERPRETER = "doscmd";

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

int run_program(const char *path, const std::vector<std::string> &args) {
  if (!path || !*path) return -1;
  return dos::spawn(path, args);
}
