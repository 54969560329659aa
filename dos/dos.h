// The DOS host layer: the only interface through which the programs touch the
// host. Everything here is DOS-shaped (drive letters, "\\" paths, 8.3 names,
// find first/next, one-key console input); how it maps onto Linux lives in
// dos/*.cc and nowhere else.
//
// Conventions of every call below:
//  - Paths are DOS paths ("C:\\WORK\\A.ZIP", "A.ZIP", "..\\X", "A:*.*"),
//    resolved against the current drive and that drive's current directory.
//    Matching of existing names ignores case (of a to z, and in UTF-8 of the
//    letters of upcase_name); new files get the name as spelled by the
//    caller.
//  - Failures return -1 (or nullptr) and leave an errno value (ENOENT,
//    ENOSPC, EIO, EACCES, EEXIST, ENOTDIR, ENXIO for a missing drive or an
//    empty diskette drive) in `errno`; `print_error` reports it.
//  - 32-bit signed positions and sizes, as DOS has them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dos {

inline constexpr int DOS_EOF = -1;

// ---------------------------------------------------------------- drives
// Drive numbers: 0 = A:, 1 = B:, 2 = C:, ...
// Mapping (environment, read once at first use):
//   DOS_DRIVE_<L>   host directory, diskette image, block device, or a
//                   diskette changer list ("a.img;b.img" or "set/disk##.img")
//                   for drive letter L. Unset C: means the host root "/".
//   DOS_CWD         optional start drive and directory, e.g. "A:\\WORK"; by
//                   default the host working directory on the drive whose
//                   root contains it (longest root wins); the root of C:
//                   when no drive contains it.
//   DOS_CWD_<L>     optional start directory of drive L, e.g. "\\WORK".

int getdisk();                         // current drive number
int setdisk(int drive);                // 0, or -1 when the drive does not exist
bool drive_exists(int drive);
bool drive_is_diskette(int drive);     // mapped to an image, device or changer
// A drive checked before it is used: 0 when it exists and what its mapping
// names can be used (a host directory; an image or device that can be
// read, and with `writing` written; every image of a changer list; a
// changer pattern's first image, or with `writing` the directory it is to
// be made in). -1 with errno ENXIO when the drive does not exist; -1 with
// the host file or directory at fault in `failed` and errno set otherwise.
int check_drive(int drive, bool writing, std::string &failed);

// Current directory of `drive` (0 = A:) as "\\" or "\\WORK\\SUB" (no drive,
// leading backslash, no trailing backslash except for the root).
// -1 when the drive does not exist.
int getcurdir(int drive, std::string &dir);

// "C:\\WORK" / "A:\\" : current drive, ":" and its current directory.
std::string current_dir();

int chdir(const char *path);           // 0 or -1

// Free bytes on the drive of `path` (or of `drive`), -1 on failure.
long disk_free(int drive);
// Bytes of one allocation unit (cluster) of `drive`: every file takes a
// whole number of them. 1 for a host directory; -1 on failure.
long cluster_size(int drive);

// Absolute sectors (512 bytes) of a diskette drive, logical sector numbers.
// 0 on success, -1 on failure (errno set; a host-directory drive gives ENODEV).
int absread(int drive, int nsects, long lsect, void *buffer);
int abswrite(int drive, int nsects, long lsect, const void *buffer);

// Every diskette prompt calls this once the key is read: the user may have
// changed the diskette in any drive. Pending writes are flushed, then every
// diskette drive (and a host directory mapped as A: or B:) forgets what it
// cached of its medium (boot sector, FAT, directories, read-ahead) and reads
// it afresh at the next access; a file opened before fails from now on
// (ESTALE) rather than give the old diskette's data or write to the new one.
void diskettes_may_change();

// Read-back of what was written to the diskette in `drive` (also by another
// process): pending writes reach the medium, and every copy of it the host
// keeps (FAT, directories, a block device's buffers) is dropped, so that
// what is read next comes from the medium itself, not from a cache. An
// image file is the medium: it is read as it is. 0, or -1 with errno set
// (ENXIO for a drive without a diskette).
int reread_medium(int drive);

// Whether the diskette in `drive` takes writes, as the drive tells without
// writing anything: 0; -1 with errno EROFS when it is write-protected (the
// device or image refuses writing), ENXIO when the drive holds no diskette
// (nothing to open, a device without a medium, a drive that does not
// exist).
int diskette_writable(int drive);

// Whether `error` (an errno) says that a medium refused writing: EROFS,
// EACCES or EPERM.
bool write_refused(int error);

