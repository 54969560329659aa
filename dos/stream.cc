// Buffered binary streams and unbuffered handles over DriveFile.
//
// A stream's buffer holds either data read ahead (buf[0..fill) is the file
// from buf_off on, the next byte at buf[cur]) or data written but not yet
// stored (buf[0..cur) belongs at buf_off). The inline fgetc and fputc of
// dos.h move the cursor over the same buffer and come here only when it is
// empty or full; DriveFile is called once per 64 KiB block, except that the
// first read after a seek fetches only what that read asks for (a record at a
// new place does not pull in 64 KiB around it).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "dos/dos.h"
#include "dos/drive.h"
#include "dos/host.h"

namespace dos {

namespace {

class StreamImpl : public Stream {
 public:
  static constexpr size_t CAPACITY = 64 * 1024;
  // fcopy: copies of at least COPY_DIRECT bytes bypass the buffers, in
  // blocks of COPY_BLOCK; from COPY_KERNEL on they go inside the kernel.
  // Below that a kernel copy costs more than it saves: for runs of a few
  // hundred KiB (member data) one copy_file_range per run on ext4 takes
  // about 40 % longer than reads and writes of 1 MiB blocks.
  static constexpr size_t COPY_DIRECT = 64 * 1024;
  static constexpr size_t COPY_BLOCK = 1024 * 1024;
  static constexpr size_t COPY_KERNEL = 8 * 1024 * 1024;
  // What a byte read fetches right after a seek: a record's header with
  // its name, as a rule.
  static constexpr size_t SEEK_BYTES = 1024;

  // The cursor of dos.h and cur/fill: taken in at the start of each call
  // here, set up again at its end with room for one direction only.
  void sync_in() {
    unsigned char *b = buf.get();
    cur = size_t((writing ? put_next : get_next) - b);
  }
  void sync_out() {
    unsigned char *b = buf.get();
    if (writing) {
      put_next = b + cur;
      put_end = b + CAPACITY;
      get_next = get_end = b;
    } else {
      get_next = b + cur;
      get_end = b + fill;
      put_next = put_end = b;
    }
  }

  std::unique_ptr<DriveFile> file;
  bool can_read = false, can_write = false, append = false;
  bool writing = false;  // buffer holds unwritten data
  bool eof = false, error = false;
  int error_code = 0;       // errno of the first failure
  bool lost_write = false;  // a write failed: fflush and fclose report it

  // A read or write failed, with errno telling why.
  void fail() {
    if (!error) error_code = errno;
    error = true;
  }
  // A write failed (errno telling why): its bytes are lost.
  void lose_write() {
    fail();
    lost_write = true;
  }
  int pushback = -1;     // a byte given back by ungetc while the buffer is empty
  bool fitted = false;   // a seek left the buffer empty: the next fill reads only what is asked
  bool near = false;     // and it went less than a block forward: a byte read fills the buffer
  long run = 0;          // will_read: bytes about to be read in a row from the position
  long buf_off = 0;
  size_t cur = 0, fill = 0;
  std::unique_ptr<unsigned char[]> buf{new unsigned char[CAPACITY]};

  long position() const { return buf_off + long(cur) - (pushback >= 0 ? 1 : 0); }

  // The progress line the reads report to (watch_progress), or none.
  Progress *progress = nullptr;
  static constexpr long PROGRESS_STEP = 64 * 1024;

  // `n` bytes of the file at `offset` into `out`: the bytes read, 0 at the
  // end, -1 on failure. Watched, in steps of PROGRESS_STEP, each reported.
  long read_at(unsigned char *out, long n, long offset) {
    if (!progress) return file->pread(out, n, offset);
    long done = 0;
    while (done < n) {
      long got = file->pread(out + done, std::min(n - done, PROGRESS_STEP), offset + done);
      if (got < 0) return done > 0 ? done : -1;
      if (got == 0) break;
      done += got;
      progress->at(offset + done);
    }
    return done;
  }

  // Where a signal may end the program in the middle of a call: the cursor
  // of dos.h is set from cur/fill first, so that closing the stream on the
  // way out writes what is pending now, not what was pending when the call
  // began.
  void interruption_point() {
    sync_out();
    end_if_interrupted();
  }

  // Stores pending writes; the buffer is then empty at the stream position.
  int flush_writes() {
    if (!writing) return 0;
    // Before anything moves: a signal taken here closes this stream too,
    // with its pending bytes.
    interruption_point();
    writing = false;
    size_t n = cur;
    long at = buf_off;
    buf_off += long(cur);
    cur = fill = 0;
    if (n && file->pwrite(buf.get(), long(n), at) != long(n)) {
      lose_write();
      return -1;
    }
    return 0;
  }

