// Buffered streams and unbuffered handles: push-back, seek/tell, update and
// append modes, blocks across the buffer boundary, and a full disk.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "fixture.h"
#include "tests/support/test_hooks.h"

namespace {

class DosStream : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    env("DOS_DRIVE_D", root_);
  }
};

TEST_F(DosStream, DosStreamBytesPushBackAndEof) {
  make_file("in.bin", std::string("AB\0\xff", 4));
  dos::Stream *s = dos::fopen("D:\\IN.BIN", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::fgetc(s), 'A');
  EXPECT_EQ(dos::ungetc('A', s), 'A');
  EXPECT_EQ(dos::ftell(s), 0);
  EXPECT_EQ(dos::fgetc(s), 'A');
  EXPECT_EQ(dos::fgetc(s), 'B');
  EXPECT_EQ(dos::fgetc(s), 0);
  EXPECT_EQ(dos::fgetc(s), 0xFF);
  EXPECT_EQ(dos::feof(s), 0);
  EXPECT_EQ(dos::fgetc(s), dos::DOS_EOF);
  EXPECT_NE(dos::feof(s), 0);
  EXPECT_EQ(dos::ungetc('z', s), 'z');  // clears the end mark
  EXPECT_EQ(dos::feof(s), 0);
  EXPECT_EQ(dos::fgetc(s), 'z');
  EXPECT_EQ(dos::fgetc(s), dos::DOS_EOF);
  // Push-back right after a seek, where nothing has been read ahead.
  ASSERT_EQ(dos::fseek(s, 2, SEEK_SET), 0);
  EXPECT_EQ(dos::ungetc('q', s), 'q');
  EXPECT_EQ(dos::ftell(s), 1);
  EXPECT_EQ(dos::fgetc(s), 'q');
  EXPECT_EQ(dos::fgetc(s), 0);
  EXPECT_EQ(dos::fputc('x', s), dos::DOS_EOF);  // read-only
  EXPECT_NE(dos::ferror(s), 0);
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(dos::fopen("D:\\NONE.BIN", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(dos::fopen("D:\\", "rb"), nullptr);
}

TEST_F(DosStream, DosStreamSeekTellAcrossBlocks) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += char(i * 7 + i / 256);
  dos::Stream *w = dos::fopen("D:\\BIG.BIN", "wb");
  ASSERT_NE(w, nullptr);
  for (size_t i = 0; i < 100000; ++i) ASSERT_EQ(dos::fputc((unsigned char)data[i], w), (unsigned char)data[i]);
  EXPECT_EQ(dos::fwrite(data.data() + 100000, 1, 100000, w), 100000u);
  EXPECT_EQ(dos::ftell(w), 200000);
  EXPECT_EQ(dos::fclose(w), 0);
  ASSERT_EQ(slurp("BIG.BIN"), data);

  dos::Stream *s = dos::fopen("D:\\big.bin", "rb");
  ASSERT_NE(s, nullptr);
  struct Seek {
    long offset;
    int whence;
    long at;
  } seeks[] = {{65535, SEEK_SET, 65535}, {1, SEEK_CUR, 65537}, {-1, SEEK_END, 199999},
               {-131072, SEEK_CUR, 68928}, {0, SEEK_SET, 0}, {131072, SEEK_SET, 131072}};
  for (const Seek &k : seeks) {
    ASSERT_EQ(dos::fseek(s, k.offset, k.whence), 0) << k.offset;
    EXPECT_EQ(dos::ftell(s), k.at);
    EXPECT_EQ(dos::fgetc(s), (unsigned char)data[size_t(k.at)]) << k.at;
    EXPECT_EQ(dos::ftell(s), k.at + 1);
  }
  EXPECT_EQ(dos::fseek(s, -1, SEEK_SET), -1);
  std::string block(150000, '\0');
  ASSERT_EQ(dos::fseek(s, 10, SEEK_SET), 0);
  EXPECT_EQ(dos::fread(block.data(), 1, block.size(), s), block.size());
  EXPECT_EQ(block, data.substr(10, 150000));
  EXPECT_EQ(dos::fread(block.data(), 1000, 100, s), 49u);  // 49990 bytes left: whole items only
  EXPECT_NE(dos::feof(s), 0);
  EXPECT_EQ(dos::fclose(s), 0);
}

TEST_F(DosStream, DosStreamUpdateAndAppend) {
  make_file("u.bin", "0123456789");
  dos::Stream *s = dos::fopen("D:\\U.BIN", "r+b");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::fgetc(s), '0');
  ASSERT_EQ(dos::fseek(s, 4, SEEK_SET), 0);
  EXPECT_EQ(dos::fputc('x', s), 'x');
  EXPECT_EQ(dos::fputc('y', s), 'y');
  EXPECT_EQ(dos::ftell(s), 6);
  EXPECT_EQ(dos::fgetc(s), '6');  // reading on after writing
  ASSERT_EQ(dos::fseek(s, 0, SEEK_END), 0);
  EXPECT_EQ(dos::fprintf(s, "<%d>", 42), 4);
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp("u.bin"), "0123xy6789<42>");

  s = dos::fopen("D:\\U.BIN", "ab");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::fputc('!', s), '!');
  EXPECT_EQ(dos::fclose(s), 0);
  s = dos::fopen("D:\\NEW.BIN", "ab");  // append creates
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::fputc('n', s), 'n');
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp("u.bin"), "0123xy6789<42>!");
  EXPECT_EQ(slurp("NEW.BIN"), "n");

  s = dos::fopen("D:\\U.BIN", "w+b");  // truncates, then reads back
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::fgetc(s), dos::DOS_EOF);
  EXPECT_EQ(dos::fwrite("abc", 1, 3, s), 3u);
  ASSERT_EQ(dos::fseek(s, 1, SEEK_SET), 0);
  EXPECT_EQ(dos::fgetc(s), 'b');
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp("u.bin"), "abc");
}

