// Calls of outside programs; stand-in until the interpreter calls are written.
#include "common/interpreter.h"

int run_command(const char *) { return -1; }

int run_program(const char *, const std::vector<std::string> &) { return -1; }