  // Leaves read mode (or write mode) with an empty buffer at the position.
  int settle() {
    fitted = false;
    if (writing) return flush_writes();
    buf_off = position();
    pushback = -1;
    cur = fill = 0;
    return 0;
  }

  // Reads ahead from the stream position: right after a seek or when
  // `exact`, `want` bytes (at most a buffer; 0 for a byte read: SEEK_BYTES,
  // or a whole buffer after a seek to near ahead), or what will_read
  // announced when that is more, or for a byte read in its place; a whole
  // buffer otherwise. The first byte, or DOS_EOF.
  int refill_get(size_t want = 0, bool exact = false) {
    if (pushback >= 0) {
      int c = pushback;
      pushback = -1;
      return c;
    }
    if (!can_read) {
      errno = EACCES;
      fail();
      return DOS_EOF;
    }
    if (writing && flush_writes() != 0) return DOS_EOF;
    buf_off += long(fill);
    cur = fill = 0;
    const size_t asked = want;
    if (want == 0) want = near ? CAPACITY : SEEK_BYTES;
    if (fitted && run > 0) want = std::max(asked, size_t(std::min(run, long(CAPACITY))));
    run = 0;
    size_t n = (fitted || exact) && want < CAPACITY ? want : CAPACITY;
    fitted = false;
    interruption_point();
    long got = read_at(buf.get(), long(n), buf_off);
    if (got < 0) {
      fail();
      return DOS_EOF;
    }
    if (got == 0) {
      eof = true;
      return DOS_EOF;
    }
    fill = size_t(got);
    return buf[cur++];
  }

  int start_writing() {
    if (!can_write) {
      errno = EACCES;
      fail();
      return -1;
    }
    settle();
    if (append) {
      long end = file->size();
      if (end < 0) {
        fail();
        return -1;
      }
      buf_off = end;
    }
    writing = true;
    return 0;
  }

  // Up to `want` bytes from the stream position into `out`; bytes read.
  size_t get(unsigned char *out, size_t want) {
    size_t done = 0;
    while (done < want) {
      if (!writing && cur < fill) {
        size_t take = std::min(want - done, fill - cur);
        std::memcpy(out + done, buf.get() + cur, take);
        cur += take;
        done += take;
        continue;
      }
      if (pushback >= 0 || want - done < CAPACITY) {
        int c = refill_get(want - done);
        if (c == DOS_EOF) break;
        out[done++] = (unsigned char)c;
        continue;
      }
      // A large read goes straight into the caller's buffer.
      if (!can_read) {
        errno = EACCES;
        fail();
        break;
      }
      if (settle() != 0) break;
      interruption_point();
      long got = read_at(out + done, long(want - done), buf_off);
      if (got < 0) {
        fail();
        break;
      }
      if (got == 0) {
        eof = true;
        break;
      }
      buf_off += got;
      done += size_t(got);
    }
    return done;
  }

  // `want` bytes from `in` at the stream position, which is in write mode;
  // bytes taken (fewer only when a write failed).
  size_t put(const unsigned char *in, size_t want) {
    size_t done = 0;
    while (done < want) {
      if (cur == 0 && want - done >= CAPACITY) {
        // A large write goes straight from the caller's buffer.
        long n = long(want - done);
        interruption_point();
        if (file->pwrite(in + done, n, buf_off) != n) {
          lose_write();
          return done;
        }
        buf_off += n;
        done += size_t(n);
        continue;
      }
      size_t room = CAPACITY - cur;
      if (room == 0) {
        if (flush_writes() != 0) return done;
        writing = true;
        continue;
      }
      size_t take = std::min(room, want - done);
      std::memcpy(buf.get() + cur, in + done, take);
      cur += take;
      done += take;
    }
    return done;
  }

