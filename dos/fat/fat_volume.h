// A FAT12/FAT16 file system over a sector device, as a Drive.
#pragma once

#include <memory>

#include "dos/drive.h"
#include "dos/fat/sector_device.h"

namespace dos::fat {

// A Drive over the FAT12 or FAT16 file system on `device`. Nothing is read
// until the first call; a medium that holds no sound FAT file system makes
// every file call fail with EIO (absolute sectors still work). The FAT is
// cached between calls and written to every FAT copy before each call
// returns; invalidate() drops it. Open files keep the volume alive.
std::shared_ptr<Drive> make_fat_volume(std::unique_ptr<SectorDevice> device);

}  // namespace dos::fat
