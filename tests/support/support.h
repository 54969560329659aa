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
int shell(const std::string &command, std::string *out = nullptr);

// Independent checkers.
bool unzip_test(const std::string &zip_path, std::string *report = nullptr);   // unzip -t
bool sevenzip_test(const std::string &zip_path, std::string *report = nullptr);  // 7z t
// Python's zipfile: one line per member "name crc32-hex size", in
// central-directory order; empty on failure (report in *error).
std::string python_zip_list(const std::string &zip_path, std::string *error = nullptr);
// A streaming reader that trusts local headers and data descriptors: the
// archive piped into bsdtar (libarchive), listed and extracted.
bool bsdtar_stream_test(const std::string &zip_path, std::string *report = nullptr);
// Whether a program is on PATH.
bool have_program(const std::string &name);
// fsck.fat -n on an image; true when clean.
bool fsck_image(const std::string &image, std::string *report = nullptr);
// mdir -a of an image's root (mtools); the listing.
std::string mdir(const std::string &image);
// Volume label as mlabel -s shows it.
std::string mlabel(const std::string &image);
// Blank FAT12 image of 360, 1200 or 1440 KB made by mkfs.fat.
void make_blank_image(const std::string &image, int kilobytes, const std::string &label = "");

}  // namespace test
