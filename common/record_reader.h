// A cursor over a stream for reading ZIP records. Its first failure sticks:
// every later call does nothing and ok() stays false, so a caller reads a
// whole record (header, name, extra field, a seek past the data) and checks
// ok() once. failure() tells a record cut short by the end of the file from
// a position that could not be reached.
#pragma once

#include <cstddef>
#include <cstdio>

#include "dos/dos.h"

class RecordReader {
 public:
  enum Failure { NONE, END_OF_FILE, POSITION };

  explicit RecordReader(dos::Stream *stream) : stream_(stream) {}

  dos::Stream *stream() const { return stream_; }
  bool ok() const { return failure_ == NONE; }
  Failure failure() const { return failure_; }
  // Marks a failure found by the caller (a record that is not what it should
  // be counts as a position that could not be reached).
  void fail(Failure failure = POSITION) {
    if (failure_ == NONE) failure_ = failure;
  }

  // The next byte, or DOS_EOF (then END_OF_FILE) at the end of the file.
  int byte() {
    if (!ok()) return dos::DOS_EOF;
    int c = dos::fgetc(stream_);
    if (c == dos::DOS_EOF) fail(END_OF_FILE);
    return c;
  }
  // `n` bytes into `out`.
  RecordReader &read(void *out, size_t n) {
    if (ok() && dos::fread(out, 1, n, stream_) != n) fail(END_OF_FILE);
    return *this;
  }
  // Passes `n` bytes by reading them, so that the end of the file is seen.
  RecordReader &pass(long n) {
    unsigned char scratch[512];
    while (ok() && n > 0) {
      size_t part = n < long(sizeof scratch) ? size_t(n) : sizeof scratch;
      read(scratch, part);
      n -= long(part);
    }
    return *this;
  }
  // To the file position `pos` (which must not be negative).
  RecordReader &seek(long pos) {
    if (ok() && (pos < 0 || dos::fseek(stream_, pos, SEEK_SET) != 0)) fail(POSITION);
    return *this;
  }
  // `n` bytes on from here, without reading them.
  RecordReader &move(long n) {
    if (ok() && dos::fseek(stream_, n, SEEK_CUR) != 0) fail(POSITION);
    return *this;
  }
  // The file position, or -1 when it is not known.
  long tell() const { return dos::ftell(stream_); }

 private:
  dos::Stream *stream_;
  Failure failure_ = NONE;
};