// Diskette changer. A diskette prompt calls this each time the user confirms
// that a diskette is in `drive` (Enter). The k-th confirmation puts the k-th
// image of the changer list into the drive (so the first keeps image 1).
// With a "##" pattern, an image that does not exist yet is created blank and
// formatted as `blank_capacity` ('X' 360 KB, 'A' 1.2 MB, 'T' 1.44 MB,
// 'F' 720 KB, 'E' 2.88 MB) when `blank_capacity` is not 0; otherwise a missing image is an empty drive.
// A drive that is no changer ignores the call.
void disk_confirmed(int drive, char blank_capacity);

// ---------------------------------------------------------------- names
enum FnsplitFlags {
  WILDCARDS = 0x01,
  EXTENSION = 0x02,
  FILENAME = 0x04,
  DIRECTORY = 0x08,
  DRIVE = 0x10,
};

struct PathParts {
  std::string drive;  // "C:" or empty
  std::string dir;    // "\\WORK\\" (with trailing backslash) or empty
  std::string name;   // "ARCHIVE7" (not cut to 8 characters)
  std::string ext;    // ".ZIP" (with the dot) or empty
  int flags = 0;      // FnsplitFlags of the parts present
};

// Purely textual split of a DOS path; nothing is looked up.
PathParts fnsplit(const char *path);

// Absolute, normalised DOS path ("C:\\WORK\\A.ZIP") for `path`; "." and ".."
// are resolved textually. Empty string when the drive does not exist.
std::string full_path(const char *path);

// Host path for a DOS path on a host-directory drive, with existing
// components matched without regard to case. Empty when the drive is no host
// directory or does not exist.
std::string host_path(const char *path);

// A DOS path as the user may give it: "/" separates its components as "\\"
// does, after a drive letter too ("C:/WORK/A.ZIP"). The same path with
// every "/" turned into "\\", the form the programs take apart.
std::string backslashed(const std::string &path);

// Host paths given where a DOS name is asked for (a program's argument, a
// name typed at a prompt). A name is a host path when it begins with "/",
// has at least two components, and names an existing host file or
// directory, or a name still to be made in an existing host directory
// ("/home/me/BIG.ZIP", "/home/me/pieces/BIG"). It stands for the DOS path
// on the drive whose host directory holds it, the longest such directory
// winning; with C: the host root, every host path lies on C: at least.
// Every other name ("/T", "/TA:", "/KC:\\ZIPS", "BIG.ZIP") is none.
enum class HostPath {
  none,       // no host path: the name stands as it is
  mapped,     // the DOS path is in `dos_name` ("C:\\HOME\\ME\\BIG.ZIP")
  unmapped,   // a host path that no drive holds
};
HostPath dos_name_of_host_path(const char *name, std::string &dos_name);

// Unique name: the last six characters of `tmpl` must be "XXXXXX"; they are
// replaced so that the name (relative to the current directory unless the
// template has a path) names no existing file. Returns `tmpl`, or nullptr.
char *mktemp(char *tmpl);

// ---------------------------------------------------------------- find
enum Attributes : unsigned char {
  FA_NORMAL = 0x00,
  FA_RDONLY = 0x01,
  FA_HIDDEN = 0x02,
  FA_SYSTEM = 0x04,
  FA_LABEL = 0x08,
  FA_DIREC = 0x10,
  FA_ARCH = 0x20,
};

struct ffblk {
  std::string ff_name;       // name as DOS shows it, upper case ("A.ZIP")
  unsigned char ff_attrib = 0;
  unsigned ff_ftime = 0;     // DOS packed time
  unsigned ff_fdate = 0;     // DOS packed date
  long ff_fsize = 0;
  int search_id = -1;        // search state, owned by the host layer
};

// Pattern: a path whose last component may hold "*" and "?" with DOS 8.3
// matching ("*.*" matches every name, "AB??.ZIP", "ARCHIV*.ZIP"). Name and
// extension are matched apart, as DOS does: "*" alone (or "*.") matches
// only names without an extension, and what follows a "*" within a part is
// ignored. Host-directory entries come in DOS name order.
// Normal files always match; hidden, system and directory entries match only
// when their bit is in `attrib`; with FA_LABEL in `attrib` the volume label
// matches too. On a host directory a name beginning with "." is hidden.
// 0 when an entry was found, -1 when none (errno ENOENT / ENMFILE-like).
int findfirst(const char *pattern, ffblk *blk, int attrib);
int findnext(ffblk *blk);
void findclose(ffblk *blk);            // optional; frees search state early

