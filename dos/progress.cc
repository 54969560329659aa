// The progress line: one line on a terminal while a long transfer runs,
// rewritten in place behind what the line holds already and taken away
// before the next message.
//
// The line is drawn after the cursor with the cursor saved and restored
// around it (ESC 7, ESC 8), with the terminal's wrap off meanwhile, so that
// it never moves what the program prints and never runs into a second
// line; taking it away erases from the cursor to the end of the line
// (ESC [K), where the next output goes on.
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {
namespace {

// Redraws of a changed percentage come this many milliseconds apart at the
// least.
constexpr long REDRAW_MS = 100;

bool line_drawn = false;  // a progress line stands on the terminal now

long now_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void erase_line() {
  if (!line_drawn) return;
  std::fputs("\033[K", stdout);
  std::fflush(stdout);
  line_drawn = false;
}

}  // namespace

namespace host {
void clear_progress_line() { erase_line(); }
}  // namespace host

Progress::Progress(std::string label, long begin, long end)
    : label_(std::move(label)), begin_(begin), end_(end), terminal_(isatty(STDOUT_FILENO) == 1) {}

Progress::~Progress() { clear(); }

void Progress::at(long position) {
  if (!terminal_ || end_ <= begin_) return;
  long done = position < begin_ ? 0 : position > end_ ? end_ - begin_ : position - begin_;
  const int percent = int(done * 100 / (end_ - begin_));
  if (percent == shown_) return;
  const long t = now_ms();
  if (drawn_ && t - last_ms_ < REDRAW_MS) return;
  shown_ = percent;
  last_ms_ = t;
  drawn_ = true;
  // What the program printed reaches the terminal first: the line goes
  // behind it.
  std::fflush(stdout);
  std::printf("\0337\033[?7l%s%d %%\033[K\033[?7h\0338", label_.c_str(), percent);
  std::fflush(stdout);
  line_drawn = true;
}

void Progress::clear() {
  if (!drawn_) return;
  drawn_ = false;
  shown_ = -1;
  erase_line();
}

}  // namespace dos
