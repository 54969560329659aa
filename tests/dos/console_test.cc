// Console keys from a pipe (typed keys) and from a terminal (raw keys with
// escape sequences), and the word and line readers.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "fixture.h"

namespace {

enum class Source { pipe, file, terminal };

// Puts `keys` on standard input for the duration of a test: through a pipe
// that is closed behind them, a file, or a pseudo-terminal.
class Keyboard {
 public:
  Keyboard(const std::string &keys, Source source = Source::pipe) {
    saved_ = ::dup(0);
    if (source == Source::terminal) {
      master_ = posix_openpt(O_RDWR | O_NOCTTY);
      if (master_ < 0 || grantpt(master_) || unlockpt(master_)) return;
      int slave = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
      // Keys arrive while the program waits for one, in raw mode.
      struct termios raw {};
      tcgetattr(slave, &raw);
      raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
      raw.c_iflag &= ~tcflag_t(ICRNL);
      tcsetattr(slave, TCSANOW, &raw);
      ::dup2(slave, 0);
      ::close(slave);
      ok_ = ::write(master_, keys.data(), keys.size()) == ssize_t(keys.size());
    } else if (source == Source::file) {
      FILE *f = std::tmpfile();
      if (!f) return;
      ok_ = std::fwrite(keys.data(), 1, keys.size(), f) == keys.size() && std::fflush(f) == 0;
      ::dup2(fileno(f), 0);
      std::fclose(f);
      ::lseek(0, 0, SEEK_SET);
    } else {
      int p[2];
      if (::pipe(p) != 0) return;
      ok_ = ::write(p[1], keys.data(), keys.size()) == ssize_t(keys.size());
      ::close(p[1]);
      ::dup2(p[0], 0);
      ::close(p[0]);
    }
    dos::host::reset_console();
  }
  ~Keyboard() {
    ::dup2(saved_, 0);
    ::close(saved_);
    if (master_ >= 0) ::close(master_);
    dos::host::reset_console();
  }
  bool ok() const { return ok_; }

