// Blank formatted FAT12 diskettes of the five DOS diskette types.
#pragma once

#include <string>

#include "dos/fat/sector_device.h"

namespace dos::fat {

struct DisketteFormat {
  char letter;              // 'X' 360 KB, 'A' 1.2 MB, 'T' 1.44 MB, 'F' 720 KB, 'E' 2.88 MB
  unsigned sectors;         // total sectors
  unsigned sectors_per_track;
  unsigned heads;
  unsigned sectors_per_cluster;
  unsigned root_entries;
  unsigned fat_sectors;     // per FAT; there are two
  unsigned char media;
};

// The format of a diskette type letter, or nullptr for an unknown letter.
const DisketteFormat *diskette_format(char letter);

// Writes boot sector, both FATs and an empty root directory of `format` on
// `device` in one write; the device must hold at least format.sectors
// sectors, and the data area is left as it is. The serial number comes from
// the current DOS date and time. 0, or -1 with errno set.
int format_blank(SectorDevice &device, const DisketteFormat &format);

// Creates the image file `path`, which must not exist yet, as a blank
// diskette of type `letter`: made and synced as `path`.new, then renamed,
// so that `path` is never a half-made image. 0, or -1 with errno set
// (EEXIST, EINVAL for an unknown type); the temporary is removed again.
int create_blank_image(const std::string &path, char letter);

}  // namespace dos::fat
