// Console keys, the speaker and the clock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {
namespace {

struct Console {
  bool ready = false;
  bool terminal = false;
  bool skip_lf = false;  // the last key was a CR: an LF right after it is dropped
  bool ended = false;
  int queued = -1;       // scan code of an extended key, delivered next
};

Console &console() {
  static Console c;
  if (!c.ready) {
    c.ready = true;
    c.terminal = isatty(0) == 1;
    const char *skip = ::getenv("DOS_CONSOLE_SKIPLF");
    c.skip_lf = skip && std::strcmp(skip, "1") == 0;
  }
  return c;
}

// The terminal's state while a key is read raw, to put back.
struct termios cooked_tty;
bool tty_raw = false;

// Waits until standard input has a byte (or its end), or ends the program
// when a signal is noted before or while it waits: the signals are let in
// only inside ppoll, so none slips in between the look and the wait.
void await_input() {
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  for (int sig : host::INTERRUPT_SIGNALS) sigaddset(&interrupts, sig);
  sigprocmask(SIG_BLOCK, &interrupts, &old);
  for (;;) {
    end_if_interrupted();
    struct pollfd p {0, POLLIN, 0};
    if (ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

int read_byte() {
  unsigned char b;
  for (;;) {
    await_input();
    ssize_t n = ::read(0, &b, 1);
    if (n == 1) return b;
    if (n < 0 && errno == EINTR) {
      end_if_interrupted();
      continue;
    }
    return -1;
  }
}

bool byte_waiting(int ms) {
  struct pollfd p {0, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

// Scan code of the key behind an escape sequence (after ESC), or 0.
int escape_scan_code() {
  if (!byte_waiting(50)) return 0;
  int intro = read_byte();
  if (intro != '[' && intro != 'O') return 0;
  int number = 0, c;
  while ((c = read_byte()) >= '0' && c <= '9') number = number * 10 + (c - '0');
  switch (c) {
    case 'A': return 72;  // up
    case 'B': return 80;  // down
    case 'C': return 77;  // right
    case 'D': return 75;  // left
    case 'H': return 71;  // home
    case 'F': return 79;  // end
    case 'P': return 59;  // F1 .. F4
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    case '~':
      switch (number) {
        case 1: case 7: return 71;
        case 2: return 82;
        case 3: return 83;
        case 4: case 8: return 79;
        case 5: return 73;
        case 6: return 81;
      }
      return 0;
  }
  return 0;
}

int terminal_key() {
  struct termios saved {}, raw {};
  bool have = tcgetattr(0, &saved) == 0;
  if (have) {
    raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    cooked_tty = saved;
    tty_raw = true;
    tcsetattr(0, TCSANOW, &raw);
  }
  int key = read_byte();
  if (key == 27) {
    if (int scan = escape_scan_code()) {
      console().queued = scan;
      key = 0;
    }
  } else if (key == 127) {
    key = 8;
  } else if (key == '\n') {
    key = 13;
  }
  if (have) tcsetattr(0, TCSANOW, &saved);
  tty_raw = false;
  return key < 0 ? DOS_EOF : key;
}

// Looks at the byte after a CR without taking anything else: 1 when it was
// an LF (now consumed), 0 when it is another byte, -1 when not known yet.
// Standard input may be shared with a child that is started next, so no
// byte but that LF may be read ahead.
int take_lf_after_cr() {
  struct stat st {};
  if (fstat(0, &st) != 0) return -1;
  unsigned char b = 0;
  if (S_ISREG(st.st_mode)) {
    off_t pos = ::lseek(0, 0, SEEK_CUR);
    if (pos < 0 || ::pread(0, &b, 1, pos) != 1) return -1;
    if (b != '\n') return 0;
    return ::lseek(0, pos + 1, SEEK_SET) == pos + 1 ? 1 : -1;
  }
  if (!S_ISFIFO(st.st_mode)) return -1;
  int copy[2];
  if (pipe2(copy, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
  ssize_t n = tee(0, copy[1], 1, SPLICE_F_NONBLOCK);  // a copy; the pipe keeps its bytes
  bool got = n == 1 && ::read(copy[0], &b, 1) == 1;
  ::close(copy[0]);
  ::close(copy[1]);
  if (!got) return -1;
  if (b != '\n') return 0;
  read_byte();
  return 1;
}

int typed_key() {
  Console &c = console();
  int b = read_byte();
  if (b == '\n' && c.skip_lf) b = read_byte();
  c.skip_lf = false;
  if (b == '\r') c.skip_lf = take_lf_after_cr() < 0;
  if (b == '\r' || b == '\n') return 13;
  return b < 0 ? DOS_EOF : b;
}

void echo(const char *text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void echo_key(int key) {
  char text[2] = {char(key), 0};
  echo(text);
}

bool is_blank(int key) { return key == ' ' || key == '\t'; }

// Backspace: the last character of `text` taken off, a UTF-8 letter whole
// (its first byte and those that follow it), any other byte alone.
void drop_last_char(std::string &text) {
  if (text.empty()) return;
  size_t lead = text.size() - 1;
  while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  const unsigned char first = static_cast<unsigned char>(text[lead]);
  const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  if (length > 1 && lead + length == text.size())
    text.erase(lead);
  else
    text.pop_back();
}

int tty_fd() {
  static int fd = -2;
  if (fd == -2) fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  return fd;
}

void pinned_or_now(struct tm &tm, int &hundredths) {
  const char *epoch = ::getenv("SOURCE_DATE_EPOCH");
  char *end = nullptr;
  long long pinned = epoch && *epoch ? std::strtoll(epoch, &end, 10) : 0;
  if (epoch && *epoch && end && *end == '\0') {
    time_t t = time_t(pinned);
    gmtime_r(&t, &tm);
    hundredths = 0;
    return;
  }
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  localtime_r(&ts.tv_sec, &tm);
  hundredths = int(ts.tv_nsec / 10000000);
}

}  // namespace

namespace host {
bool console_pending_lf() { return console().skip_lf && !console().terminal; }
void reset_console() { console() = Console{}; }
void restore_console() {
  clear_progress_line();
  if (tty_raw) tcsetattr(0, TCSANOW, &cooked_tty);
  tty_raw = false;
}
}  // namespace host

// ---------------------------------------------------------------- console
int getch() {
  Console &c = console();
  if (c.queued >= 0) {
    int scan = c.queued;
    c.queued = -1;
    return scan;
  }
  if (c.ended) return DOS_EOF;
  std::fflush(stdout);
  int key = c.terminal ? terminal_key() : typed_key();
  if (key == DOS_EOF) c.ended = true;
  return key;
}

int getche() {
  bool second = console().queued >= 0;
  int key = getch();
  // Control keys and the second byte of an extended key are not shown.
  if (!second && key >= 32 && key != 127) echo_key(key);
  return key;
}

int read_word(std::string &word) {
  Console &c = console();
  word.clear();
  int key;
  do {
    key = getch();
    if (key == 0) getch();  // an extended key is no part of a word
  } while (key == 0 || is_blank(key) || key == 13);
  if (key == DOS_EOF) return DOS_EOF;
  bool quoted = false;
  for (;;) {
    if (key == 8) {
      if (!word.empty()) {
        drop_last_char(word);
        if (c.terminal) echo("\b \b");
      }
    } else if (key == 0) {
      getch();
    } else if (key == '"') {
      quoted = !quoted;
      if (c.terminal) echo_key(key);
    } else if (key != 27) {
      word += char(key);
      if (c.terminal) echo_key(key);
    }
    key = getch();
    if (key == DOS_EOF) break;
    if (key == 13 || (is_blank(key) && !quoted)) {
      if (c.terminal) echo(key == 13 ? "\n" : " ");
      break;
    }
  }
  return 0;
}

int read_text(std::string &line, int max_len) {
  Console &c = console();
  line.clear();
  for (;;) {
    int key = getch();
    if (key == DOS_EOF) return line.empty() ? DOS_EOF : 0;
    if (key == 13) {
      if (c.terminal) echo("\n");
      return 0;
    }
    if (key == 0) {
      getch();
    } else if (key == 8) {
      if (!line.empty()) {
        drop_last_char(line);
        if (c.terminal) echo("\b \b");
      }
    } else if (key != 27 && (key >= 32 || key == '\t') && int(line.size()) < max_len) {
      line += char(key);
      if (c.terminal) echo_key(key);
    }
  }
}

void flush_console() {
  std::fflush(stdout);
  std::fflush(stderr);
}

void report_input_ended() {
  flush_console();
  std::fputs("Standard input ended while an answer was awaited.\n", stderr);
}

// ---------------------------------------------------------------- speaker
// A terminal has one bell, no tones: a tone that starts from silence rings
// it once; changing the pitch of a sounding tone does not ring again.
namespace {
bool sounding = false;
}  // namespace

void sound(unsigned) {
  int fd = tty_fd();
  if (fd >= 0 && !sounding) {
    ssize_t rc = ::write(fd, "\a", 1);
    (void)rc;
  }
  sounding = true;
}

void nosound() { sounding = false; }

void delay(unsigned ms) {
  if (tty_fd() < 0) return;
  struct timespec ts {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  end_if_interrupted();
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) end_if_interrupted();
}

// ---------------------------------------------------------------- clock
void getdate(DosDate &d) {
  struct tm tm {};
  int h;
  pinned_or_now(tm, h);
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
}

void gettime(DosTime &t) {
  struct tm tm {};
  pinned_or_now(tm, t.hundredths);
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
}

}  // namespace dos
