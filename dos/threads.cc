// Worker threads and what they may touch of the host: a file of a host
// directory read by position from any thread, the count of processors, and
// threads that leave every signal to the program's main thread.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

namespace {

class HostSharedReader : public SharedReader {
 public:
  explicit HostSharedReader(int fd) : fd_(fd) {}
  ~HostSharedReader() override { ::close(fd_); }
  long read_at(void *buf, long n, int64_t offset) const override {
    long done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, static_cast<char *>(buf) + done, size_t(n - done), off_t(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (got == 0) break;
      done += long(got);
    }
    return done;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SharedReader> open_shared_reader(const char *path) {
  host::Resolved r;
  if (!host::resolve_name(path, r)) return nullptr;
  if (r.fs->host_root().empty()) {
    errno = ENOTSUP;  // a FAT drive is read by this thread alone
    return nullptr;
  }
  const int fd = ::open(r.fs->host_path(r.rel).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<HostSharedReader>(fd);
}

int processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? int(online) : 1;
}

std::thread start_thread(std::function<void()> body) {
  // The new thread inherits the mask: SIGINT, SIGTERM and SIGHUP reach the
  // main thread, whose waits notice them.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace dos
