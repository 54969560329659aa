// Inside the host layer: what its source files share (the drive table, DOS
// path resolution, the list of open streams) and the hooks the tests use.
#pragma once

#include <signal.h>

#include <memory>
#include <string>

#include "dos/drive.h"

namespace dos::host {

// A DOS path taken apart: the drive it names and the drive-relative,
// normalised path ("\\" or "\\DIR\\FILE", caller's spelling).
struct Resolved {
  int drive = -1;
  Drive *fs = nullptr;
  std::string rel;
};

// Resolves `path` against the current drive and directories. False with
// errno ENXIO when the drive does not exist, ENOENT for an empty path.
bool resolve(const char *path, Resolved &out);

// As resolve, for a name that is to be opened, created, renamed or removed:
// wildcards are refused (ENOENT), as DOS refuses them.
bool resolve_name(const char *path, Resolved &out);

// The Drive of a drive number, or nullptr when there is none.
Drive *drive(int number);

// Case folding, as DOS names compare: of one byte, a to z only; of a name,
// that of upcase_name (UTF-8 letters too).
char upper(char c);
std::string upper(const std::string &text);
bool same_name(const std::string &a, const std::string &b);

// The signals that end a program after its clean-up (dos::catch_interrupts):
// an interrupt, a termination, a closed terminal, and a closed pipe on
// standard output (the program piped into `head`).
inline constexpr int INTERRUPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Flushes every open stream; with `drop_cache` their read buffers are
// dropped too, so that they read again what another process wrote.
void flush_streams(bool drop_cache);

// Closes every open stream and handle (a signal ends the program).
void close_all_files();
// Ends every search of findfirst still open (find.cc).
void end_searches();
// Puts the terminal back as it was before a key was read raw, without a
// progress line.
void restore_console();
// Takes a progress line that stands on the terminal away.
void clear_progress_line();

// The console's CR LF state handed to a child: true when an LF that would
// follow the last CR read must still be dropped.
bool console_pending_lf();

// A host file of at least this many bytes, not in the system's cache, is
// worth reading ahead: a smaller one the program reads as fast as a hint
// could bring it.
inline constexpr long COLD_MIN = 16L << 20;
// Whether the system's cache holds the open host file `fd` of `size`
// bytes: a byte at each of a few places read without waiting for the disk.
bool in_page_cache(int fd, long size);

// Tests: puts `drive` behind drive `number` (after the mapping was read),
// replacing whatever was there; nullptr removes the drive.
void set_drive(int number, std::unique_ptr<Drive> drive);

// Tests: forget the drive mapping and current directories (the next call
// reads the environment again), and the console's input state.
void reset();
void reset_console();

}  // namespace dos::host
