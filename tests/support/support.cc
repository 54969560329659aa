// Test support: temporary directories, running programs, checkers.
#include "tests/support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char **environ;

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dtest-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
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
  size_t written = 0;
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    std::array<pollfd, 3> fds{};
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out_fd >= 0) { fds[n] = {out_fd, POLLIN, 0}; idx_out = n++; }
    if (err_fd >= 0) { fds[n] = {err_fd, POLLIN, 0}; idx_err = n++; }
    if (in_fd >= 0) { fds[n] = {in_fd, POLLOUT, 0}; idx_in = n++; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int r = poll(fds.data(), n, int(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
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
  for (auto &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char *> argv;
  for (auto &s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    setsid();  // no controlling terminal: the programs see plain pipes
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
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

bool file_exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

uint32_t crc32(const std::string &data) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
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
  std::string full = "(" + command + ") 2>&1";
  FILE *p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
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
}  // namespace

bool unzip_test(const std::string &zip_path, std::string *report) {
  std::string out;
  int rc = shell("unzip -t " + quote(zip_path), &out);
  if (report) *report = out;
  return rc == 0;
}

bool sevenzip_test(const std::string &zip_path, std::string *report) {
  std::string out;
  int rc = shell("7z t -bd " + quote(zip_path), &out);
  if (report) *report = out;
  return rc == 0;
}

std::string python_zip_list(const std::string &zip_path, std::string *error) {
  std::string out;
  int rc = shell("python3 -c 'import sys, zipfile\n"
                 "z = zipfile.ZipFile(sys.argv[1])\n"
                 "bad = z.testzip()\n"
                 "assert bad is None, bad\n"
                 "for i in z.infolist(): print(i.filename, \"%08x\" % i.CRC, i.file_size)' " +
                     quote(zip_path),
                 &out);
  if (rc != 0) {
    if (error) *error = out;
    return {};
  }
  return out;
}

bool bsdtar_stream_test(const std::string &zip_path, std::string *report) {
  std::string out;
  int rc = shell("cat " + quote(zip_path) + " | bsdtar -tvf - && cat " +
                     quote(zip_path) + " | bsdtar -xOf - > /dev/null",
                 &out);
  if (report) *report = out;
  return rc == 0;
}

bool have_program(const std::string &name) {
  return shell("command -v " + quote(name) + " >/dev/null 2>&1") == 0;
}

bool fsck_image(const std::string &image, std::string *report) {
  std::string out;
  int rc = shell("fsck.fat -n " + quote(image), &out);
  if (report) *report = out;
  return rc == 0;
}

std::string mdir(const std::string &image) {
  std::string out;
  shell("MTOOLS_SKIP_CHECK=1 mdir -a -i " + quote(image) + " ::", &out);
  return out;
}

std::string mlabel(const std::string &image) {
  std::string out;
  shell("MTOOLS_SKIP_CHECK=1 mlabel -s -i " + quote(image) + " ::", &out);
  return out;
}

void make_blank_image(const std::string &image, int kilobytes, const std::string &label) {
  std::string cmd = "rm -f " + quote(image) + " && mkfs.fat -C " + quote(image) + " " +
                    std::to_string(kilobytes) + " -F 12";
  if (kilobytes == 360) cmd += " -f 2 -r 112 -s 2 -M 0xFD";
  if (kilobytes == 1200) cmd += " -f 2 -r 224 -s 1 -M 0xF9";
  if (kilobytes == 1440) cmd += " -f 2 -r 224 -s 1 -M 0xF0";
  if (!label.empty()) cmd += " -n " + quote(label);
  cmd += " >/dev/null";
  std::string out;
  if (shell(cmd, &out) != 0) throw std::runtime_error("mkfs.fat failed: " + out);
}

}  // namespace test
