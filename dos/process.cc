// Starting programs: posix_spawn without a shell, with the DOS view of the
// drives and current directories handed over through the environment.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

namespace {

// Whether the variable `entry` ("NAME=value") belongs to this process alone:
// the DOS state, which the child gets as it is now, the test hooks, and the
// sync pipe of whoever started this process.
bool kept_from_child(const char *entry) {
  for (const char *prefix : {"DOS_CWD", "DOS_CONSOLE_SKIPLF=", "DOS_TEST_", "DOS_SYNC_FD="})
    if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// The child's environment: ours, with the DOS state replaced by what it is
// now (the current directory of every drive, the drive mappings that say
// which diskette a changer holds, the current drive and directory).
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (!kept_from_child(*e)) env.push_back(*e);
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
  return env;
}

// A child that was started: its process and the read end of the pipe
// through which it names the diskettes it wrote.
struct Child {
  pid_t pid = -1;
  int synced = -1;
};

// Starts `exe` with `argv` and `envp` in the host directory `dir` (when not
// empty); it inherits every descriptor without FD_CLOEXEC. posix_spawn's
// own error number, 0 when it started.
int spawn_in(const std::string &exe, std::vector<char *> &argv, std::vector<char *> &envp,
             const std::string &dir, pid_t &pid) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return errno;
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // The child shares this process's memory until it executes the program
  // (no copy of the page tables), and reports a failed start as the result.
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Starts `exe` with `argv` and `env` (to which the sync pipe is added) in
// the host directory `dir` (when not empty). 0, or -1 with errno set when
// the program could not be started.
int start_child(const std::string &exe, std::vector<char *> &argv, std::vector<std::string> &env,
                const std::string &dir, Child &child) {
  // A child of ours leaves the sync of the diskettes it wrote to this
  // process (which syncs each diskette once, before it may be taken out)
  // and names their drive letters through this pipe at its end. Its write
  // end is the child's; it stays open across the exec.
  int synced[2];
  if (pipe2(synced, O_NONBLOCK) != 0) return -1;
  fcntl(synced[0], F_SETFD, FD_CLOEXEC);
  env.push_back("DOS_SYNC_FD=" + std::to_string(synced[1]));
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = spawn_in(exe, argv, envp, dir, pid);
  // A directory that cannot be entered is not fatal: the child takes its
  // DOS directory from DOS_CWD.
  if (rc != 0 && !dir.empty()) rc = spawn_in(exe, argv, envp, "", pid);
  ::close(synced[1]);
  if (rc != 0) {
    ::close(synced[0]);
    errno = rc;
    return -1;
  }
  child = Child{pid, synced[0]};
  return 0;
}

// Waits for `child` to end, passing a signal noted meanwhile on to it (it
// ends first, cleaning up after itself), and takes note of the diskettes it
// wrote. Its exit status (128 + the signal when a signal ended it), or -1
// with errno set when it could not be waited for. Ends this
// program when a signal was noted.
int wait_child(Child &child) {
  int status = 0;
  bool passed_on = false, waited = false;
  for (;;) {
    if (!passed_on && interrupt_signal()) {
      passed_on = true;
      kill(child.pid, interrupt_signal());
    }
    if (waitpid(child.pid, &status, 0) >= 0) {
      waited = true;
      break;
    }
    if (errno != EINTR) break;
  }
  int wait_errno = errno;
  char letters[26];
  ssize_t named = ::read(child.synced, letters, sizeof letters);
  ::close(child.synced);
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
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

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
  std::vector<std::string> env = child_environment();
  const std::string here_host = host_path(current_dir().c_str());
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  flush_console();
  flush_all();
  Child child;
  if (start_child(exe, argv, env, here_host, child) != 0) return -1;
  return wait_child(child);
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