 private:
  int saved_ = -1, master_ = -1;
  bool ok_ = false;
};

std::vector<int> keys_of(int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(dos::getch());
  return out;
}

TEST(DosConsole, DosConsoleTypedKeys) {
  struct Case {
    const char *name;
    std::string keys;
    std::vector<int> codes;
  } cases[] = {
      {"CR", "a\rb", {'a', 13, 'b', dos::DOS_EOF, dos::DOS_EOF}},
      {"LF", "a\n\nb", {'a', 13, 13, 'b', dos::DOS_EOF}},
      {"CR LF", "a\r\nb\r\n\r\n", {'a', 13, 'b', 13, 13, dos::DOS_EOF}},
      {"LF CR", "\n\r", {13, 13, dos::DOS_EOF}},
      {"escape bytes stay bytes", "\x1b[D", {27, '[', 'D', dos::DOS_EOF}},
      {"empty", "", {dos::DOS_EOF, dos::DOS_EOF}},
  };
  for (const Case &c : cases) {
    Keyboard kb(c.keys, Source::pipe);
    ASSERT_TRUE(kb.ok());
    EXPECT_EQ(keys_of(int(c.codes.size())), c.codes) << c.name;
  }
}

TEST(DosConsole, DosConsoleTerminalKeys) {
  struct Case {
    const char *name;
    std::string keys;
    std::vector<int> codes;
  } cases[] = {
      {"left arrow", "\x1b[Dx", {0, 75, 'x'}},
      {"arrows", "\x1b[A\x1b[B\x1b[C", {0, 72, 0, 80, 0, 77}},
      {"delete and F1", "\x1b[3~\x1bOP", {0, 83, 0, 59}},
      {"Esc alone", "\x1b", {27}},
      {"Enter and Backspace", "\r\x7f", {13, 8}},
  };
  for (const Case &c : cases) {
    Keyboard kb(c.keys, Source::terminal);
    ASSERT_TRUE(kb.ok());
    EXPECT_EQ(keys_of(int(c.codes.size())), c.codes) << c.name;
  }
}

TEST(DosConsole, DosConsoleWords) {
  Keyboard kb("  first second\r\n\r\n  third\tx\b4\r\nk");
  ASSERT_TRUE(kb.ok());
  std::string w;
  EXPECT_EQ(dos::read_word(w), 0);
  EXPECT_EQ(w, "first");
  EXPECT_EQ(dos::read_word(w), 0);
  EXPECT_EQ(w, "second");
  EXPECT_EQ(dos::read_word(w), 0);  // empty lines are skipped
  EXPECT_EQ(w, "third");
  EXPECT_EQ(dos::read_word(w), 0);  // Backspace edits
  EXPECT_EQ(w, "4");
  EXPECT_EQ(dos::getch(), 'k');     // the Enter ending the word is gone
  EXPECT_EQ(dos::read_word(w), dos::DOS_EOF);
}

TEST(DosConsole, DosConsoleQuotedWords) {
  Keyboard kb("\"C:\\MY DIR\\A.ZIP\" MY\" \"B c\r\"open to the end\rx");
  ASSERT_TRUE(kb.ok());
  std::string w;
  EXPECT_EQ(dos::read_word(w), 0);
  EXPECT_EQ(w, "C:\\MY DIR\\A.ZIP");
  EXPECT_EQ(dos::read_word(w), 0);  // quotes anywhere in the word
  EXPECT_EQ(w, "MY B");
  EXPECT_EQ(dos::read_word(w), 0);
  EXPECT_EQ(w, "c");
  EXPECT_EQ(dos::read_word(w), 0);  // Enter ends a word left open
  EXPECT_EQ(w, "open to the end");
  EXPECT_EQ(dos::getch(), 'x');
}

TEST(DosConsole, DosConsoleWordAtEnd) {
  Keyboard kb("last");
  ASSERT_TRUE(kb.ok());
  std::string w;
  EXPECT_EQ(dos::read_word(w), 0);
  EXPECT_EQ(w, "last");
  EXPECT_EQ(dos::read_word(w), dos::DOS_EOF);
}

TEST(DosConsole, DosConsoleLines) {
  Keyboard kb("a b  c\r\n\r\ntoo long line\r\nrest");
  ASSERT_TRUE(kb.ok());
  std::string line;
  EXPECT_EQ(dos::read_text(line, 20), 0);
  EXPECT_EQ(line, "a b  c");
  EXPECT_EQ(dos::read_text(line, 20), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(dos::read_text(line, 3), 0);
  EXPECT_EQ(line, "too");
  EXPECT_EQ(dos::read_text(line, 20), 0);
  EXPECT_EQ(line, "rest");
  EXPECT_EQ(dos::read_text(line, 20), dos::DOS_EOF);
}

// Backspace takes off the last character whole: a UTF-8 letter with all its
// bytes (one column on the terminal, rubbed out once), any other byte alone.
TEST(DosConsole, DosConsoleBackspaceTakesAWholeLetter) {
  for (Source source : {Source::pipe, Source::terminal}) {
    SCOPED_TRACE(source == Source::pipe ? "pipe" : "terminal");
    const std::string bs = source == Source::terminal ? "\x7f" : "\b";   // the key as each sends it
    // "PŘ" Backspace "Í"; "ŽLUŤ" Backspace Backspace "OU"; "€" and a
    // four-byte letter taken off; a code page byte that is no UTF-8.
    Keyboard kb("P\xC5\x98" + bs + "\xC3\x8D\r\xC5\xBDLU\xC5\xA4" + bs + bs + "OU\r" + "A\xE2\x82\xAC" + bs +
                    "\xF0\x9F\x98\x80" + bs + "B\r" + "X\xA6" + bs + "Y\r",
                source);
    ASSERT_TRUE(kb.ok());
    std::string line, w;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dos::read_text(line, 20), 0);
    EXPECT_EQ(line, "P\xC3\x8D");
    EXPECT_EQ(dos::read_word(w), 0);
    EXPECT_EQ(w, "\xC5\xBDLOU");
    EXPECT_EQ(dos::read_text(line, 20), 0);
    EXPECT_EQ(line, "AB");
    EXPECT_EQ(dos::read_word(w), 0);
    EXPECT_EQ(w, "XY");
    const std::string echoed = testing::internal::GetCapturedStdout();
    if (source == Source::terminal) {
      EXPECT_EQ(echoed, "P\xC5\x98\b \b\xC3\x8D\n"
                        "\xC5\xBDLU\xC5\xA4\b \b\b \bOU\n"
                        "A\xE2\x82\xAC\b \b\xF0\x9F\x98\x80\b \bB\n"
                        "X\xA6\b \bY\n");
    }
  }
}

// A child started right after an Enter typed as CR LF reads what follows the
// LF; a child told that an LF is still due drops it.
TEST(DosConsole, DosConsoleCrLfAcrossSpawn) {
  std::vector<char> name = temp_template("dosconsole");
  char *out = name.data();
  int fd = mkstemp(out);
  ASSERT_GE(fd, 0);
  ::close(fd);
  for (Source source : {Source::pipe, Source::file}) {
    SCOPED_TRACE(source == Source::pipe ? "pipe" : "file");
    Keyboard kb("a\r\nb", source);
    ASSERT_TRUE(kb.ok());
    EXPECT_EQ(keys_of(2), (std::vector<int>{'a', 13}));
    EXPECT_EQ(dos::spawn("/bin/sh", {"-c", "dd bs=1 count=1 status=none > \"$0\"", out}), 0);
    FILE *f = std::fopen(out, "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'b');
    std::fclose(f);
  }
  ::unlink(out);
  setenv("DOS_CONSOLE_SKIPLF", "1", 1);
  {
    Keyboard kb("\nb");
    ASSERT_TRUE(kb.ok());
    EXPECT_EQ(keys_of(2), (std::vector<int>{'b', dos::DOS_EOF}));
  }
  unsetenv("DOS_CONSOLE_SKIPLF");
}

// The notice goes to the error output; the program that met the end of
// input ends itself.
TEST(DosConsole, DosConsoleInputEndedIsReported) {
  testing::internal::CaptureStderr();
  dos::report_input_ended();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Standard input ended while an answer was awaited.\n");
}

}  // namespace
