// The worker threads of the member check: the members of a piece on a host
// directory are read again by position from the piece and checked there,
// while the main thread copies the piece's member area as it is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "joiner/member_check.h"

namespace joiner {

class CheckWorkers {
 public:
  explicit CheckWorkers(int count);
  CheckWorkers(const CheckWorkers &) = delete;
  CheckWorkers &operator=(const CheckWorkers &) = delete;
  // Stops the workers and waits for them.
  ~CheckWorkers();

  // The entries of `area` (sorted by area_begin) checked from `file`, whose
  // member area ends at file position `area_end`: results[i] for
  // entries[i], sized here. Returns at once; the entries are taken in runs
  // of neighbours, the largest runs first. `file`, `area` and `results`
  // stay as they are until wait() returns.
  void start(const dos::SharedReader &file, const AreaCheck &area, int64_t area_end,
             std::vector<EntryResult> &results);
  // Until every entry started is checked, the calling thread taking the
  // runs no worker has taken yet; a signal noted meanwhile ends the program
  // (dos::end_if_interrupted).
  void wait();

 private:
  // A run of neighbouring entries: [first, last).
  struct Job {
    size_t first, last;
    uint64_t bytes;
  };
  // What one thread checks with: its digester and its window of the piece.
  struct Hand;
  // The next job, taken with `lock` held, checked with it released.
  void run_job(std::unique_lock<std::mutex> &lock, Hand &hand);
  void work();

  std::mutex mutex_;
  std::condition_variable work_ready_, all_done_;
  bool stopping_ = false;
  std::vector<Job> jobs_;
  size_t next_job_ = 0, jobs_left_ = 0;
  uint64_t task_ = 0;   // counts the calls of start
  const dos::SharedReader *file_ = nullptr;
  const AreaCheck *area_ = nullptr;
  int64_t area_end_ = 0;
  std::vector<EntryResult> *results_ = nullptr;
  std::unique_ptr<Hand> main_hand_;   // the calling thread's, in wait()
  std::vector<std::thread> threads_;
};

}  // namespace joiner
