// The record reader: its first failure sticks, and tells the end of the file
// from a position that could not be reached.
#include "common/record_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

namespace {

using test::dos_path;

// Runs a RecordReader over a real ten-byte file in which the byte at position n is the digit n, so
// each value read also shows where it was read. SetUp opens the stream, each test wraps it in
// readers of its own, and TearDown closes it.
class CommonRecordReader : public testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir_ / "r.bin", "0123456789");
    stream_ = dos::fopen(dos_path(dir_ / "r.bin").c_str(), "rb");
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp fails, so the stream may be null here.
    if (stream_) dos::fclose(stream_);
  }
  test::TempDir dir_;
  dos::Stream *stream_ = nullptr;
};

TEST_F(CommonRecordReader, ReadsPassesAndMoves) {
  RecordReader in(stream_);
  // The third byte stays zero and ends the two-byte reads as strings.
  char a[3] = {}, b[3] = {};
  // Positions run 0 to 2, past 2, 3 and 4 to 5, then to 7.
  EXPECT_TRUE(in.read(a, 2).pass(3).read(b, 2).ok());
  EXPECT_STREQ(a, "01");
  EXPECT_STREQ(b, "56");
  EXPECT_EQ(in.byte(), '7');
  EXPECT_TRUE(in.seek(1).move(2).ok());
  EXPECT_EQ(in.tell(), 3);
  EXPECT_EQ(in.byte(), '3');
  EXPECT_EQ(in.failure(), RecordReader::NONE);
}

TEST_F(CommonRecordReader, FirstFailureSticks) {
  struct Case {
    const char *what;
    void (*steps)(RecordReader &);
    RecordReader::Failure failure;
  } cases[] = {
      {"read past the end", [](RecordReader &in) { char x[20]; in.read(x, sizeof x); },
       RecordReader::END_OF_FILE},
      {"pass past the end", [](RecordReader &in) { in.pass(11); }, RecordReader::END_OF_FILE},
      {"byte at the end", [](RecordReader &in) { in.seek(10); in.byte(); },
       RecordReader::END_OF_FILE},
      {"negative position", [](RecordReader &in) { in.seek(-1); }, RecordReader::POSITION},
      {"refused by the caller", [](RecordReader &in) { in.fail(); }, RecordReader::POSITION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one stream, and pass(11) counts on starting at 0 of ten bytes.
    ASSERT_EQ(dos::fseek(stream_, 0, SEEK_SET), 0);
    // A failure sticks to its reader, so each case needs a new one.
    RecordReader in(stream_);
    c.steps(in);
    EXPECT_FALSE(in.ok());
    EXPECT_EQ(in.failure(), c.failure);
    // Nothing more happens: no read, no seek, the same failure.
    const long at = in.tell();
    char x[2] = {'x', 'x'};
    // The other kind of failure is passed, so that an overwrite would show below.
    in.seek(0).read(x, 2).fail(RecordReader::END_OF_FILE == c.failure ? RecordReader::POSITION
                                                                          : RecordReader::END_OF_FILE);
    EXPECT_EQ(in.byte(), dos::DOS_EOF);
    EXPECT_EQ(x[0], 'x');
    EXPECT_EQ(in.tell(), at);
    EXPECT_EQ(in.failure(), c.failure);
  }
}

}  // namespace
