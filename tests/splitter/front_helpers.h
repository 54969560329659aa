// End-to-end runs of the splitter's start-up, dialogs and main loop: a
// scratch directory as drive C: and its root as the current directory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/zip_builder.h"

namespace front_test {

inline const char *fake_bin() { return FAKE_DORVANEK_BIN; }

inline const std::string banner = "\nDorvanek 3.2 - rozdeleni ZIPu na dilci soubory.\n\n";
inline const std::string no_ini =
    "Promenna prostredi PKZIP.CFG nenalezena.\n"
    "Inicializacni soubor DORVANEK.INI chybny nebo nenalezen.\n";
inline const std::string cwd_line = "Aktualni jednotka a adresar: C:\\\n";
inline const std::string zip_prompt =
    "Napiste jmeno souboru pripadne i s jednotkou a cestou\n"
    " (priponu '.ZIP' lze vynechat), nebo '*' (konec): ";
inline const std::string cancelled = "Program ukoncen - C.\n";
inline const std::string quit = "Program ukoncen - Q.\n";

inline std::string small_zip() { return test::build_zip(test::members_of_sizes({100, 200})); }

// Runs `program` in `dir` (drive C:, current directory C:\) with `keys`.
inline test::RunResult run_in(const test::TempDir &dir, const std::string &program,
                              const std::vector<std::string> &args, const std::string &keys,
                              std::map<std::string, std::string> env = {}) {
  test::RunOptions options;
  options.args = args;
  options.keys = keys;
  options.cwd = dir.path();
  env.emplace("DOS_DRIVE_C", dir.path());
  env.emplace("DOS_CWD", "C:\\");
  env.emplace("PATH", "/usr/bin:/bin");
  options.env = env;
  return test::run(program, options);
}

// The fake engines' line that begins with `start` in a run's output.
inline std::string engine_line(const std::string &out, const std::string &start) {
  size_t at = out.find(start);
  if (at == std::string::npos) return {};
  return out.substr(at, out.find('\n', at) - at);
}
// Its settings line, and the line FAKE_SHOW_SIZES adds.
inline std::string settings_line(const std::string &out) { return engine_line(out, "[settings "); }
inline std::string sizes_line(const std::string &out) { return engine_line(out, "[sizes "); }

}  // namespace front_test