  int put_slow(unsigned char c) {
    if (writing) {
      if (flush_writes() != 0) return DOS_EOF;
      writing = true;
    } else if (start_writing() != 0) {
      return DOS_EOF;
    }
    buf[cur++] = c;
    return c;
  }
};


// Takes the cursor in for the length of one call.
struct Sync {
  explicit Sync(StreamImpl *stream) : s(stream) { s->sync_in(); }
  ~Sync() { s->sync_out(); }
  StreamImpl *s;
};

StreamImpl *impl(Stream *s) { return static_cast<StreamImpl *>(s); }

// An interruption point of fcopy, with both streams' cursors set first.
void interruption_point(StreamImpl *from, StreamImpl *to) {
  from->sync_out();
  to->interruption_point();
}

// fcopy in large blocks through memory: `n` bytes from the settled source
// to `to`, which is in write mode. What `to` still holds unwritten goes out
// in front of the first block, in the same write. Bytes copied.
long copy_blocks(StreamImpl *from, StreamImpl *to, long n) {
  static std::unique_ptr<unsigned char[]> block{new unsigned char[StreamImpl::COPY_BLOCK]};
  interruption_point(from, to);
  size_t lead = to->cur;
  std::memcpy(block.get(), to->buf.get(), lead);
  to->cur = 0;
  long done = 0;
  while (done < n || lead > 0) {
    long want = std::min<long>(n - done, long(StreamImpl::COPY_BLOCK - lead));
    // Not while the destination's pending bytes wait in the block.
    if (lead == 0) interruption_point(from, to);
    long got = want > 0 ? from->read_at(block.get() + lead, want, from->buf_off) : 0;
    if (got < 0) {
      from->fail();
      got = 0;
    } else if (got == 0 && want > 0) {
      from->eof = true;
    }
    long out = long(lead) + got;
    if (out > 0 && to->file->pwrite(block.get(), out, to->buf_off) != out) {
      to->lose_write();
      break;  // the bytes read are read again by whoever reads on
    }
    from->buf_off += got;
    to->buf_off += out;
    done += got;
    lead = 0;
    if (got == 0) break;
  }
  return done;
}

// Never destroyed: the exit handler still walks it after static destructors
// may have run.
std::set<StreamImpl *> &open_streams() {
  static auto *streams = new std::set<StreamImpl *>;
  return *streams;
}

struct Handle {
  std::unique_ptr<DriveFile> file;
  long pos = 0;
  bool can_read = false, can_write = false;
};
std::map<int, Handle> handles;
int next_handle = 5;  // 0..4 are the DOS standard handles

std::unique_ptr<DriveFile> open_file(const char *path, OpenMode mode) {
  host::Resolved r;
  if (!host::resolve_name(path, r)) return nullptr;
  if (r.rel == "\\") {
    errno = EACCES;
    return nullptr;
  }
  return r.fs->open(r.rel, mode);
}

}  // namespace

namespace host {
void flush_streams(bool drop_cache) {
  for (StreamImpl *s : open_streams()) {
    Sync sync(s);
    if (s->writing) {
      s->flush_writes();
    } else if (drop_cache) {
      s->settle();
    }
    s->file->flush();
  }
}

void close_all_files() {
  std::set<StreamImpl *> streams = open_streams();
  for (StreamImpl *s : streams) fclose(s);
  while (!handles.empty()) close(handles.begin()->first);
}
}  // namespace host

Stream *fopen(const char *path, const char *mode) {
  if (!mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  bool plus = std::strchr(mode, '+') != nullptr;
  std::unique_ptr<DriveFile> f;
  auto s = std::make_unique<StreamImpl>();
  switch (mode[0]) {
    case 'r':
      f = open_file(path, plus ? OpenMode::ReadWrite : OpenMode::Read);
      s->can_read = true;
      s->can_write = plus;
      break;
    case 'w':
      f = open_file(path, OpenMode::CreateTruncate);
      s->can_read = plus;
      s->can_write = true;
      break;
    case 'a':
      f = exists(path) ? open_file(path, OpenMode::ReadWrite)
                       : open_file(path, OpenMode::CreateTruncate);
      s->can_read = plus;
      s->can_write = true;
      s->append = true;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (!f) return nullptr;
  s->file = std::move(f);
  s->sync_out();
  StreamImpl *raw = s.release();
  open_streams().insert(raw);
  return raw;
}

int fclose(Stream *stream) {
  if (!stream) return DOS_EOF;
  StreamImpl *s = impl(stream);
  s->sync_in();
  // Still listed while its last bytes go out, so that a signal taken then
  // closes it as well.
  int rc = s->flush_writes();
  open_streams().erase(s);
  // An earlier write was lost: errno tells the first failure's reason.
  int err = 0;
  if (s->error && s->can_write) {
    rc = -1;
    err = s->error_code;
  }
  if (s->file->close() != 0) {
    if (!err) err = errno;
    rc = -1;
  }
  delete s;
  if (rc != 0 && err) errno = err;
  return rc == 0 ? 0 : DOS_EOF;
}

int fgetc_refill(Stream *stream) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  if (!s->writing && s->cur < s->fill) return s->buf[s->cur++];
  return s->refill_get();
}

int fputc_flush(int c, Stream *stream) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  if (s->writing && s->cur < StreamImpl::CAPACITY) {
    s->buf[s->cur++] = (unsigned char)c;
    return (unsigned char)c;
  }
  return s->put_slow((unsigned char)c);
}

int ungetc(int c, Stream *stream) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  if (c == DOS_EOF || c < 0) return DOS_EOF;
  if (s->writing && s->flush_writes() != 0) return DOS_EOF;
  if (s->cur > 0) {
    s->buf[--s->cur] = (unsigned char)c;
  } else {
    if (s->pushback >= 0) return DOS_EOF;
    s->fill = 0;  // no read-ahead may sit behind a pushed-back byte
    s->pushback = (unsigned char)c;
  }
  s->eof = false;
  return (unsigned char)c;
}

