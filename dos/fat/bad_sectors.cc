// Test hooks: sectors whose reads fail, as on a worn diskette; sectors that
// take their time, as on a real drive.
#include "dos/fat/bad_sectors.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace dos::fat {
namespace {

// The sectors of `path` that DOS_TEST_BAD_SECTORS names.
std::vector<long> bad_sectors_of(const std::string &path) {
  std::vector<long> out;
  const char *v = ::getenv("DOS_TEST_BAD_SECTORS");
  std::string list = v ? v : "";
  // Entries are split at semicolons, and those for other paths are skipped. With
  // "a.img:3,7;b.img:1" the path a.img gives 3 and 7. Several entries for one path add up.
  for (size_t pos = 0; pos < list.size();) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(pos, end - pos);
    pos = end + 1;
    // The last colon divides path from sectors, so the path itself may hold colons. It must match
    // the opened path character for character.
    size_t colon = entry.rfind(':');
    if (colon == std::string::npos || entry.substr(0, colon) != path) continue;
    for (size_t at = colon + 1; at < entry.size();) {
      size_t comma = entry.find(',', at);
      if (comma == std::string::npos) comma = entry.size();
      out.push_back(std::atol(entry.substr(at, comma - at).c_str()));
      at = comma + 1;
    }
  }
  return out;
}

class BadSectorDevice : public ForwardingDevice {
 public:
  BadSectorDevice(std::unique_ptr<SectorDevice> device, std::vector<long> bad)
      : ForwardingDevice(std::move(device)), bad_(std::move(bad)) {}

  int read(long first, int count, void *buf) override {
    // One bad sector fails the whole request before the device is touched, leaving `buf` as it
    // was: with sector 5 bad, a read of 4 sectors from 3 (3 to 6) fails, one from 6 does not.
    for (long s : bad_)
      if (s >= first && s < first + count) return fail(EIO);
    return device_->read(first, count, buf);
  }

 private:
  std::vector<long> bad_;
};

class SlowDevice : public ForwardingDevice {
 public:
  SlowDevice(std::unique_ptr<SectorDevice> device, long micros)
      : ForwardingDevice(std::move(device)), micros_(micros) {}

  int read(long first, int count, void *buf) override {
    // The delay grows with the number of sectors and comes before the transfer, whether or not
    // that then succeeds.
    wait(count);
    return device_->read(first, count, buf);
  }
  int write(long first, int count, const void *buf) override {
    wait(count);
    return device_->write(first, count, buf);
  }

 private:
  void wait(int count) const {
    // A count of zero or less waits for nothing. 2500 microseconds for 600 sectors make 1500000,
    // split into 1 second and 500000000 nanoseconds.
    const long long total = (long long)micros_ * (count > 0 ? count : 0);
    struct timespec ts {time_t(total / 1000000), long(total % 1000000) * 1000};
    // An interrupted sleep leaves the remaining time in `ts`, so the loop waits only for the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
  long micros_;
};

}  // namespace

std::unique_ptr<SectorDevice> with_slow_sectors(std::unique_ptr<SectorDevice> device) {
  const char *v = ::getenv("DOS_TEST_SLOW_SECTORS");
  const long micros = v ? std::atol(v) : 0;
  // Unset, zero, negative or non-numeric values add no wrapper.
  if (micros <= 0) return device;
  return std::make_unique<SlowDevice>(std::move(device), micros);
}

std::unique_ptr<SectorDevice> with_bad_sectors(const std::string &path,
                                               std::unique_ptr<SectorDevice> device) {
  std::vector<long> bad = bad_sectors_of(path);
  if (bad.empty()) return device;
  return std::make_unique<BadSectorDevice>(std::move(device), std::move(bad));
}

}  // namespace dos::fat
