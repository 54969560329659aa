// Placeholder until the FAT drive lands: no diskette drives.
#include <cerrno>

#include "dos/drive.h"

namespace dos {
std::unique_ptr<Drive> make_diskette_drive(const std::string &) {
  errno = ENXIO;
  return nullptr;
}
}  // namespace dos
