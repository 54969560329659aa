// Test program: "shell_caller command LINE" calls run_command(LINE),
// "shell_caller program PATH ARG..." calls run_program(PATH, ARGs). It prints
// "before" (left in the stdout buffer) ahead of the call and "result N" after.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/interpreter.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  std::printf("before\n");
  int result;
  if (std::strcmp(argv[1], "command") == 0) {
    result = run_command(argv[2]);
  } else {
    std::vector<std::string> args(argv + 3, argv + argc);
    result = run_program(argv[2], args);
  }
  std::printf("result %d\n", result);
  return 0;
}
