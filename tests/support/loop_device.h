// Loop devices standing in for floppy drives, each one the test's own from
// its attach to its detach. `losetup -f --show IMAGE` finds a free device
// and attaches the image in one call (losetup tries the next device when
// another program takes the one it found), so that no two tests, and no
// other program on the machine, ever share a device; the destructor
// detaches it on every way out of the test.
#pragma once

#include <string>
#include <vector>

namespace test {

class LoopDevice {
 public:
  LoopDevice() = default;
  ~LoopDevice() { detach(); }
  LoopDevice(LoopDevice &&other) noexcept;
  LoopDevice(const LoopDevice &) = delete;
  LoopDevice &operator=(const LoopDevice &) = delete;
  LoopDevice &operator=(LoopDevice &&) = delete;

  // Attaches `image` (read-only when asked); false when the machine gives
  // no loop device, with the reason for the skip in why().
  bool attach(const std::string &image, bool read_only = false);
  // A drive without a diskette: a device of no sectors, as a detached loop
  // device is, but attached to the empty file `backing` (made here), so
  // that no other program's `losetup -f` takes it while the test uses it.
  bool attach_empty(const std::string &backing);
  void detach();

  const std::string &device() const { return device_; }
  const std::string &why() const { return why_; }

 private:
  std::string device_;
  std::string why_;
};

// One loop device over each of several images, attached all or none.
class LoopDevices {
 public:
  bool attach(const std::vector<std::string> &images);
  const std::vector<std::string> &devices() const { return names_; }
  // The devices as one changer drive: "dev1;dev2;...".
  std::string changer() const;
  const std::string &why() const { return why_; }
  void detach();

 private:
  std::vector<LoopDevice> devices_;
  std::vector<std::string> names_;
  std::string why_;
};

}  // namespace test
