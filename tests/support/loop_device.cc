#include "tests/support/loop_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "tests/support/support.h"

namespace test {

LoopDevice::LoopDevice(LoopDevice &&other) noexcept
    : device_(std::exchange(other.device_, "")), why_(std::move(other.why_)) {}

bool LoopDevice::attach(const std::string &image, bool read_only) {
  detach();
  if (geteuid() != 0) {
    why_ = "loop devices need root";
    return false;
  }
  if (!have_program("losetup")) {
    why_ = "losetup is not installed";
    return false;
  }
  std::string said;
  int status = shell(std::string("losetup ") + (read_only ? "-r " : "") + "-f --show " + quote(image), &said);
  // The device's name is the line losetup prints on standard output; a
  // warning (an image smaller than a sector) may stand beside it.
  for (size_t line = 0; status == 0 && line < said.size(); line = said.find('\n', line) + 1) {
    if (said.compare(line, 5, "/dev/") == 0) {
      device_ = said.substr(line, said.find('\n', line) - line);
      return true;
    }
    if (said.find('\n', line) == std::string::npos) break;
  }
  why_ = "no loop device could be set up: " + said;
  return false;
}

bool LoopDevice::attach_empty(const std::string &backing) {
  write_file(backing, "");
  return attach(backing);
}

void LoopDevice::detach() {
  if (device_.empty()) return;
  // A device left attached would be found by every later test that looks
  // for loop devices.
  std::string said;
  if (shell("losetup -d " + quote(device_), &said) != 0)
    ADD_FAILURE() << "losetup -d " << device_ << " failed:\n" << said;
  device_.clear();
}

bool LoopDevices::attach(const std::vector<std::string> &images) {
  detach();
  for (const std::string &image : images) {
    LoopDevice device;
    if (!device.attach(image)) {
      why_ = device.why();
      detach();
      return false;
    }
    names_.push_back(device.device());
    devices_.push_back(std::move(device));
  }
  return true;
}

std::string LoopDevices::changer() const {
  std::string list;
  for (const std::string &name : names_) list += (list.empty() ? "" : ";") + name;
  return list;
}

void LoopDevices::detach() {
  devices_.clear();
  names_.clear();
}

}  // namespace test
