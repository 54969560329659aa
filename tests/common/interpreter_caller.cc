// Test program: "shell_caller command LINE" calls run_command(LINE),
// "shell_caller program PATH ARG..." calls run_program(PATH, ARGs),
// "shell_caller words VERB WORD..." builds VERB and the WORDs into one line
// with append_word (a WORD beginning with "<" or ">" is a redirection of the
// rest), prints it as "line: ..." and calls run_command with it. It prints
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
  } else if (std::strcmp(argv[1], "words") == 0) {
    std::string line = argv[2];
    bool fits = true;
    for (int i = 3; i < argc; ++i) {
      line += ' ';
      const char *word = argv[i];
      if (word[0] == '<' || word[0] == '>') line += *word++;
      fits = append_word(line, word) && fits;
    }
    std::printf("line: %s\n", line.c_str());
    result = fits ? run_command(line.c_str()) : -2;
  } else {
    std::vector<std::string> args(argv + 3, argv + argc);
    result = run_program(argv[2], args);
  }
  std::printf("result %d\n", result);
  return 0;
}
