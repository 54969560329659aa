// Test support: temporary directories, running programs, checkers.
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Runs programs and outside tools for tests and turns what they say into strings, booleans and
// test failures. run starts a program directly with a reduced environment and feeds it keys
// through pump, while shell hands a command line to the system's shell. The tool helpers build
// quoted command lines and pass them to checked, which skips the test when the tool is missing and
// records a failure when the exit status is not the expected one. Neither stops the calling
// helper, so a caller gets an empty or partial result and goes on.
extern char **environ;

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both lead to /tmp.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dtest-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error_code a failed removal is ignored; the other overload would throw out of a
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

std::map<std::string, std::string> base_environment() {
  std::map<std::string, std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string key = kv.substr(0, eq);
    // Whatever is not listed here is dropped, so a test does not depend on the caller's settings.
    // The sanitizer options pass through to reach the programs under test.
    if (key == "PATH" || key == "HOME" || key == "TMPDIR" || key == "LANG" ||
        key.rfind("ASAN_", 0) == 0 || key.rfind("UBSAN_", 0) == 0 || key.rfind("LSAN_", 0) == 0)
      env[key] = kv.substr(eq + 1);
  }
  env["SOURCE_DATE_EPOCH"] = "946684800";
  env["COMSPEC"] = doscmd_bin();
  return env;
}