// ---------------------------------------------------------------- files
bool exists(const char *path);          // a file or directory of that name
// True when both paths lead to one existing file, however they name it:
// symbolic and hard links, a directory reached through a link, two drive
// letters over one host directory or one diskette image.
bool same_file(const char *a, const char *b);
bool is_directory(const char *path);
long file_length(const char *path);     // -1 when not found
int remove(const char *path);           // files only; 0 or -1
int rename(const char *from, const char *to);  // same drive; 0 or -1
int mkdir(const char *path);
int rmdir(const char *path);
// Timestamp copy for COPY: DOS packed date/time of a file, -1 on failure.
int get_ftime(const char *path, unsigned &date, unsigned &time);
int set_ftime(const char *path, unsigned date, unsigned time);

// Buffered binary stream (stdio-like). Modes: "rb", "wb", "r+b", "w+b", "ab".
// Only the byte cursor is visible here, so that fgetc and fputc inline; the
// rest of a stream lives in the host layer (dos/stream.cc).
class Stream {
 public:
  unsigned char *get_next = nullptr, *get_end = nullptr;  // bytes read ahead
  unsigned char *put_next = nullptr, *put_end = nullptr;  // room to write

 protected:
  Stream() = default;
  ~Stream() = default;
};

Stream *fopen(const char *path, const char *mode);
int fclose(Stream *s);                  // 0, or EOF when the final write failed
int fgetc_refill(Stream *s);            // fgetc when nothing is read ahead
int fputc_flush(int c, Stream *s);      // fputc when the buffer is full
// Byte 0..255 or DOS_EOF.
inline int fgetc(Stream *s) {
  return s->get_next < s->get_end ? *s->get_next++ : fgetc_refill(s);
}
int ungetc(int c, Stream *s);           // one byte of push-back
// c, or DOS_EOF on failure (disk full).
inline int fputc(int c, Stream *s) {
  if (s->put_next < s->put_end) return *s->put_next++ = (unsigned char)c;
  return fputc_flush(c, s);
}
size_t fread(void *buf, size_t size, size_t n, Stream *s);
size_t fwrite(const void *buf, size_t size, size_t n, Stream *s);
// Copies `n` bytes from the position of `from` to the position of `to`
// (another stream); both positions move on by the bytes copied. Bytes that
// `from` has read ahead go first; the rest goes file to file, inside the
// kernel where both are host files, without passing through the buffers.
// Fewer than `n` at the end of `from` (feof) or after a failed read or
// write, which sets ferror of that stream (a full disk, ENOSPC, is then
// reported again by fflush and fclose of `to`).
long fcopy(Stream *from, Stream *to, long n);
int fseek(Stream *s, long offset, int whence);  // SEEK_SET/CUR/END; 0 or -1
// Right after fseek (or wherever the buffer is used up): the next `n` bytes are about to be read in a row (a
// record and its data, or a header alone), so that the first read fetches
// them all (up to a block) rather than only what it asks for, and a byte
// read no more than them.
void will_read(Stream *s, long n);
// Whether reads of the file of `s` at scattered places would each wait for
// the disk: a host file of at least 16 MiB that the system's cache does not
// hold. False on a FAT drive.
bool cold_file(Stream *s);
// The ranges (offset, length) of the file of `s` will be read soon: the
// system fetches them meanwhile, all at once (a host file); nothing on a
// FAT drive.
void advise_reads(Stream *s, const std::vector<std::pair<long, long>> &ranges);
long ftell(Stream *s);
int fflush(Stream *s);
int feof(Stream *s);
int ferror(Stream *s);
// The errno of the first read or write of `s` that failed (ENOSPC, EIO,
// ...); 0 while none has.
int ferror_code(Stream *s);
int fprintf(Stream *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(Stream *s, const char *fmt, va_list ap);

// Unbuffered handle for block reads and writes.
// O_RDWR and O_TRUNC are also POSIX macros (<fcntl.h>): the declaration
// below stands whatever was included before, but code that uses these two
// names must not include <fcntl.h>.
#pragma push_macro("O_RDWR")
#pragma push_macro("O_TRUNC")
#undef O_RDWR
#undef O_TRUNC
enum OpenFlags { O_READ = 1, O_WRITE = 2, O_RDWR = 3, O_CREATE = 4, O_TRUNC = 8 };
#pragma pop_macro("O_TRUNC")
#pragma pop_macro("O_RDWR")
int open(const char *path, int flags);  // handle >= 0, or -1
int read(int handle, void *buf, unsigned n);   // bytes read, 0 at end, -1
int write(int handle, const void *buf, unsigned n);  // bytes written, -1
long lseek(int handle, long offset, int whence);
int close(int handle);

// flush_all: every open stream and drive flushed (before another process
// touches the same drives). sync_all: the same, and every medium written
// since its last sync holds what was written (before a diskette may be
// taken out, and at the end of the program); a medium not written since is
// left alone. invalidate_all: cached diskette state forgotten (after
// another process touched the drives).
void flush_all();
void sync_all();
void invalidate_all();

// ---------------------------------------------------------------- console
// Keys: a byte; an extended key gives 0 and then its scan code (left arrow
// 75). Esc is 27, Enter 13, Backspace 8. DOS_EOF when standard input ended.
// On a terminal the keys are read raw; otherwise standard input is read as
// typed keys: CR or a lone LF is Enter, an LF right after CR is dropped.
int getch();                            // no echo
// Echo on standard output of printable keys only (Enter, Esc, Backspace and
// extended keys are not shown).
int getche();
// One blank-delimited word (leading blanks and Enters skipped, as a word is
// read from standard input); consumes the Enter or blank that ends it.
// Double quotes keep blanks in the word and are no part of it
// ("C:\MY DIR\A.ZIP"); Enter ends the word even inside quotes.
// Backspace edits; typed characters are echoed on a terminal only.
// 0, or DOS_EOF when input ended before any character.
int read_word(std::string &word);
// One line of at most `max_len` characters (further keys are ignored), with
// Backspace editing; consumes the Enter that ends it; echo on a terminal
// only. 0, or DOS_EOF when input ended before any character.
int read_text(std::string &line, int max_len);
// Flush standard output and the error output (before input and children).
void flush_console();

// The notice on the error output that standard input ended while a dialog
// that has no way out was waiting; the caller ends the program (exit code
// 4).
void report_input_ended();

// ---------------------------------------------------------------- progress
// A progress line "<label><n> %" on the console while bytes `begin` to
// `end` of a file are copied, read back or joined, only when standard
// output is a terminal (a transcript never holds one). It stands behind
// what the current line holds already, is rewritten in place as the work
// moves on (a changed percentage at most every 100 ms), and is taken away
// by clear() or at the end, before the next message; a signal that ends the
// program takes it away too.
class Progress {
 public:
  Progress(std::string label, long begin, long end);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  // The work has come to byte `position` of the file.
  void at(long position);
  // Takes the line away; a later at() draws it again.
  void clear();

 private:
  std::string label_;
  long begin_, end_;
  bool terminal_;
  bool drawn_ = false;
  int shown_ = -1;
  long last_ms_ = 0;
};
// The reads of stream `s` report its position to `progress` (nullptr: no
// more), in blocks of at most 64 KiB while it does.
void watch_progress(Stream *s, Progress *progress);

// ---------------------------------------------------------------- interruption
// With catch_interrupts, SIGINT, SIGTERM, SIGHUP and SIGPIPE (standard
// output a pipe whose reader is gone) only note the signal.
// The host layer looks at it wherever a program waits (a key, a child
// program, a pause) or moves data (each block a stream or handle reads or
// writes) and there ends the program: open files are closed, the files
// given to remove_on_exit are removed, the drives are written back, the
// terminal is restored, and the signal is raised again with its default
// action, so that whoever started the program sees it end by the signal.
// A child program gets the signal passed on and is waited for first.
void catch_interrupts();               // once, at the start of a program
int interrupt_signal();                // the signal noted, or 0
// Test hook, compiled in only with the build option WITH_TEST_HOOKS:
// DOS_TEST_SIGNAL="<signal number>:<k>" (read by catch_interrupts) notes
// that signal at the k-th look for one.
void end_if_interrupted();             // returns when no signal was noted
// Files to remove when a signal ends the program: temporary and work files,
// a copy not finished yet. Taken as full paths at the call.
void remove_on_exit(const char *path);
void keep_on_exit(const char *path);

// ---------------------------------------------------------------- speaker
void sound(unsigned hz);                // bell on the terminal, if any
void nosound();
void delay(unsigned ms);                // waits only when there is a terminal

// ---------------------------------------------------------------- code pages
// The OEM code page of the run is that of DOS_CODEPAGE (437, 850 or 852),
// or none. Host names are UTF-8; a FAT diskette holds its names in the code
// page (the FAT volume converts between the two, so the programs see UTF-8
// names there too).
//
// Country case map for characters 128..255 of the code page.
// has_case_map() false: no code page, no country table.
bool has_case_map();
unsigned char case_map(unsigned char c);
// The byte (128..255) of the code page that holds the character `c`, -1
// when the page has none of it or no code page is set.
int oem_byte(char32_t c);
// The character that byte `b` of the code page stands for (b itself below
// 128); 0 for a byte from 128 on when no code page is set.
char32_t oem_char(unsigned char b);

// UTF-8: `text` is valid (well-formed, in the shortest form, no surrogate,
// nothing above U+10FFFF).
bool valid_utf8(const char *text);
// The character at `p` in a valid UTF-8 text; `p` moves on past it.
char32_t next_utf8(const char *&p);
void append_utf8(std::string &out, char32_t c);
// Letters of names: a to z and the letters that one of the code pages 437,
// 850, 852 holds in both cases (the Latin letters with accents from U+00E0
// to U+017E; not the German sharp s, not y with diaeresis) have a capital;
// every other character is its own capital and small letter.
char32_t upper_letter(char32_t c);
char32_t lower_letter(char32_t c);
// Upper-cases a name as the host spells it, in place: in valid UTF-8 text
// every letter that has a capital (the capitals are as long as the small
// letters); in other text a to z only.
void upcase_name(char *text);

// ---------------------------------------------------------------- system
struct DosDate { int year, month, day; };
struct DosTime { int hour, minute, second, hundredths; };
// Local date and time; SOURCE_DATE_EPOCH (seconds, UTC) pins the clock.
void getdate(DosDate &d);
void gettime(DosTime &t);

// DOS version: 6.22 unless DOS_VERSION ("5.0", "3.3") says otherwise; the
// minor number has two decimal places, as DOS gives it ("3.3" is 3 and 30).
int dos_major();
int dos_minor();
// NDOS installation check: true when DOS_NDOS=1.
bool ndos_present();

// Environment as the programs see it. "PATH" is the host PATH translated to
// DOS form (host directories under a mapped drive, joined with ";"); every
// other name is read as it is. nullptr when unset.
const char *getenv(const char *name);

// "%s: %s\n" on the error output: `prefix` and the text of `errno`.
void print_error(const char *prefix);

// Starts a program and waits for it. `program` is a DOS path or a host path
// (beginning with "/"); `args` are passed as they are, with no shell. Before
// the start, standard output, the error output and all drives are flushed;
// afterwards cached diskette state is dropped. The child sees the same drive
// mapping, current drive and directories, and diskettes in the drives; a
// child built on this layer leaves the sync of the diskettes it wrote to
// this program (their next sync_all).
// Result: exit status, or -1 when the program could not be started.
int spawn(const char *program, const std::vector<std::string> &args);

// Host path of the program that is running (for finding sibling programs).
std::string self_exe_dir();

// ---------------------------------------------------------------- threads
// Every other call of this layer belongs to the program's main thread. A
// worker thread may use only what this part gives it.

// A file of a host directory opened for reads by position, which any
// thread may make at the same time.
class SharedReader {
 public:
  virtual ~SharedReader() = default;
  // Up to `n` bytes at `offset` (fewer only at the end of the file); -1
  // with errno on a read error.
  virtual long read_at(void *buf, long n, int64_t offset) const = 0;
};
// nullptr when the file cannot be opened, or lies on a drive that only
// the main thread may read (a FAT drive: ENOTSUP).
std::unique_ptr<SharedReader> open_shared_reader(const char *path);

// The ranges (offset, length) of a file of a host directory asked of the
// system (posix_fadvise WILLNEED) by a thread of its own, in the order
// given, as fast as the disk takes them, so that the system's cache holds
// them when the program reads them in that order: the program then finds
// each range read, or being read, instead of waiting for the disk at each
// one in turn. Nothing (nullptr) for a file on a FAT drive, one of less
// than 16 MiB, one already in the cache, or one larger than half the
// memory available. The thread stops when the object goes.
class ReadAhead {
 public:
  virtual ~ReadAhead() = default;
};
std::unique_ptr<ReadAhead> read_ahead(const char *path, std::vector<std::pair<long, long>> ranges);

// Processors this program may run on (at least 1).
int processor_count();

// A thread running `body`, with SIGINT, SIGTERM, SIGHUP and SIGPIPE
// blocked in it, so that a signal is noted by the main thread and taken at
// its next wait (end_if_interrupted).
std::thread start_thread(std::function<void()> body);

}  // namespace dos
