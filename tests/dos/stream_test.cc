// Buffered streams and unbuffered handles: push-back, seek/tell, update and
// append modes, blocks across the buffer boundary, and a full disk.
#include <unistd.h>

#include "fixture.h"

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

}  // namespace