// Reads everything from two pipes while writing `input` to a third.
void pump(int in_fd, const std::string &input, int out_fd, int err_fd, std::string &out,
          std::string &err, pid_t pid, int timeout_seconds, bool &timed_out) {
  // Takes over the three descriptors: each is closed here, when its stream ends or on the way out.
  // The loop goes on until both outputs have ended, even after the input is used up.
  size_t written = 0;
  // Without keys the program finds the end of its input at once.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    std::array<pollfd, 3> fds{};
    int n = 0;
    // Closed descriptors are left out of the array, so a stream's position changes from round to
    // round; -1 means not polled.
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_fd >= 0) { fds[n] = {out_fd, POLLIN, 0}; idx_out = n++; }
    if (err_fd >= 0) { fds[n] = {err_fd, POLLIN, 0}; idx_err = n++; }
    if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; idx_in = n++; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // The child is killed but not reaped; run does that and adds the note to the error output.
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int r = poll(fds.data(), n, int(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A program that no longer reads its input gives -1, here or from the write; the remaining
      // keys are then dropped while its output is still read.
      ssize_t w = (fds[idx_in].revents & POLLOUT)
                      ? ::write(in_fd, input.data() + written, input.size() - written)
                      : -1;
      if (w > 0) written += size_t(w);
      if (w < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    for (auto [idx, fdp, dst] : {std::tuple{idx_out, &out_fd, &out}, std::tuple{idx_err, &err_fd, &err}}) {
      if (idx >= 0 && (fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t got = ::read(*fdp, buf, sizeof buf);
        if (got > 0) {
          dst->append(buf, size_t(got));
        } else {
          close(*fdp);
          *fdp = -1;
        }
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
}

}  // namespace

std::map<std::string, std::string> clean_environment() { return base_environment(); }

// Builds the environment and arguments, starts the child, lets pump carry the streams to their
// end, and only then waits for the exit status. A timeout shows as 137 (128 + SIGKILL) with a note
// at the end of err.
RunResult run(const std::string &program, const RunOptions &options) {
  auto env = base_environment();
  for (auto &[k, v] : options.env) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }
  std::vector<std::string> env_strings;
  for (auto &[k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char *> envp;
  // Pointers into env_strings, which must not grow after this.
  for (auto &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char *> argv;
  for (auto &s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  // A write to a program that has already ended then returns an error instead of killing the test.
  // An ignored signal stays ignored across execve, so the child inherits this.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    setsid();  // no controlling terminal: the programs see plain pipes
    // 126 and 127 are the statuses a shell uses for "cannot run" and "not found". _exit leaves the
    // parent's copied stdio buffers and exit handlers alone.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent's copies of the write ends must go, or pump would not see the outputs end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  bool timed_out = false;
  pump(in_pipe[1], options.keys, out_pipe[0], err_pipe[0], result.out, result.err, pid,
       options.timeout_seconds, timed_out);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.exit_code = 128 + WTERMSIG(status);
  if (timed_out) result.err += "\n[test: killed after timeout]\n";
  return result;
}

// A file that cannot be opened gives "", the same as an empty one; file_exists tells them apart.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), std::streamsize(data.size()));
}

// True for a directory too, and false for a link whose target is gone.
bool file_exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The CRC-32 that ZIP archives use, one table step per byte. Empty data gives 0, since the start
// value and the final XOR cancel out.
uint32_t crc32(const std::string &data) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Eight shifts, one per bit of the index. For 128 the first seven bring c down to 1 and the
      // eighth gives 0xEDB88320, which becomes table[128].
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : data) crc = table[(crc ^ ch) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

int shell(const std::string &command, std::string *out) {
  // The parentheses make the redirection cover the whole line; in "a && b" it would otherwise
  // apply to b alone.
  std::string full = "(" + command + ") 2>&1";
  FILE *p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  // -1 stands for a shell ended by a signal, as it does above for one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string random_zip(const std::string &path, const std::vector<long> &sizes, int seed) {
  std::string list;
  // Sizes 3 and 5 give "3,5", from which the script writes m0.dat with 3 bytes and m1.dat with 5.
  // One generator serves all members, so changing a size also changes the bytes of the members
  // after it.
  for (long n : sizes) list += (list.empty() ? "" : ",") + std::to_string(n);
  const std::string script = "import sys,zipfile,random\n"
                             "r=random.Random(" + std::to_string(seed) + ")\n"
                             "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                             "  [z.writestr('m%d.dat'%i, r.randbytes(n)) for i,n in enumerate([" + list + "])]";
  std::string out;
  if (shell("python3 -c " + quote(script) + " " + quote(path), &out) != 0) {
    ADD_FAILURE() << "zipfile could not write " << path << ":\n" << out;
    return "";
  }
  return read_file(path);
}

// Inside single quotes the shell takes all characters literally, so only the quote itself needs
// care: it closes the string, adds an escaped quote and opens it again. it's becomes 'it'\''s'.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  // Moving on by one character finds overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool have_program(const std::string &name) {
  // Answers are kept for the life of the process, so the shell is asked once per name.
  static std::map<std::string, bool> known;
  auto it = known.find(name);
  if (it != known.end()) return it->second;
  bool found = shell("command -v " + quote(name) + " >/dev/null 2>&1") == 0;
  known[name] = found;
  return found;
}

std::string strace_program() {
  std::string strace;
  // Finding strace is not enough: the trial run shows whether it can trace here.
  if (shell("command -v strace", &strace) != 0 || shell("strace -qq -o /dev/null true 2>/dev/null") != 0) return "";
  // Cuts the newline that command -v prints after the path.
  return strace.substr(0, strace.find_last_not_of("\n") + 1);
}

namespace {

// The program a command line starts: its first word after VAR=value words.
std::string program_of(const std::string &command) {
  std::istringstream words(command);
  std::string word;
  // The condition does all the work: "A=1 mdir -b" passes over A=1 and stops at mdir.
  while (words >> word && word.find('=') != std::string::npos) {
  }
  return word;
}

void skip_for(const std::string &program) {
  // GTEST_SKIP returns from the function it stands in, so it ends just this one; callers must
  // return by themselves.
  GTEST_SKIP() << program << " is not installed (scripts/setup.sh installs it)";
}

// Runs `command`, which starts `program`: false, with the test failed,
// unless it ends with `expected_status`. A missing program skips the test
// (and counts as no failure here).
bool checked(const std::string &program, const std::string &command, int expected_status,
             std::string &out) {
  // Cleared first, so a missing tool leaves "" and not an older answer.
  out.clear();
  if (!have_program(program)) {
    skip_for(program);
    return true;
  }
  int status = shell(command, &out);
  // The match is exact: where a non-zero status is expected, success counts as a failure too.
  if (status == expected_status) return true;
  ADD_FAILURE() << program << " ended with status " << status << " (expected " << expected_status
                << "):\n  " << command << "\n" << out;
  return false;
}

}  // namespace

std::string tool(const std::string &command, int expected_status) {
  std::string out;
  // The result can be dropped because checked has already recorded a failure or a skip.
  checked(program_of(command), command, expected_status, out);
  return out;
}

bool run_tool(const std::string &command, std::string *out) {
  std::string text;
  bool ok = checked(program_of(command), command, 0, text);
  if (out) *out = text;
  return ok;
}

std::string mtools(const std::string &command, int expected_status) {
  std::string out;
  // The prefix makes mtools accept images whose boot sector fails its own checks.
  checked(program_of(command), "MTOOLS_SKIP_CHECK=1 " + command, expected_status, out);
  return out;
}

bool unzip_test(const std::string &zip_path) {
  std::string out;
  return checked("unzip", "unzip -t " + quote(zip_path), 0, out);
}

bool sevenzip_test(const std::string &zip_path) {
  std::string out;
  return checked("7z", "7z t -bd " + quote(zip_path), 0, out);
}

namespace {

// zipfile's lines for the members `names` (all when empty), each read
// whole so that its CRC is tested; the script's status and output.
int zipfile_lines(const std::string &zip_path, const std::vector<std::string> &names, std::string &out) {
  // The script stands in single quotes for the shell, so it must contain none itself; its strings
  // use double quotes. The archive is argv[1] and the wanted names follow. A name that the archive
  // lacks gives no line and no error.
  std::string command =
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "want = sys.argv[2:]\n"
      "for i in z.infolist():\n"
      "  if want and i.filename not in want: continue\n"
      "  with z.open(i) as f:\n"
      "    while f.read(1 << 20): pass\n"
      "  print(i.filename, \"%08x\" % i.CRC, i.file_size)' " +
      quote(zip_path);
  for (const std::string &n : names) command += " " + quote(n);
  return shell(command, &out);
}

}  // namespace

namespace {

// zipfile's lines of every member: false, with the test failed, when
// zipfile refuses the archive (true when python3 is missing: skipped).
bool zipfile_list(const std::string &zip_path, std::string &list) {
  list.clear();
  if (!have_program("python3")) {
    skip_for("python3");
    return true;
  }
  std::string out;
  int status = zipfile_lines(zip_path, {}, out);
  if (status != 0) {
    ADD_FAILURE() << "Python's zipfile refuses " << zip_path << " (status " << status << "):\n" << out;
    return false;
  }
  list = out;
  return true;
}

}  // namespace

std::string python_zip_list(const std::string &zip_path) {
  std::string list;
  zipfile_list(zip_path, list);
  return list;
}

// An empty list can mean a missing python3, a refused archive or an archive without members. The
// condition below singles out the last, for which unzip's status 1 is the right answer.
std::string read_zip(const std::string &zip_path) {
  std::string list;
  const bool read = zipfile_list(zip_path, list);
  if (read && list.empty() && have_program("python3")) {
    // No members: unzip says so with status 1.
    const std::string out = tool("unzip -t " + quote(zip_path), 1);
    // Without unzip, out is empty and the check would add a failure to the skip.
    if (have_program("unzip")) {
      EXPECT_NE(out.find("zipfile is empty"), std::string::npos) << zip_path << "\n" << out;
    }
  } else {
    unzip_test(zip_path);
  }
  // Asked first because sevenzip_test would skip the whole test where 7z is missing.
  if (have_program("7z")) sevenzip_test(zip_path);
  return list;
}

std::string read_zip_members(const std::string &zip_path, const std::vector<std::string> &names,
                             bool seven_zip) {
  std::string files;
  for (const std::string &n : names) files += " " + quote(n);
  // A failure here is recorded, and the other readers still run.
  tool("unzip -t " + quote(zip_path) + files);
  if (seven_zip && have_program("7z")) tool("7z t -bd " + quote(zip_path) + files);
  if (!have_program("python3")) {
    skip_for("python3");
    return {};
  }
  std::string out;
  int status = zipfile_lines(zip_path, names, out);
  if (status != 0) {
    ADD_FAILURE() << "Python's zipfile cannot read the members of " << zip_path << ":\n" << out;
    return {};
  }
  return out;
}

bool join_split_archive(const std::vector<std::string> &segments, const std::string &dir,
                        const std::string &joined, const std::string &password, bool seven_zip) {
  std::string out;
  if (shell("mkdir -p " + quote(dir), &out) != 0) {
    ADD_FAILURE() << "cannot make " << dir << ":\n" << out;
    return false;
  }
  // The last segment must be X.zip, as a split archive ends with its central directory there.
  // Three segments become X.z01, X.z02 and X.zip; a single one is just X.zip.
  for (size_t i = 0; i < segments.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "X.z%02u", unsigned(i + 1));
    write_file(dir + "/" + (i + 1 == segments.size() ? std::string("X.zip") : std::string(name)), segments[i]);
  }
  const std::string last = quote(dir + "/X.zip");
  // Kept in a variable so that the join below runs even after 7-Zip has failed, and both results
  // get reported.
  const bool tested = !seven_zip || run_tool("7z t -bd" + (password.empty() ? "" : " -p" + quote(password)) + " " + last);
  return run_tool("zip -q -s 0 " + last + " --out " + quote(joined)) && tested;
}

bool bsdtar_stream_test(const std::string &zip_path) {
  std::string out;
  // The tool is named here because the command line starts with cat. A pipe cannot seek, so bsdtar
  // has to read the archive from front to back. A pipeline's status is that of its last command,
  // here bsdtar, and the extraction runs only if the listing worked.
  return checked("bsdtar",
                 "cat " + quote(zip_path) + " | bsdtar -tvf - && cat " + quote(zip_path) +
                     " | bsdtar -xOf - > /dev/null",
                 0, out);
}

bool fsck_image(const std::string &image) {
  std::string out;
  // -n checks without changing the image.
  return checked("fsck.fat", "fsck.fat -n " + quote(image), 0, out);
}

std::string mdir(const std::string &image) { return mtools("mdir -a -i " + quote(image) + " ::"); }

std::vector<std::string> mdir_names(const std::string &image) {
  std::vector<std::string> names;
  std::istringstream lines(mtools("mdir -b -i " + quote(image) + " ::"));
  for (std::string line; std::getline(lines, line);) {
    // Keeps what follows the last slash, so "::/X.ZIP" becomes "X.ZIP". A line that ends in a
    // slash leaves nothing and is dropped.
    size_t slash = line.rfind('/');
    if (slash != std::string::npos) line = line.substr(slash + 1);
    if (!line.empty()) names.push_back(line);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string mlabel(const std::string &image) { return mtools("mlabel -s -i " + quote(image) + " ::"); }

std::string volume_label(const std::string &image) {
  const std::string said = mlabel(image), lead = "Volume label is ";
  size_t at = said.find(lead);
  if (at == std::string::npos) return "";
  std::string label = said.substr(at + lead.size());
  // Nothing but blanks makes find_last_not_of return npos, and npos + 1 is 0, so the label becomes
  // "".
  return label.substr(0, label.find_last_not_of(" \n") + 1);
}

void mcopy_out(const std::string &image, const std::string &name, const std::string &host) {
  // -n and -o keep mcopy from asking before it overwrites, as nobody is there to answer.
  mtools("mcopy -n -o -i " + quote(image) + " " + quote("::" + name) + " " + quote(host));
}

void mcopy_in(const std::string &image, const std::string &host) {
  mtools("mcopy -o -i " + quote(image) + " " + quote(host) + " ::");
}

void make_blank_image(const std::string &image, int kilobytes, const std::string &label) {
  // The old image goes first because mkfs.fat -C refuses to write over an existing file.
  std::string cmd = "rm -f " + quote(image) + " && mkfs.fat -C " + quote(image) + " " +
                    std::to_string(kilobytes) + " -F 12";
  // Sets the number of FATs, root directory entries, sectors per cluster and media byte for each
  // known size. Any other size gets mkfs.fat's own defaults, still as FAT12.
  if (kilobytes == 360) cmd += " -f 2 -r 112 -s 2 -M 0xFD";
  if (kilobytes == 1200) cmd += " -f 2 -r 224 -s 1 -M 0xF9";
  if (kilobytes == 1440) cmd += " -f 2 -r 224 -s 1 -M 0xF0";
  if (kilobytes == 720) cmd += " -f 2 -r 112 -s 2 -M 0xF9";
  if (kilobytes == 2880) cmd += " -f 2 -r 240 -s 2 -M 0xF0";
  if (!label.empty()) cmd += " -n " + quote(label);
  cmd += " >/dev/null";
  std::string out;
  // Throws instead of recording a failure: without the image the test has nothing to work on. A
  // missing mkfs.fat ends here too.
  if (shell(cmd, &out) != 0) throw std::runtime_error("mkfs.fat failed: " + out);
}

}  // namespace test
