// The progress line: drawn only on a terminal, behind what the line holds,
// redrawn when the percentage changes (not more often than every 100 ms),
// taken away at the end; a watched stream reports its reads in blocks.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dos/dos.h"
#include "tests/support/support.h"
#include "tests/support/test_hooks.h"
#include "tests/support/zip_builder.h"

namespace {

// What `body` writes to its standard output, run in a child whose standard
// output is a pseudo-terminal, or a pipe.
std::string output_of(bool terminal, const std::function<void()> &body) {
  int master = -1, slave = -1, fds[2] = {-1, -1};
  if (terminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  } else if (pipe(fds) != 0) {
    return "pipe failed";
  }
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(terminal ? slave : fds[1], 1);
    body();
    std::fflush(stdout);
    _exit(0);
  }
  const int in = terminal ? master : fds[0];
  if (terminal) close(slave); else close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(in);
  waitpid(pid, nullptr, 0);
  return out;
}

std::string draw(const std::string &text) { return "\0337\033[?7l" + text + "\033[K\033[?7h\0338"; }

TEST(DosProgress, DrawnOnATerminalOnly) {
  auto body = [] {
    std::printf("Soubor: A:\\X01.ZIP..+..");
    {
      dos::Progress progress(" ", 1000, 2000);
      progress.at(1100);   // 10 %
      progress.at(1300);   // at once: not drawn again yet
      usleep(150 * 1000);
      progress.at(1300);   // 30 %
      progress.at(1300);   // the same: nothing
      usleep(150 * 1000);
      progress.at(2500);   // beyond the end: 100 %
      progress.clear();
      progress.clear();    // gone already
      progress.at(2500);   // drawn again
    }                      // and taken away at the end
    std::printf("OK\n");
  };
  EXPECT_EQ(output_of(true, body), "Soubor: A:\\X01.ZIP..+.." + draw(" 10 %") + draw(" 30 %") + draw(" 100 %") +
                                       "\033[K" + draw(" 100 %") + "\033[K" + "OK\r\n");
  EXPECT_EQ(output_of(false, body), "Soubor: A:\\X01.ZIP..+..OK\n");
  // Nothing to count: no line.
  EXPECT_EQ(output_of(true, [] { dos::Progress("x: ", 0, 0).at(10); }), "");
}

// A watched stream reports each 64 KiB it reads; from a slow diskette each
// of them comes more than 100 ms apart, so each is drawn (the short rest at
// the end comes too soon after the one before).
TEST(DosProgress, WatchedStreamReportsItsReads) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SLOW_SECTORS");
  test::TempDir dir;
  const std::string image = dir / "a.img";
  test::make_blank_image(image, 360);
  test::write_file(dir / "BIG.DAT", test::pseudo_random(200000, 7));
  test::mcopy_in(image, dir / "BIG.DAT");
  setenv("DOS_DRIVE_A", image.c_str(), 1);
  setenv("DOS_TEST_SLOW_SECTORS", "1200", 1);
  std::string read_back;
  const std::string out = output_of(true, [&] {
    dos::Stream *s = dos::fopen("A:\\BIG.DAT", "rb");
    if (!s) return;
    dos::Progress progress("A:\\BIG.DAT: ", 0, 200000);
    dos::watch_progress(s, &progress);
    std::string data(200000, '\0');
    const size_t got = dos::fread(data.data(), 1, data.size(), s);
    dos::watch_progress(s, nullptr);
    progress.clear();
    std::printf("[%zu]", got);
    dos::fclose(s);
  });
  unsetenv("DOS_TEST_SLOW_SECTORS");
  unsetenv("DOS_DRIVE_A");
  const std::string steps = draw("A:\\BIG.DAT: 32 %") + draw("A:\\BIG.DAT: 65 %") + draw("A:\\BIG.DAT: 98 %");
  // The rest drawn too when the machine kept the reader waiting.
  EXPECT_TRUE(out == steps + "\033[K[200000]" || out == steps + draw("A:\\BIG.DAT: 100 %") + "\033[K[200000]")
      << out;
  test::fsck_image(image);
}

}  // namespace
