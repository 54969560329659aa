// doscmd: the project's command interpreter, "doscmd /C <command line>".
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "shell/commands.h"

int main(int argc, char **argv) {
  if (argc < 2 || fold(argv[1][0]) != '/' || fold(argv[1][1]) != 'C') {
    std::fputs("usage: doscmd /C command line\n", stderr);
    return SHELL_BAD_SYNTAX;
  }
  // The line may arrive as one argument or as several; "/Ccopy" also works.
  std::string line = argv[1] + 2;
  for (int i = 2; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  dos::catch_interrupts();
  int status = run_line(line);
  std::fflush(stdout);
  return status;
}
