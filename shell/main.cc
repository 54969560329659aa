// doscmd: the project's command interpreter, "doscmd /C <command line>".
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "shell/commands.h"

namespace {

const char USAGE[] = "usage: doscmd /C command line\n";

// --help (the usage text, the drive mapping and the manual page) or
// --version as the first argument: printed on standard output, true then.
bool show_program_info(int argc, char **argv) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs("doscmd " PACKAGE_VERSION "\nPart of the dorvanek " PACKAGE_VERSION
               " package: dorvanek, melstor and doscmd.\n",
               stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--help") != 0) return false;
  std::fputs(USAGE, stdout);
  std::fputs("Drives: DOS_DRIVE_<L>=directory|image|device maps drive L: (C: is / otherwise)\n", stdout);
  std::fputs("Manual: man doscmd\n", stdout);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (show_program_info(argc, argv)) return SHELL_DONE;
  if (argc < 2 || fold(argv[1][0]) != '/' || fold(argv[1][1]) != 'C') {
    std::fputs(USAGE, stderr);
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
