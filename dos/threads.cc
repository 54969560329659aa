// Worker threads and what they may touch of the host: a file of a host
// directory read by position from any thread, the count of processors, and
// threads that leave every signal to the program's main thread.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

constexpr long READ_AHEAD_STEP = 4L << 20;

// Bytes of memory the system can give without swapping, -1 when unknown.
long long available_memory() {
  std::FILE *f = std::fopen("/proc/meminfo", "r");
  if (!f) return -1;
  char line[128];
  long long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
  std::fclose(f);
  return kib < 0 ? -1 : kib * 1024;
}

class HostReadAhead : public ReadAhead {
 public:
  HostReadAhead(int fd, std::vector<std::pair<long, long>> ranges) : fd_(fd) {
    thread_ = start_thread([this, ranges = std::move(ranges)] {
      // Each step is asked of the system without waiting for it, so that
      // the disk is kept busy with many reads at once, in the order given.
      for (const auto &range : ranges) {
        for (long at = range.first, end = range.first + range.second; at < end;) {
          if (stop_.load(std::memory_order_relaxed)) return;
          const long n = std::min(READ_AHEAD_STEP, end - at);
          posix_fadvise(fd_, at, n, POSIX_FADV_WILLNEED);
          at += n;
        }
      }
    });
  }
  ~HostReadAhead() override {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ReadAhead> read_ahead(const char *path, std::vector<std::pair<long, long>> ranges) {
  host::Resolved r;
  if (ranges.empty() || !host::resolve_name(path, r) || r.fs->host_root().empty()) return nullptr;
  const int fd = ::open(r.fs->host_path(r.rel).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool wanted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= host::COLD_MIN;
  if (wanted) {
    const long long memory = available_memory();
    wanted = (memory < 0 || st.st_size <= memory / 2) && !host::in_page_cache(fd, long(st.st_size));
  }
  if (!wanted) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<HostReadAhead>(fd, std::move(ranges));
}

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
  // The new thread inherits the mask: the interrupting signals
  // (host::INTERRUPT_SIGNALS) reach the main thread, whose waits notice them.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : host::INTERRUPT_SIGNALS) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace dos
