// Shared set-up of the fuzz targets: a scratch host directory as drive C:
// (current directory C:\), console output thrown away, and no command
// interpreter that could be started.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/text.h"

namespace fuzz {

// Host path of C:\, made once before the host layer is first used.
inline const std::string &drive_c() {
  static const std::string dir = [] {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dosfuzzXXXXXX";
    std::string d = mkdtemp(tmpl.data()) ? tmpl : "/tmp";
    setenv("DOS_DRIVE_C", d.c_str(), 1);
    setenv("DOS_CWD", "C:\\", 1);
    // A drive that does not exist: every command line fails at once, without
    // a child process.
    setenv("COMSPEC", "Q:\\NONE.COM", 1);
    if (!std::getenv("FUZZ_VERBOSE") && !std::freopen("/dev/null", "w", stdout)) std::abort();
    return d;
  }();
  return dir;
}

// Empties C:\ of plain files.
inline void clear_drive();

// The scratch directory goes when the run ends.
inline void remove_drive_at_exit() {
  std::atexit([] {
    clear_drive();
    rmdir(drive_c().c_str());
  });
}

// The start of every target that runs the programs' code: C:\ made, its
// removal at exit arranged, and the DOS host probed.
inline int initialize() {
  drive_c();
  remove_drive_at_exit();
  probe_dos();
  return 0;
}

// Writes `size` bytes as file `name` of C:\.
inline void put_file(const char *name, const uint8_t *data, size_t size) {
  std::FILE *f = std::fopen((drive_c() + "/" + name).c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void clear_drive() {
  if (DIR *d = opendir(drive_c().c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') unlink((drive_c() + "/" + e->d_name).c_str());
    closedir(d);
  }
}

}  // namespace fuzz
