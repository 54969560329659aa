// Test hooks, compiled in only with the build option WITH_TEST_HOOKS: a worn
// diskette and a slow drive. DOS_TEST_BAD_SECTORS="path:sector,sector;
// path:sector" names sectors of images or devices whose reads fail with
// EIO; DOS_TEST_SLOW_SECTORS="<microseconds>" makes every sector read or
// written on an image or device take that long, as on a real drive.
#pragma once

#include <memory>
#include <string>

#include "dos/fat/sector_device.h"

namespace dos::fat {

// `device`, opened from `path`, as it is, or wrapped in a device whose reads
// that touch a sector DOS_TEST_BAD_SECTORS names for `path` fail with EIO
// (writes and everything else go through unchanged).
std::unique_ptr<SectorDevice> with_bad_sectors(const std::string &path,
                                               std::unique_ptr<SectorDevice> device);

// `device` as it is, or wrapped in one whose sector reads and writes each
// take the time DOS_TEST_SLOW_SECTORS gives.
std::unique_ptr<SectorDevice> with_slow_sectors(std::unique_ptr<SectorDevice> device);

}  // namespace dos::fat
