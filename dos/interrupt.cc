// Interruption: SIGINT, SIGTERM, SIGHUP and SIGPIPE only note the signal;
// the host layer ends the program at its next wait or block of data, after
// the clean-up a program does at the end of its input.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {
namespace {

volatile sig_atomic_t caught = 0;
bool ending = false;
#ifdef DOS_TEST_HOOKS
// Test hook: DOS_TEST_SIGNAL="<signal>:<k>" notes the signal at the k-th look.
int test_signal = 0;
long test_countdown = 0;
#endif

extern "C" void note_signal(int sig) {
  if (!caught) caught = sig;
}

// Full DOS paths of the files to remove; never destroyed, as the exit path
// may run while static destructors do.
std::vector<std::string> &doomed() {
  static auto *files = new std::vector<std::string>;
  return *files;
}

std::string full_name(const char *path) {
  std::string full = full_path(path);
  return full.empty() ? std::string(path) : full;
}

}  // namespace

void catch_interrupts() {
#ifdef DOS_TEST_HOOKS
  if (const char *v = ::getenv("DOS_TEST_SIGNAL")) {
    char *end = nullptr;
    test_signal = int(std::strtol(v, &end, 10));
    test_countdown = *end == ':' ? std::strtol(end + 1, nullptr, 10) : 0;
  }
#endif
  for (int sig : host::INTERRUPT_SIGNALS) {
    struct sigaction sa {}, old {};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait comes back with EINTR
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
      sigaction(sig, &old, nullptr);  // a signal ignored by whoever started us stays ignored
  }
}

int interrupt_signal() {
#ifdef DOS_TEST_HOOKS
  if (test_countdown > 0 && --test_countdown == 0) caught = test_signal;
#endif
  return caught;
}

void remove_on_exit(const char *path) {
  if (!path || !*path) return;
  std::string full = full_name(path);
  for (const std::string &f : doomed())
    if (host::same_name(f, full)) return;
  doomed().push_back(full);
}

void keep_on_exit(const char *path) {
  if (!path || !*path) return;
  std::string full = full_name(path);
  std::vector<std::string> &files = doomed();
  for (size_t i = 0; i < files.size(); ++i)
    if (host::same_name(files[i], full)) files.erase(files.begin() + long(i--));
}

void end_if_interrupted() {
  if (ending || !interrupt_signal()) return;
  ending = true;
  const int sig = caught;
  host::restore_console();
  std::fflush(stdout);
  // Open files are closed first: a diskette file is removed only once its
  // directory entry and FAT are written, so that no cluster is lost.
  host::close_all_files();
  for (const std::string &f : doomed()) dos::remove(f.c_str());
  sync_all();
  std::fflush(stderr);
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace dos
