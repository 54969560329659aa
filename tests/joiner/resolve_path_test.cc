// Name resolution: a name given to the joiner as drive, directory, stem and
// extension, and the names it refuses.
#include <cstring>

#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"

namespace joiner_test {
namespace {

TEST_F(JoinerRoutines, ResolvePath) {
  struct Case {
    const char *start_dir, *name;
    int drive;
    const char *dir, *base, *ext;
  } cases[] = {
      {"\\A\\B", "..\\C\\X.ZIP", 2, "\\A\\C\\", "X", "ZIP"},
      {"\\A\\B", "..\\..\\X", 2, "\\", "X", "ZIP"},
      {"\\A\\B", "..\\X", 2, "\\A\\", "X", "ZIP"},
      {"\\A\\B\\C", "..\\..\\X", 2, "\\A\\", "X", "ZIP"},
      {"\\", "..\\X", 2, "\\", "X", "ZIP"},
      {"\\A\\B", ".\\S\\X", 2, "\\A\\B\\S\\", "X", "ZIP"},
      {"\\A\\B", ".\\X", 2, "\\A\\B", "X", "ZIP"},
      {"\\A\\B", "x", 2, "\\A\\B", "X", "ZIP"},
      {"\\A\\B", "\\D\\X", 2, "\\D\\", "X", "ZIP"},
      {"\\A\\B", "sub\\name.z", 2, "\\A\\B\\SUB\\", "NAME", "Z"},
      // The extension is the last component's: a directory's dot is none.
      {"\\A\\B", "sub.d\\small", 2, "\\A\\B\\SUB.D\\", "SMALL", "ZIP"},
      // "/" separates as "\\" does, after a drive letter too.
      {"\\A\\B", "sub.d/small", 2, "\\A\\B\\SUB.D\\", "SMALL", "ZIP"},
      {"\\A\\B", "../c/x.exe", 2, "\\A\\C\\", "X", "EXE"},
      {"\\A\\B", "./s/x", 2, "\\A\\B\\S\\", "X", "ZIP"},
      {"\\A\\B", "C:/D/X.ZIP", 2, "\\D\\", "X", "ZIP"},
      {"\\A\\B", "D:/SUB/X", 3, "\\SUB\\", "X", "ZIP"},
      {"\\", "NAME.ABCD", 2, "\\", "NAME", "ABC"},
      // The base name is cut to eight characters, the extension is the
      // one typed, however long the base name is.
      {"\\", "ABCDEFGHIJKLM.ARJ", 2, "\\", "ABCDEFGH", "ARJ"},
      {"\\", "\\W\\ABCDEFGHIJKLM.ARJ", 2, "\\W\\", "ABCDEFGH", "ARJ"},
      {"\\", "ABCDEFGHIJ.ZIP", 2, "\\", "ABCDEFGH", "ZIP"},
      {"\\", "BIG FILES 2.EXE", 2, "\\", "BIG FILE", "EXE"},
      {"\\", "ABCDEFGHIJKLM", 2, "\\", "ABCDEFGH", "ZIP"},
      {"\\", "c:archive7.exe", 2, "\\", "ARCHIVE7", "EXE"},
      {"\\A\\B", "d:x.zip", 3, "\\D1", "X", "ZIP"},
      {"\\A\\B", "D:SUB\\X", 3, "\\D1\\SUB\\", "X", "ZIP"},
      // A UTF-8 letter counts once, whatever its bytes, and is never cut:
      // "ČESKÉDISKY.ZIP", "ŽLUŤOUČKÝ.ZIP", "příliš.zip" (ten characters in
      // thirteen bytes), "DISK.ŽIPX", "DISKETY.ŽŽ".
      {"\\", "\xC4\x8C" "ESK\xC3\x89" "DISKY.ZIP", 2, "\\", "\xC4\x8C" "ESK\xC3\x89" "DIS", "ZIP"},
      {"\\", "\xC5\xBDLU\xC5\xA4OU\xC4\x8CK\xC3\x9D.ZIP", 2, "\\", "\xC5\xBDLU\xC5\xA4OU\xC4\x8CK", "ZIP"},
      {"\\", "p\xC5\x99\xC3\xADli\xC5\xA1.zip", 2, "\\", "P\xC5\x98\xC3\x8DLI\xC5\xA0", "ZIP"},
      {"\\", "DISK.\xC5\xBDIPX", 2, "\\", "DISK", "\xC5\xBDIP"},
      {"\\", "DISKETY.\xC5\xBD\xC5\xBD", 2, "\\", "DISKETY", "\xC5\xBD\xC5\xBD"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    joiner::RunState run;
    std::strcpy(run.start_dir, c.start_dir);
    joiner::ResolvedPath path;
    EXPECT_EQ(printed([&] { path = joiner::resolve_path(run, c.name); }), "");
    EXPECT_EQ(path.status, joiner::GO_ON);
    EXPECT_EQ(path.drive, c.drive);
    EXPECT_STREQ(path.dir, c.dir);
    EXPECT_STREQ(path.base_name, c.base);
    EXPECT_STREQ(path.extension, c.ext);
    EXPECT_EQ(dos::getdisk(), 2);
  }
}

TEST_F(JoinerRoutines, ResolvePathFailures) {
  std::string long_name = "\\" + std::string(140, 'A') + "\\" + std::string(140, 'B') + "\\X.ZIP";
  // A name that fits, in a directory that does not, below a start directory of 121.
  std::string deep_start = "\\" + std::string(120, 'S'), long_dir = std::string(140, 'A');
  struct Case {
    std::string name, message;
    int status;
  } cases[] = {
      {"1:X", "Jednotka!\n", 12},
      {"Q:X", "Jednotka neex.!\n", 8},
      {long_name, "Jmeno " + long_name + " je prilis dlouhe (nejvice 259 znaku)!\n", 8},
      {long_dir + "\\X.ZIP", "Adresar C:" + deep_start + "\\" + long_dir + " je prilis dlouhy (nejvice 259 znaku)!\n", 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    joiner::RunState run;
    if (c.name[0] == 'A') std::strcpy(run.start_dir, deep_start.c_str());
    int status = 0;
    EXPECT_EQ(printed([&] { status = joiner::resolve_path(run, c.name.c_str()).status; }), c.message);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(dos::getdisk(), 2);
  }
}

}  // namespace
}  // namespace joiner_test
