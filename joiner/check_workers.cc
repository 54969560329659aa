// The member check's worker threads: each takes a run of entries, reads
// their local records from the piece by position and digests their data.
// A worker touches nothing of the host layer but its SharedReader.
#include "joiner/check_workers.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "common/zip_records.h"

namespace joiner {

namespace {

// Bytes a worker reads at a time; records that lie closer together are
// taken from one read.
constexpr long READ_BLOCK = 256 * 1024;
// A run of neighbouring entries spans at most this many bytes of the piece
// (a larger member is a run of its own).
constexpr uint64_t JOB_SPAN = 1024 * 1024;

// What one worker holds of the piece: a window of it read by position.
class Window {
 public:
  // The piece to read from now on, whose member area ends at `end`.
  void reset(const dos::SharedReader &file, int64_t end) {
    file_ = &file;
    end_ = end;
    length_ = 0;
  }
  // Up to `want` bytes at `offset` (all `want` when `whole`), read when
  // they are not in the window; their number, or -1 when the piece could
  // not be read there or ends before.
  long get(int64_t offset, long want, bool whole, const unsigned char *&at) {
    if (offset < start_ || offset >= start_ + length_ || (whole && offset + want > start_ + length_)) {
      const long n = long(std::min<int64_t>(std::max(want, READ_BLOCK), end_ - offset));
      start_ = offset;
      length_ = file_->read_at(buf_.get(), n, offset);
      if (length_ < (whole ? want : 1)) {
        length_ = 0;
        return -1;
      }
    }
    at = buf_.get() + (offset - start_);
    return long(std::min<int64_t>(want, start_ + length_ - offset));
  }

 private:
  const dos::SharedReader *file_ = nullptr;
  int64_t end_ = 0;
  int64_t start_ = 0;
  long length_ = 0;
  std::unique_ptr<unsigned char[]> buf_{new unsigned char[READ_BLOCK]};
};

using Kind = EntryResult::Kind;

// One entry of the area, read and digested.
EntryResult check_entry(const AreaCheck &area, const AreaCheck::Entry &e, int64_t area_end, Window &window,
                        Digester &digester) {
  EntryResult r;
  if (e.marked() || int64_t(e.local) < area.position)
    return r;
  if (int64_t(e.local) + zip::LOCAL_LEN > area_end) {
    r.kind = Kind::beyond;
    return r;
  }
  const unsigned char *h = nullptr;
  if (window.get(e.local, zip::LOCAL_LEN, true, h) < 0) {
    r.kind = Kind::read_failed;
    return r;
  }
  if (!zip::has_signature(h, zip::KIND_LOCAL)) {
    r.kind = Kind::no_header;
    return r;
  }
  const int64_t data_start = int64_t(e.local) + zip::LOCAL_LEN + zip::local_tail(h);
  r.data_end = data_start + e.csize;
  if (r.data_end > area_end) {
    r.kind = Kind::beyond;
    return r;
  }
  digester.begin(r.digest, e.method, e.flags);
  for (int64_t at = data_start; at < r.data_end && !digester.settled(r.digest);) {
    const unsigned char *data = nullptr;
    const long got = window.get(at, long(std::min<int64_t>(READ_BLOCK, r.data_end - at)), false, data);
    if (got < 0) {
      r.kind = Kind::read_failed;
      return r;
    }
    digester.feed(r.digest, data, size_t(got));
    at += got;
  }
  r.kind = Kind::digested;
  return r;
}

}  // namespace

struct CheckWorkers::Hand {
  Digester digester;
  Window window;
  uint64_t task = 0;   // the start() whose piece the window shows
};

CheckWorkers::CheckWorkers(int count) : main_hand_(new Hand) {
  for (int i = 0; i < count; ++i) threads_.push_back(dos::start_thread([this] { work(); }));
}

CheckWorkers::~CheckWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void CheckWorkers::start(const dos::SharedReader &file, const AreaCheck &area, int64_t area_end,
                         std::vector<EntryResult> &results) {
  results.assign(area.entries.size(), EntryResult());
  std::vector<Job> jobs;
  for (size_t i = 0; i < area.entries.size(); ++i) {
    const AreaCheck::Entry &e = area.entries[i];
    const uint64_t end = uint64_t(e.local) + e.csize;
    if (!jobs.empty()) {
      Job &last = jobs.back();
      const uint64_t first = area.entries[last.first].local;
      if (end >= first && end - first <= JOB_SPAN) {
        last.last = i + 1;
        last.bytes = std::max(last.bytes, end - first);
        continue;
      }
    }
    jobs.push_back({i, i + 1, e.csize});
  }
  // The largest first: the piece's check ends with its largest member.
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) { return a.bytes > b.bytes; });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_ = std::move(jobs);
    task_ += 1;
    next_job_ = 0;
    jobs_left_ = jobs_.size();
    file_ = &file;
    area_ = &area;
    area_end_ = area_end;
    results_ = &results;
  }
  work_ready_.notify_all();
}

void CheckWorkers::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (next_job_ < jobs_.size()) {
    run_job(lock, *main_hand_);
    lock.unlock();
    dos::end_if_interrupted();
    lock.lock();
  }
  while (jobs_left_ > 0) {
    if (all_done_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
      lock.unlock();
      dos::end_if_interrupted();
      lock.lock();
    }
  }
  file_ = nullptr;
  area_ = nullptr;
  results_ = nullptr;
}

void CheckWorkers::run_job(std::unique_lock<std::mutex> &lock, Hand &hand) {
  const Job job = jobs_[next_job_++];
  const uint64_t task = task_;
  const dos::SharedReader &file = *file_;
  const AreaCheck &area = *area_;
  const int64_t area_end = area_end_;
  std::vector<EntryResult> &results = *results_;
  lock.unlock();
  if (hand.task != task) {
    hand.window.reset(file, area_end);
    hand.task = task;
  }
  for (size_t i = job.first; i < job.last; ++i)
    results[i] = check_entry(area, area.entries[i], area_end, hand.window, hand.digester);
  lock.lock();
  if (--jobs_left_ == 0) all_done_.notify_all();
}

void CheckWorkers::work() {
  Hand hand;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || next_job_ < jobs_.size(); });
    if (stopping_) return;
    run_job(lock, hand);
  }
}

}  // namespace joiner
