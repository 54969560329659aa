// Calls of programs outside the system: the command interpreter named by
// COMSPEC (SORT, COPY, REN, MOVE) and programs started directly (ZIP2EXE).
#pragma once

#include <string>
#include <vector>

// Runs one command line through the command interpreter named by COMSPEC
// (the project's own interpreter when COMSPEC is unset) as "/C line", and
// waits. Console output is flushed first.
// Result: -1 when the interpreter could not be started; otherwise its exit
// status (0 = the command did what was asked, COMMAND_DECLINED: the user
// kept the existing destination at COPY's or MOVE's overwrite question,
// COMMAND_UNREADABLE: the source could not be read).
int run_command(const char *line);

// The interpreter's exit status when the user declined to overwrite the
// destination of COPY or MOVE: nothing was written.
inline constexpr int COMMAND_DECLINED = 3;
// Its exit status when COPY or MOVE could not read the source (named, with
// the system's reason): nothing of the destination was left.
inline constexpr int COMMAND_UNREADABLE = 4;

// Appends `word` (a path, or a path behind "<" or ">") to a command line for
// the interpreter: as it is when it holds nothing a command line splits at
// (blank, tab, "<", ">", "|", ",", ";", "="), else in double quotes, which
// the interpreter takes off again. A name that holds a double quote cannot
// be written on a command line at all: false, with `line` unchanged.
bool append_word(std::string &line, const char *word);

// Starts a program (a DOS path such as C:\TOOLS\ZIP2EXE.EXE) with `args`, no
// shell involved, and waits. Result: its exit status, -1 when it could not be
// started.
int run_program(const char *path, const std::vector<std::string> &args);
