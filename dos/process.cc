// Starting programs: fork and exec without a shell, with the DOS view of the
// drives and current directories handed over through the environment.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"

extern char **environ;

namespace dos {

int spawn(const char *program, const std::vector<std::string> &args) {
  if (!program || !*program) {
    errno = ENOENT;
    return -1;
  }
  std::string exe = program[0] == '/' ? std::string(program) : host_path(program);
  if (exe.empty()) {
    errno = ENOENT;
    return -1;
  }

  // The child's environment: ours, with the DOS state replaced.
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    if (std::strncmp(*e, "DOS_CWD", 7) == 0 || std::strncmp(*e, "DOS_CONSOLE_SKIPLF=", 19) == 0 ||
        std::strncmp(*e, "DOS_TEST_SIGNAL=", 16) == 0 || std::strncmp(*e, "DOS_SYNC_FD=", 12) == 0)
      continue;
    env.push_back(*e);
  }
  std::string here_host;
  for (int i = 0; i < 26; ++i) {
    Drive *d = host::drive(i);
    if (!d) continue;
    std::string letter(1, char('A' + i)), dir;
    getcurdir(i, dir);
    env.push_back("DOS_CWD_" + letter + "=" + dir);
    std::string mapping = d->child_mapping();
    if (!mapping.empty()) {
      std::string key = "DOS_DRIVE_" + letter + "=";
      for (auto it = env.begin(); it != env.end();)
        it = it->compare(0, key.size(), key) == 0 ? env.erase(it) : it + 1;
      env.push_back(key + mapping);
    }
  }
  env.push_back("DOS_CWD=" + current_dir());
  if (host::console_pending_lf()) env.push_back("DOS_CONSOLE_SKIPLF=1");
  here_host = host_path(current_dir().c_str());

  std::vector<char *> argv, envp;
  argv.push_back(const_cast<char *>(program));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  flush_console();
  flush_all();

  // A child of ours leaves the sync of the diskettes it wrote to this
  // process (which syncs each diskette once, before it may be taken out)
  // and names their drive letters through this pipe at its end.
  int synced[2];
  if (pipe2(synced, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  std::string sync_fd = "DOS_SYNC_FD=" + std::to_string(synced[1]);
  envp.insert(envp.end() - 1, sync_fd.data());

  // The write end closes on exec; an errno arriving through it means the
  // program never started.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    ::close(synced[0]);
    ::close(synced[1]);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    ::close(synced[0]);
    ::close(synced[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    ::close(synced[0]);
    fcntl(synced[1], F_SETFD, 0);  // kept open across the exec
    if (!here_host.empty() && ::chdir(here_host.c_str()) != 0) {
      // Not fatal: the child takes its DOS directory from DOS_CWD.
    }
    execve(exe.c_str(), argv.data(), envp.data());
    int e = errno;
    ssize_t rc = ::write(report[1], &e, sizeof e);
    (void)rc;
    _exit(127);
  }
  ::close(report[1]);
  ::close(synced[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  int status = 0;
  bool passed_on = false, waited = false;
  for (;;) {
    // The child ends first, cleaning up after itself, then this program.
    if (!passed_on && interrupt_signal()) {
      passed_on = true;
      kill(pid, interrupt_signal());
    }
    if (waitpid(pid, &status, 0) >= 0) {
      waited = true;
      break;
    }
    if (errno != EINTR) break;
  }
  int wait_errno = errno;
  char letters[26];
  ssize_t named = ::read(synced[0], letters, sizeof letters);
  ::close(synced[0]);
  for (ssize_t i = 0; i < named; ++i) {
    Drive *d = letters[i] >= 'A' && letters[i] <= 'Z' ? host::drive(letters[i] - 'A') : nullptr;
    if (d) d->written_elsewhere();
  }
  // A child ended by a signal named nothing and synced nothing: any
  // diskette may hold what it wrote.
  if (waited && WIFSIGNALED(status)) {
    for (int i = 0; i < 26; ++i) {
      Drive *d = host::drive(i);
      if (d && d->is_diskette()) d->written_elsewhere();
    }
  }
  if (!waited) {
    errno = wait_errno;
    return -1;
  }
  invalidate_all();
  end_if_interrupted();
  if (got == sizeof child_errno) {
    errno = child_errno;
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string self_exe_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace dos