size_t fread(void *buf, size_t size, size_t n, Stream *stream) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  if (size == 0 || n == 0) return 0;
  return s->get(static_cast<unsigned char *>(buf), size * n) / size;
}

size_t fwrite(const void *buf, size_t size, size_t n, Stream *stream) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  if (size == 0 || n == 0) return 0;
  if (!s->writing && s->start_writing() != 0) return 0;
  return s->put(static_cast<const unsigned char *>(buf), size * n) / size;
}

long fcopy(Stream *from_stream, Stream *to_stream, long n) {
  StreamImpl *from = impl(from_stream), *to = impl(to_stream);
  if (n <= 0) return 0;
  if (from == to) {
    errno = EINVAL;
    return 0;
  }
  Sync sync_from(from), sync_to(to);
  if (!from->can_read) {
    errno = EACCES;
    from->fail();
    return 0;
  }
  if (from->writing && from->flush_writes() != 0) return 0;
  if (!to->writing && to->start_writing() != 0) return 0;
  long done = 0;
  // What the source has read ahead goes first, straight from its buffer.
  if (from->pushback >= 0) {
    unsigned char c = (unsigned char)from->pushback;
    from->pushback = -1;
    if (to->put(&c, 1) != 1) return 0;
    ++done;
  }
  while (done < n) {
    if (from->cur < from->fill) {
      size_t take = std::min(size_t(n - done), from->fill - from->cur);
      size_t put = to->put(from->buf.get() + from->cur, take);
      from->cur += put;
      done += long(put);
      if (put < take) break;
      continue;
    }
    long left = n - done;
    if (left < long(StreamImpl::COPY_DIRECT)) {
      // A small rest goes through the buffers; the source reads no more
      // than the copy takes.
      if (from->refill_get(size_t(left), true) == DOS_EOF) break;
      --from->cur;
      continue;
    }
    // A large rest goes file to file, the source's buffer empty: a long
    // run in the kernel where both files allow it, else in large blocks
    // through memory.
    from->settle();
    long moved = 0;
    if (left >= long(StreamImpl::COPY_KERNEL)) {
      if (to->flush_writes() != 0) break;
      to->writing = true;
      interruption_point(from, to);
      int rc = from->file->copy_range(*to->file, left, from->buf_off, to->buf_off, moved);
      from->buf_off += moved;
      if (from->progress) from->progress->at(from->buf_off);
      to->buf_off += moved;
      done += moved;
      if (rc == 0) {
        if (moved < left) from->eof = true;
        break;
      }
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
        // A full disk: the flush or the close reports it.
        to->lose_write();
        break;
      }
      // Files that cannot be copied in the kernel, or an error that could
      // be either file's (EIO): the rest goes through memory, where a read
      // error is the source's and a write error the destination's.
    }
    done += copy_blocks(from, to, left - moved);
    break;
  }
  return done;
}

void watch_progress(Stream *stream, Progress *progress) { impl(stream)->progress = progress; }

int fseek(Stream *stream, long offset, int whence) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  if (s->writing && s->flush_writes() != 0) return -1;
  long base;
  if (whence == SEEK_SET) {
    base = 0;
  } else if (whence == SEEK_CUR) {
    base = s->position();
  } else if (whence == SEEK_END) {
    base = s->file->size();
    if (base < 0) {
      s->fail();
      return -1;
    }
  } else {
    errno = EINVAL;
    return -1;
  }
  long target = base + offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  s->eof = false;
  s->pushback = -1;
  if (target >= s->buf_off && target <= s->buf_off + long(s->fill) && s->fill > 0) {
    s->cur = size_t(target - s->buf_off);
    return 0;
  }
  const long read_end = s->buf_off + long(s->fill);
  s->near = target >= read_end && target - read_end < long(StreamImpl::CAPACITY);
  s->buf_off = target;
  s->cur = s->fill = 0;
  s->fitted = true;
  s->run = 0;
  return 0;
}

