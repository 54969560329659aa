// Session: a program run step by step over pipes or a pseudo-terminal.
#include "tests/support/session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <vector>

namespace test {

// Starts a program in a child process and lets a test drive it. Output moves from the descriptors
// into out_ and err_ when pump runs, which happens inside wait_for and finish, so nothing is
// gathered between those calls. wait_for searches out_ from seen_ on, send writes to the program's
// input, and finish ends a piped input, drains the output and reaps the child. pid_ turns -1 once
// the child is reaped, which tells the destructor that nothing is left to kill.
Session::Session(const std::string &program, const RunOptions &options, Console console) {
  auto env = clean_environment();
  for (auto &[k, v] : options.env) {
    if (v.empty())
      env.erase(k);
    else
      env[k] = v;
  }
  std::vector<std::string> env_strings, argv_strings{program};
  for (auto &[k, v] : env) env_strings.push_back(k + "=" + v);
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char *> envp, argv;
  // The pointers refer into the strings' own buffers, so both string vectors must be complete by
  // now: growing them later could move the strings.
  for (auto &s : env_strings) envp.push_back(s.data());
  for (auto &s : argv_strings) argv.push_back(s.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
  int master = -1;
  if (pipe(err_pipe)) throw std::runtime_error("pipe failed");
  if (console == Console::terminal) {
    if (openpty(&master, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    // Taken before the fork, while the program cannot have changed the mode yet.
    tcgetattr(slave_, &initial_);
  } else if (pipe(in_pipe) || pipe(out_pipe)) {
    throw std::runtime_error("pipe failed");
  }
  ::signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Must come before TIOCSCTTY: a process can take a controlling terminal only as the leader of
    // a session that has none.
    setsid();
    if (console == Console::terminal) {
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, 0);
      dup2(slave_, 1);
    } else {
      dup2(in_pipe[0], 0);
      dup2(out_pipe[1], 1);
    }
    // Error output goes through a pipe even with a terminal, which keeps it apart from out_.
    dup2(err_pipe[1], 2);
    // The test spares the standard streams and passes over the -1 entries of the console kind not
    // in use. If the child kept in_pipe[1], its own standard input would never end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], master, slave_})
      if (fd > 2) close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // With this copy left open, reading err_pipe[0] would not report the end when the program exits.
  close(err_pipe[1]);
  err_fd_ = err_pipe[0];
  if (console == Console::terminal) {
    in_ = out_fd_ = master;  // the slave stays open here, so its mode can be read at the end
  } else {
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_fd_ = out_pipe[0];
  }
}

Session::~Session() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // On a terminal in_ and out_fd_ are the same descriptor, which must be closed once.
  for (int fd : {in_, out_fd_ != in_ ? out_fd_ : -1, err_fd_, slave_})
    if (fd >= 0) close(fd);
}

bool Session::pump(int ms) {
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  // A timeout or an interrupted poll counts as "not ended"; the callers keep the deadline.
  if (poll(fds, nfds_t(n), ms) <= 0) return true;
  char buf[65536];
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // A reference, so that the -1 set below lands in the member itself.
    int &fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
    std::string &dst = &fd == &out_fd_ ? out_ : err_;
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      dst.append(buf, size_t(got));
    } else {
      // A pseudo-terminal whose program ended reads EIO.
      if (fd != in_) close(fd);
      fd = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

// A match is consumed: with "A>dir A>" in out_, the first wait for "A>" sets seen_ to 2, the
// second finds the one at 6 and sets it to 8.
bool Session::wait_for(const std::string &text, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    size_t at = out_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline || !pump(100)) return false;
  }
}

void Session::send(const std::string &keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t w = ::write(in_, keys.data() + done, keys.size() - done);
    if (w <= 0) return;
    done += size_t(w);
  }
}

void Session::signal(int sig) { kill(pid_, sig); }

struct termios Session::terminal_mode() const {
  struct termios t {};
  tcgetattr(slave_, &t);
  return t;
}

RunResult Session::finish(int seconds) {
  RunResult r;
  // End of input for a piped program; on a terminal in_ is also the output's descriptor and stays
  // open.
  if (in_ >= 0 && in_ != out_fd_) {
    close(in_);
    in_ = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (pump(100)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      err_ += "\n[test: killed after timeout]\n";
      break;
    }
    int status = 0;
    // A pseudo-terminal's output ends only with its last holder.
    if (slave_ >= 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      // What is still on its way, until a pause.
      for (size_t had = SIZE_MAX; had != out_.size() + err_.size() && pump(50);) had = out_.size() + err_.size();
      pid_ = -1;
      r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.out = out_;
      r.err = err_;
      return r;
    }
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A program killed by SIGKILL (9) gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  r.out = out_;
  r.err = err_;
  return r;
}

}  // namespace test
