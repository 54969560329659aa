// Test support: temporary directories, running a program with typed keys and
// a chosen environment, and the independent checkers that every archive and
// diskette image written by a test must pass.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test {

// Paths of the programs under test.
inline const char *dorvanek_bin() { return DORVANEK_BIN; }
inline const char *melstor_bin() { return MELSTOR_BIN; }
inline const char *doscmd_bin() { return DOSCMD_BIN; }
inline std::string source_dir() { return TEST_SOURCE_DIR; }

// The DOS path of a host path on C:, the host root ("/tmp/x" is "C:\\tmp\\x").
inline std::string dos_path(const std::string &host) {
  std::string out = "C:";
  for (char c : host) out += c == '/' ? '\\' : c;
  return out;
}

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;       // exit status; 128 + signal when killed
  std::string out;          // standard output
  std::string err;          // error output
};

struct RunOptions {
  std::vector<std::string> args;              // after the program name
  std::string keys;                           // standard input, as typed keys
  std::string cwd;                            // host working directory
  std::map<std::string, std::string> env;     // added to a clean environment
  int timeout_seconds = 120;                  // killed (and reported) after this
};

// Runs `program` with a clean environment: PATH, HOME and TMPDIR of the test
// run, SOURCE_DATE_EPOCH=946684800 (pinned clock), COMSPEC pointing at the
// project's interpreter, no DOS_* variable, plus `options.env` (an empty
// value removes a variable).
RunResult run(const std::string &program, const RunOptions &options);
// That clean environment alone (before RunOptions::env is added).
std::map<std::string, std::string> clean_environment();

// Files.
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool file_exists(const std::string &path);
uint32_t crc32(const std::string &data);
// Runs a shell command; returns its exit status and puts its output in `out`.
// For the test's own set-up; an independent tool goes through tool().
int shell(const std::string &command, std::string *out = nullptr);

// An archive that Python's zipfile writes at `path`: stored members m0.dat,
// m1.dat, ... of `sizes` random bytes, the same at every run for a `seed`.
// Its bytes; "" when it could not be written (the test has failed then).
std::string random_zip(const std::string &path, const std::vector<long> &sizes, int seed);

// The command line of tests/support/zipfile_writer.py (Python's zipfile,
// by default on a stream) with `args`.
inline std::string zipfile_writer(const std::string &args) {
  return "python3 '" + source_dir() + "/support/zipfile_writer.py' " + args;
}

// Occurrences of `what` in `text` (overlapping ones too).
int count(const std::string &text, const std::string &what);

// ---------------------------------------------------------------- independent tools
// Every helper below runs a tool that is no part of the system on what a
// test wrote, and checks the tool's exit status: a tool that fails fails
// the test, with the command and the tool's output; a tool that is not
// installed makes the test skip with its name (a check that needs the
// tool's answer then fails too, so no test passes without its tools).

// Whether a program is on PATH.
bool have_program(const std::string &name);
// The strace program, or "" when it is not installed or cannot trace here
// (ptrace not permitted): a test that injects faults with it skips then.
std::string strace_program();
// Runs a shell command line whose first word (after VAR=value words) is the
// tool; fails the test unless it ends with `expected_status`. The output
// (standard output and error), empty when the tool is missing.
std::string tool(const std::string &command, int expected_status = 0);
// The same through mtools (MTOOLS_SKIP_CHECK set), e.g. "mdir -i IMG ::".
std::string mtools(const std::string &command, int expected_status = 0);
// As tool() with status 0 expected, for a caller that goes on only when the
// tool did: false when it failed (the test has failed then); true when it
// passed, or is missing (the test skips then). The output in `out`.
bool run_tool(const std::string &command, std::string *out = nullptr);

// unzip -t; false when it failed (the test has failed then).
bool unzip_test(const std::string &zip_path);
// 7z t; false when it failed.
bool sevenzip_test(const std::string &zip_path);
// Python's zipfile, which tests every member's CRC: one line per member
// "name crc32-hex size", in central-directory order.
std::string python_zip_list(const std::string &zip_path);
// The archive read by every reader: unzip -t, Python's zipfile and, where
// it is installed, 7z t (an archive without members is one that unzip
// calls empty). Python's list of its members.
std::string read_zip(const std::string &zip_path);
// Only the members `names` of the archive, read by unzip -t, zipfile and,
// where installed and asked for, 7z t; zipfile's lines for them, in
// central-directory order. For an archive with other members damaged.
std::string read_zip_members(const std::string &zip_path, const std::vector<std::string> &names,
                             bool seven_zip = true);
// A streaming reader that trusts local headers and data descriptors: the
// archive piped into bsdtar (libarchive), listed and extracted; false when
// it failed.
bool bsdtar_stream_test(const std::string &zip_path);
// The segments of a chopped file, in order, as a split archive: written
// into the directory `dir` (made when missing) as X.z01, X.z02, ...,
// X.zip, tested by 7-Zip when `seven_zip` (with `password` when one is
// given) and joined by Info-ZIP's zip -s 0 into `joined`. False when a tool
// failed (the test has failed then).
bool join_split_archive(const std::vector<std::string> &segments, const std::string &dir,
                        const std::string &joined, const std::string &password = "", bool seven_zip = true);
// fsck.fat -n on an image; false when it found the image unclean.
bool fsck_image(const std::string &image);
// mdir -a of an image's root (mtools); the listing.
std::string mdir(const std::string &image);
// Bare names of an image's root directory (mdir -b), sorted.
std::vector<std::string> mdir_names(const std::string &image);
// Volume label as mlabel -s shows it.
std::string mlabel(const std::string &image);
// The volume label mtools reads from an image's root directory, without
// its trailing blanks; "" for none.
std::string volume_label(const std::string &image);
// A file of an image's root copied out to `host` (mcopy).
void mcopy_out(const std::string &image, const std::string &name, const std::string &host);
// A host file copied into an image's root (mcopy).
void mcopy_in(const std::string &image, const std::string &host);
// Blank FAT12 image of 360, 720, 1200, 1440 or 2880 KB made by mkfs.fat.
void make_blank_image(const std::string &image, int kilobytes, const std::string &label = "");

// A name quoted for the shell.
std::string quote(const std::string &s);

}  // namespace test