void will_read(Stream *stream, long n) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  // Also where a seek left the cursor at the end of what the buffer holds
  // (the record right behind the last one read): the next fill is the
  // announced run then too, not a whole buffer.
  if (!s->fitted && !s->writing && s->pushback < 0 && s->fill > 0 && s->cur == s->fill) s->fitted = true;
  if (s->fitted) s->run = n;
}

bool cold_file(Stream *stream) { return impl(stream)->file->cold(); }

void advise_reads(Stream *stream, const std::vector<std::pair<long, long>> &ranges) {
  impl(stream)->file->advise(ranges);
}

long ftell(Stream *stream) {
  StreamImpl *s = impl(stream);
  Sync sync(s);
  return s->position();
}

int fflush(Stream *stream) {
  if (!stream) {
    host::flush_streams(false);
    return 0;
  }
  StreamImpl *s = impl(stream);
  Sync sync(s);
  if (s->flush_writes() != 0 || s->lost_write) {
    errno = s->error_code;
    return DOS_EOF;
  }
  return s->file->flush() == 0 ? 0 : DOS_EOF;
}

int feof(Stream *s) { return impl(s)->eof ? 1 : 0; }
int ferror(Stream *s) { return impl(s)->error ? 1 : 0; }
int ferror_code(Stream *s) { return impl(s)->error ? impl(s)->error_code : 0; }

int vfprintf(Stream *s, const char *fmt, va_list ap) {
  char small[512];
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return -1;
  std::string big;
  const char *text = small;
  if (size_t(n) >= sizeof small) {
    big.resize(size_t(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    text = big.data();
  }
  return fwrite(text, 1, size_t(n), s) == size_t(n) ? n : -1;
}

int fprintf(Stream *s, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(s, fmt, ap);
  va_end(ap);
  return n;
}

// ---------------------------------------------------------------- handles
int open(const char *path, int flags) {
  OpenMode mode = OpenMode::Read;
  if (flags & O_CREATE) {
    mode = (flags & O_TRUNC) || !exists(path) ? OpenMode::CreateTruncate : OpenMode::ReadWrite;
  } else if (flags & O_WRITE) {
    mode = OpenMode::ReadWrite;
  }
  std::unique_ptr<DriveFile> f = open_file(path, mode);
  if (!f) return -1;
  if ((flags & O_TRUNC) && mode == OpenMode::ReadWrite && f->truncate(0) != 0) return -1;
  int h = next_handle++;
  Handle &handle = handles[h];
  handle.file = std::move(f);
  handle.can_read = (flags & O_READ) || !(flags & O_WRITE);
  handle.can_write = (flags & (O_WRITE | O_CREATE)) != 0;
  return h;
}

int read(int handle, void *buf, unsigned n) {
  auto it = handles.find(handle);
  if (it == handles.end() || !it->second.can_read) {
    errno = EBADF;
    return -1;
  }
  end_if_interrupted();
  long got = it->second.file->pread(buf, long(n), it->second.pos);
  if (got < 0) return -1;
  it->second.pos += got;
  return int(got);
}

int write(int handle, const void *buf, unsigned n) {
  auto it = handles.find(handle);
  if (it == handles.end() || !it->second.can_write) {
    errno = EBADF;
    return -1;
  }
  end_if_interrupted();
  if (it->second.file->pwrite(buf, long(n), it->second.pos) != long(n)) return -1;
  it->second.pos += long(n);
  return int(n);
}

long lseek(int handle, long offset, int whence) {
  auto it = handles.find(handle);
  if (it == handles.end()) {
    errno = EBADF;
    return -1;
  }
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? it->second.pos : it->second.file->size();
  if (base < 0 || base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  it->second.pos = base + offset;
  return it->second.pos;
}

int close(int handle) {
  auto it = handles.find(handle);
  if (it == handles.end()) {
    errno = EBADF;
    return -1;
  }
  int rc = it->second.file->close();
  handles.erase(it);
  return rc == 0 ? 0 : -1;
}

}  // namespace dos