TEST_F(DosStream, DosStreamDiskFullIsReported) {
  ASSERT_EQ(::symlink("/dev/full", host("FULL.BIN").c_str()), 0);
  // Small: the failure shows at the close.
  dos::Stream *s = dos::fopen("D:\\FULL.BIN", "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::fputc('a', s), 'a');
  EXPECT_EQ(dos::fclose(s), dos::DOS_EOF);
  // Large: the byte that needs the first buffer stored fails.
  s = dos::fopen("D:\\FULL.BIN", "wb");
  ASSERT_NE(s, nullptr);
  int rc;
  long written = fputc_until_eof(s, 'a', 300000, rc);
  EXPECT_EQ(rc, dos::DOS_EOF);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_LT(written, 300000);
  EXPECT_NE(dos::ferror(s), 0);
  EXPECT_EQ(dos::fwrite("abc", 1, 3, s), 3u);  // buffered again ...
  EXPECT_EQ(dos::fclose(s), dos::DOS_EOF);     // ... and lost at the close
  // A block larger than the buffer.
  s = dos::fopen("D:\\FULL.BIN", "wb");
  ASSERT_NE(s, nullptr);
  std::string big(200000, 'b');
  EXPECT_LT(dos::fwrite(big.data(), 1, big.size(), s), big.size());
  dos::fclose(s);
  int h = dos::open("D:\\FULL.BIN", dos::O_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos::write(h, "abc", 3), -1);
  EXPECT_EQ(dos::close(h), 0);
}

// fcopy between two host files: what the source has read ahead or pushed
// back comes first, the destination's buffered bytes stay in front, both
// positions move on by the bytes copied, and reading and writing go on.
TEST_F(DosStream, DosStreamCopyBetweenStreams) {
  std::string data;
  for (int i = 0; i < 9 * 1024 * 1024; ++i) data += char(i * 13 + i / 977);
  make_file("src.bin", data);
  const long size = long(data.size());
  struct Case {
    const char *label;
    long start;    // source position (a seek)
    int read;      // bytes read by fgetc before the copy
    bool push;     // one of them given back by ungetc
    long n;        // bytes asked
    long copied;   // bytes expected
  } cases[] = {
      {"long run, in the kernel", 1, 0, false, 8 * 1024 * 1024 + 3, 8 * 1024 * 1024 + 3},
      {"in blocks", 0, 0, false, 3000000, 3000000},
      {"in blocks after read-ahead", 5, 10, false, 200000, 200000},
      {"small, through the buffers", 123456, 0, false, 1000, 1000},
      {"pushed-back byte first", 70000, 3, true, 150000, 150000},
      {"beyond the source end", size - 50000, 0, false, 100000, 50000},
      {"long run beyond the source end", 1000000, 0, false, size, size - 1000000},
      {"nothing", 10, 0, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    dos::Stream *in = dos::fopen("D:\\SRC.BIN", "rb");
    dos::Stream *out = dos::fopen("D:\\DST.BIN", "wb");
    ASSERT_TRUE(in && out);
    ASSERT_EQ(dos::fseek(in, c.start, SEEK_SET), 0);
    long at = c.start;
    for (int i = 0; i < c.read; ++i) dos::fgetc(in), ++at;
    if (c.push) {
      --at;
      ASSERT_EQ(dos::ungetc((unsigned char)data[size_t(at)], in), (unsigned char)data[size_t(at)]);
    }
    ASSERT_EQ(dos::fwrite("head", 1, 4, out), 4u);
    EXPECT_EQ(dos::fcopy(in, out, c.n), c.copied);
    EXPECT_EQ(dos::ftell(in), at + c.copied);
    EXPECT_EQ(dos::ftell(out), 4 + c.copied);
    EXPECT_EQ(dos::feof(in) != 0, c.copied < c.n);
    EXPECT_EQ(dos::ferror(out), 0);
    long next = at + c.copied;
    EXPECT_EQ(dos::fgetc(in), next < size ? (unsigned char)data[size_t(next)] : dos::DOS_EOF);
    ASSERT_EQ(dos::fputc('!', out), '!');
    EXPECT_EQ(dos::fclose(in), 0);
    EXPECT_EQ(dos::fclose(out), 0);
    EXPECT_TRUE(slurp("DST.BIN") == "head" + data.substr(size_t(at), size_t(c.copied)) + "!");
  }
  // Between two host files the copy stays in the kernel.
  auto drive = dos::make_host_drive(root_);
  auto from = drive->open("\\SRC.BIN", dos::OpenMode::Read);
  auto to = drive->open("\\K.BIN", dos::OpenMode::CreateTruncate);
  ASSERT_TRUE(from && to);
  long moved = -1;
  EXPECT_EQ(from->copy_range(*to, 100000, 1000, 0, moved), 0);
  EXPECT_EQ(moved, 100000);
  to->close();
  EXPECT_EQ(slurp("K.BIN"), data.substr(1000, 100000));
}

// A copy onto a full disk: the short count, the stream's error, and the
// failure reported again by fflush and fclose.
TEST_F(DosStream, DosStreamCopyOntoFullDisk) {
  make_file("src.bin", std::string(300000, 's'));
  ASSERT_EQ(::symlink("/dev/full", host("FULL.BIN").c_str()), 0);
  for (long n : {300000L, 1000L}) {
    SCOPED_TRACE(n);
    dos::Stream *in = dos::fopen("D:\\SRC.BIN", "rb");
    dos::Stream *out = dos::fopen("D:\\FULL.BIN", "wb");
    ASSERT_TRUE(in && out);
    long copied = dos::fcopy(in, out, n);
    if (n >= 65536) {
      EXPECT_LT(copied, n);
      EXPECT_NE(dos::ferror(out), 0);
    }
    EXPECT_EQ(dos::fflush(out), dos::DOS_EOF);
    EXPECT_EQ(dos::fclose(out), dos::DOS_EOF);
    dos::fclose(in);
  }
}

TEST_F(DosStream, DosStreamFlushedAtExit) {
  EXPECT_EXIT(
      {
        dos::fputc('z', dos::fopen("D:\\EXIT.BIN", "wb"));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp("EXIT.BIN"), "z");
}

TEST_F(DosStream, DosStreamHandles) {
  int h = dos::open("D:\\H.BIN", dos::O_RDWR | dos::O_CREATE | dos::O_TRUNC);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos::write(h, "hello world", 11), 11);
  EXPECT_EQ(dos::lseek(h, 6, SEEK_SET), 6);
  char buf[16] = {};
  EXPECT_EQ(dos::read(h, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(dos::read(h, buf, sizeof buf), 0);
  EXPECT_EQ(dos::lseek(h, -5, SEEK_END), 6);
  EXPECT_EQ(dos::close(h), 0);
  EXPECT_EQ(dos::close(h), -1);
  h = dos::open("D:\\h.bin", dos::O_READ);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos::write(h, "x", 1), -1);
  EXPECT_EQ(dos::read(h, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  dos::close(h);
  EXPECT_EQ(dos::open("D:\\NONE", dos::O_READ), -1);
}

// A signal taken in the middle of a large write or a copy closes the stream
// with what it holds at that moment: the file is always a beginning of what
// was meant, never holds a pending block twice or a stale one. Each case
// runs in a child that is signalled at the k-th look of the host layer,
// for every k until it ends on its own.
TEST_F(DosStream, DosStreamSignalInTheMiddleOfAWriteOrACopy) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_SIGNAL");
  std::string data;
  for (int i = 0; i < 9 * 1024 * 1024; ++i) data += char(i * 7 + i / 1013);
  make_file("src.bin", data);
  struct Case {
    const char *label;
    long write;  // bytes of the source written with fwrite after "HEAD"
    long copy;   // then bytes copied with fcopy
  } cases[] = {
      {"large write", 300000, 0},
      {"copy in blocks", 0, 3000000},
      {"copy in the kernel", 0, 9 * 1024 * 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string meant = "HEAD" + data.substr(0, size_t(c.write + c.copy));
    bool ended_alone = false;
    for (int k = 1; k < 200 && !ended_alone; ++k) {
      SCOPED_TRACE("signal at look " + std::to_string(k));
      std::remove(host("DST.BIN").c_str());
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        setenv("DOS_TEST_SIGNAL", (std::to_string(SIGTERM) + ":" + std::to_string(k)).c_str(), 1);
        dos::catch_interrupts();
        dos::Stream *in = dos::fopen("D:\\SRC.BIN", "rb");
        dos::Stream *out = dos::fopen("D:\\DST.BIN", "wb");
        if (!in || !out || dos::fwrite("HEAD", 1, 4, out) != 4) _exit(2);
        if (c.write > 0 && dos::fwrite(data.data(), 1, size_t(c.write), out) != size_t(c.write)) _exit(2);
        if (c.copy > 0 && dos::fcopy(in, out, c.copy) != c.copy) _exit(2);
        _exit(dos::fclose(out) == 0 && dos::fclose(in) == 0 ? 0 : 2);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (WIFEXITED(status)) {
        ASSERT_EQ(WEXITSTATUS(status), 0);
        ended_alone = true;
        EXPECT_TRUE(slurp("DST.BIN") == meant) << slurp("DST.BIN").size() << " of " << meant.size();
        continue;
      }
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      const std::string got = slurp("DST.BIN");
      EXPECT_LE(got.size(), meant.size());
      EXPECT_TRUE(got == meant.substr(0, got.size())) << got.size() << " bytes, not a beginning";
    }
    EXPECT_TRUE(ended_alone);
  }
}

}  // namespace
