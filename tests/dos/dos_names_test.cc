// Drive mapping, current directories and the resolution of DOS names.
#include <sys/stat.h>

#include "fixture.h"

namespace {

// Drives are numbered from 0 for A:, so 2 is C: and 4 is E:. Each call reports a missing letter in
// its own way: false, -1 with ENXIO, an empty string or a null pointer.
TEST_F(DosTest, DosDrivesMissingLettersDoNotExist) {
  env("DOS_DRIVE_D", root_);
  EXPECT_TRUE(dos::drive_exists(2));   // C: is the host root by default
  EXPECT_TRUE(dos::drive_exists(3));
  EXPECT_FALSE(dos::drive_exists(4));
  EXPECT_FALSE(dos::drive_exists(0));
  EXPECT_EQ(dos::setdisk(4), -1);
  EXPECT_EQ(errno, ENXIO);
  EXPECT_FALSE(dos::exists("E:\\X"));
  EXPECT_EQ(dos::full_path("E:\\X"), "");
  EXPECT_EQ(dos::fopen("Q:\\A.ZIP", "wb"), nullptr);
  EXPECT_EQ(dos::host_path("C:\\"), "/");
  EXPECT_FALSE(dos::drive_is_diskette(3));
}

TEST_F(DosTest, DosDrivesCurrentDirectoryFromHost) {
  make_dir("Work");
  make_dir("Work/Sub");
  setenv("DOS_DRIVE_D", root_.c_str(), 1);
  setenv("DOS_DRIVE_E", host("Work").c_str(), 1);
  ASSERT_EQ(::chdir(host("Work/Sub").c_str()), 0);
  // The variables above were set with plain setenv and the working directory changed after them;
  // the reset makes the host layer take up all of it together.
  dos::host::reset();
  // Both D: and E: hold the working directory; the longer root wins.
  EXPECT_EQ(dos::current_dir(), "E:\\SUB");
  std::string dir;
  // D: also contains the working directory, but only the drive chosen for it starts there; the
  // others start in their root.
  ASSERT_EQ(dos::getcurdir(3, dir), 0);
  EXPECT_EQ(dir, "\\");
  ASSERT_EQ(dos::getcurdir(2, dir), 0);
  EXPECT_EQ(dir, "\\");

  // Without E: the same host directory falls to D:, and its path gets longer by the part that was
  // E:'s root.
  unsetenv("DOS_DRIVE_E");
  env("DOS_CWD_C", "\\tmp");
  EXPECT_EQ(dos::current_dir(), "D:\\WORK\\SUB");
  ASSERT_EQ(dos::getcurdir(2, dir), 0);
  EXPECT_EQ(dir, "\\TMP");

  // DOS_CWD goes before the host's working directory and picks the current drive as well.
  env("DOS_CWD", "C:\\usr");
  EXPECT_EQ(dos::current_dir(), "C:\\USR");
  EXPECT_EQ(dos::getdisk(), 2);
}

TEST_F(DosTest, DosNamesFullPath) {
  make_dir("Work");
  setenv("DOS_DRIVE_D", root_.c_str(), 1);
  setenv("DOS_CWD_C", "\\TMP", 1);
  env("DOS_CWD", "D:\\WORK");
  struct Case {
    const char *path, *full;
  } cases[] = {
      {"A.ZIP", "D:\\WORK\\A.ZIP"},
      {"..\\X", "D:\\X"},
      {"..\\..\\..", "D:\\"},
      {".\\Sub\\.\\f.txt", "D:\\WORK\\Sub\\f.txt"},
      {"\\ROOT.TXT", "D:\\ROOT.TXT"},
      {"d:sub\\", "D:\\WORK\\sub"},
      {"C:FILE", "C:\\TMP\\FILE"},
      {"c:\\tmp\\..\\etc", "C:\\etc"},
      {"", "D:\\WORK"},
      {"NAME.", "D:\\WORK\\NAME"},
      {"Z:\\X", ""},
  };
  // Relative names start from the current directory of their own drive, so "C:FILE" goes through
  // \TMP although D: is current. ".." stops at the root, and a trailing backslash or dot is
  // dropped. The caller's parts keep their spelling, only the drive letter is raised, and an
  // unknown drive gives an empty string.
  for (const Case &c : cases) EXPECT_EQ(dos::full_path(c.path), c.full) << c.path;
}

TEST_F(DosTest, DosNamesChdirPerDrive) {
  make_dir("Work");
  make_dir("Work/Deep");
  make_file("Work/f");
  env("DOS_DRIVE_D", root_);
  ASSERT_EQ(dos::setdisk(2), 0);
  EXPECT_EQ(dos::chdir("d:work"), 0);   // another drive's directory; the drive stays
  EXPECT_EQ(dos::getdisk(), 2);
  ASSERT_EQ(dos::setdisk(3), 0);
  EXPECT_EQ(dos::current_dir(), "D:\\WORK");
  EXPECT_EQ(dos::chdir("deep"), 0);
  EXPECT_EQ(dos::current_dir(), "D:\\WORK\\DEEP");
  EXPECT_EQ(dos::chdir(".."), 0);
  EXPECT_EQ(dos::current_dir(), "D:\\WORK");
  // The name matches the file "f" without regard to case, yet chdir must refuse it; the current
  // directory stays as it was, as the checks below show.
  EXPECT_EQ(dos::chdir("F"), -1);       // a file
  EXPECT_EQ(dos::chdir("NONE"), -1);
  EXPECT_EQ(dos::chdir("\\"), 0);
  EXPECT_EQ(dos::current_dir(), "D:\\");
}

TEST_F(DosTest, DosNamesCaseInsensitiveMatch) {
  make_dir("Work");
  make_file("Work/Archive.zip", "abc");
  env("DOS_DRIVE_D", root_);
  // The result has the spelling found on the host, not the caller's.
  EXPECT_EQ(dos::host_path("D:\\WORK\\ARCHIVE.ZIP"), host("Work/Archive.zip"));
  EXPECT_EQ(dos::file_length("d:\\work\\archive.ZIP"), 3);
  EXPECT_TRUE(dos::is_directory("D:\\WORK"));
  EXPECT_FALSE(dos::is_directory("D:\\WORK\\ARCHIVE.ZIP"));

  // New names keep the caller's spelling, under the existing directory.
  dos::Stream *s = dos::fopen("D:\\WORK\\NewName.Txt", "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos::fclose(s), 0);
  struct stat st {};
  // Asks the host directly with the exact spelling, since a look through the dos calls would match
  // any case and prove nothing.
  EXPECT_EQ(::stat(host("Work/NewName.Txt").c_str(), &st), 0);

  EXPECT_EQ(dos::rename("D:\\WORK\\NEWNAME.TXT", "D:\\WORK\\ARCHIVE.ZIP"), -1);  // exists
  EXPECT_EQ(dos::rename("D:\\WORK\\NEWNAME.TXT", "D:\\WORK\\Moved.Txt"), 0);
  EXPECT_EQ(::stat(host("Work/Moved.Txt").c_str(), &st), 0);
  // The target name already matches a file here, but that file is the source itself, so the
  // refusal to overwrite seen above must not apply.
  EXPECT_EQ(dos::rename("D:\\WORK\\MOVED.TXT", "D:\\WORK\\MOVED.TXT"), 0);  // change of case
  EXPECT_EQ(::stat(host("Work/MOVED.TXT").c_str(), &st), 0);
  EXPECT_EQ(dos::remove("D:\\WORK\\moved.txt"), 0);
  EXPECT_FALSE(dos::exists("D:\\WORK\\MOVED.TXT"));
  EXPECT_EQ(dos::remove("D:\\WORK"), -1);  // a directory

  // The packed DOS form: years since 1980 from bit 9, the month from bit 5, then the day; hours
  // from bit 11, minutes from bit 5, then seconds in steps of two. These are 29 February 2000 and
  // 13:45:20, and an even second survives the round trip.
  unsigned date = (20u << 9) | (2u << 5) | 29u, time = (13u << 11) | (45u << 5) | 10u, d2, t2;
  EXPECT_EQ(dos::set_ftime("D:\\WORK\\ARCHIVE.ZIP", date, time), 0);
  ASSERT_EQ(dos::get_ftime("D:\\work\\archive.zip", d2, t2), 0);
  EXPECT_EQ(d2, date);
  EXPECT_EQ(t2, time);

  // Wildcards name no file.
  EXPECT_EQ(dos::fopen("D:\\WORK\\*.ZIP", "wb"), nullptr);
  EXPECT_EQ(dos::open("D:\\WORK\\A?.ZIP", dos::O_CREATE), -1);
  EXPECT_EQ(dos::rename("D:\\WORK\\ARCHIVE.ZIP", "D:\\WORK\\*.*"), -1);
  EXPECT_EQ(dos::mkdir("D:\\NEW?"), -1);
  EXPECT_EQ(dos::remove("D:\\WORK\\*.ZIP"), -1);
  // None of the refused calls may have touched a file that their pattern matches.
  EXPECT_TRUE(dos::exists("D:\\WORK\\ARCHIVE.ZIP"));

  EXPECT_EQ(dos::mkdir("D:\\New"), 0);
  // Differs from the existing directory only in case, so it is the same name to DOS.
  EXPECT_EQ(dos::mkdir("D:\\NEW"), -1);
  EXPECT_EQ(dos::rmdir("D:\\new"), 0);
  EXPECT_FALSE(dos::exists("D:\\NEW"));
}

// UTF-8 host names: their letters outside ASCII are upper-cased too where
// DOS upper-cases a name (the current directory, a listing), and match
// without regard to case, so that no name is half upper-case.
TEST_F(DosTest, DosNamesUtf8LettersMatchWithoutRegardToCase) {
  make_dir("Příliš");
  make_file("Příliš/kůň01.zip", "abc");
  make_file("Příliš/ß.txt");
  env("DOS_DRIVE_D", root_);
  EXPECT_EQ(dos::host_path("D:\\PŘÍLIŠ\\KŮŇ01.ZIP"), host("Příliš/kůň01.zip"));
  EXPECT_EQ(dos::file_length("d:\\příliš\\KŮŇ01.zip"), 3);
  // The two question marks stand for "01". The accented letters of the pattern match the host's by
  // letter, and the result comes back in capitals.
  EXPECT_EQ(found_names("D:\\PŘÍLIŠ\\kůň??.ZIP", 0, " "), "KŮŇ01.ZIP");
  EXPECT_EQ(found_names("D:\\příliš\\K?Ň01.*", 0, " "), "KŮŇ01.ZIP");  // "?" is one letter
  // The letter ß has no single capital, so it stays while the extension is raised.
  EXPECT_EQ(found_names("D:\\PŘÍLIŠ\\*.TXT", 0, " "), "ß.TXT");
  ASSERT_EQ(dos::chdir("D:\\příliš"), 0);
  ASSERT_EQ(dos::setdisk(3), 0);
  EXPECT_EQ(dos::current_dir(), "D:\\PŘÍLIŠ");
  ASSERT_EQ(::chdir(host("Příliš").c_str()), 0);
  env("DOS_CWD", "");
  EXPECT_EQ(dos::current_dir(), "D:\\PŘÍLIŠ");
}

// A directory whose host spelling changes between two walks (renamed by
// another program, or removed and made again) is found under its new one.
TEST_F(DosTest, DosNamesDirectoryRespelledBetweenWalks) {
  make_dir("Work");
  make_file("Work/A.ZIP", "a");
  env("DOS_DRIVE_D", root_);
  EXPECT_EQ(dos::host_path("D:\\WORK\\A.ZIP"), host("Work/A.ZIP"));
  // Only the case changes, so the DOS name is the same while the host path from the first walk no
  // longer exists. A remembered spelling has to be checked before it is used again.
  ASSERT_EQ(::rename(host("Work").c_str(), host("wORK").c_str()), 0);
  EXPECT_EQ(dos::host_path("D:\\WORK\\A.ZIP"), host("wORK/A.ZIP"));
  EXPECT_EQ(dos::file_length("D:\\WORK\\A.ZIP"), 1);
  ASSERT_EQ(std::system(("rm -r '" + host("wORK") + "'").c_str()), 0);
  EXPECT_EQ(dos::host_path("D:\\WORK\\A.ZIP"), host("WORK/A.ZIP"));  // nothing left: the caller's spelling
  EXPECT_FALSE(dos::exists("D:\\WORK\\A.ZIP"));
  make_dir("work");
  // Two bytes where the first file had one, so the length tells that the new file was found.
  make_file("work/A.ZIP", "aa");
  EXPECT_EQ(dos::file_length("D:\\WORK\\A.ZIP"), 2);
}

TEST_F(DosTest, DosNamesFnsplit) {
  struct Case {
    const char *path, *drive, *dir, *name, *ext;
    int flags;
  } cases[] = {
      {"C:\\WORK\\A.ZIP", "C:", "\\WORK\\", "A", ".ZIP",
       dos::DRIVE | dos::DIRECTORY | dos::FILENAME | dos::EXTENSION},
      {"ARCHIVE7", "", "", "ARCHIVE7", "", dos::FILENAME},
      {"A:*.*", "A:", "", "*", ".*", dos::DRIVE | dos::FILENAME | dos::EXTENSION | dos::WILDCARDS},
      {"..\\X.TAR.GZ", "", "..\\", "X.TAR", ".GZ", dos::DIRECTORY | dos::FILENAME | dos::EXTENSION},
      {"\\DIR\\..", "", "\\DIR\\", "..", "", dos::DIRECTORY | dos::FILENAME},
      {"B:", "B:", "", "", "", dos::DRIVE},
  };
  // The four parts put together give the path again, and a flag is set only for a part that is
  // present. The last dot starts the extension, so "X.TAR.GZ" splits into "X.TAR" and ".GZ", but
  // ".." is a name without one.
  for (const Case &c : cases) {
    dos::PathParts p = dos::fnsplit(c.path);
    EXPECT_EQ(p.drive, c.drive) << c.path;
    EXPECT_EQ(p.dir, c.dir) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
    EXPECT_EQ(p.flags, c.flags) << c.path;
  }
}

TEST_F(DosTest, DosNamesMktemp) {
  env("DOS_DRIVE_D", root_);
  // Names without a path now belong to the root of D:, the same host directory in which make_file
  // creates its files.
  ASSERT_EQ(dos::chdir("D:\\"), 0);
  ASSERT_EQ(dos::setdisk(3), 0);
  // An array and not a literal pointer, because mktemp writes the new name over the X's.
  char first[] = "MELSAXXXXXX";
  ASSERT_NE(dos::mktemp(first), nullptr);
  EXPECT_EQ(std::string(first).substr(0, 5), "MELSA");
  // The search starts behind the five letters of the prefix: no X of the template may be left.
  EXPECT_EQ(std::string(first).find('X', 5), std::string::npos);
  // Takes the first name, so the same template must now lead to another one.
  make_file(first);
  char second[] = "MELSAXXXXXX";
  ASSERT_NE(dos::mktemp(second), nullptr);
  EXPECT_STRNE(first, second);
  EXPECT_FALSE(dos::exists(second));
  char with_path[] = "D:\\TXXXXXX";
  ASSERT_NE(dos::mktemp(with_path), nullptr);
  EXPECT_EQ(std::string(with_path).substr(0, 4), "D:\\T");
  // Three X's are too few for a template, which needs six.
  char bad[] = "MELSAXXX";
  EXPECT_EQ(dos::mktemp(bad), nullptr);
  char no_drive[] = "Q:\\TXXXXXX";
  EXPECT_EQ(dos::mktemp(no_drive), nullptr);
}

TEST_F(DosTest, DosEnvPathTranslation) {
  make_dir("bin");
  setenv("PATH", (host("bin") + ":/usr/bin:relative::" + root_ + "/missing").c_str(), 1);
  env("DOS_DRIVE_D", root_);
  // Colons become semicolons, and each absolute entry goes to the drive with the longest matching
  // root: bin lies under both C: and D: and becomes D:\BIN. The relative and the empty entry are
  // dropped, while a directory that does not exist is still translated.
  EXPECT_STREQ(dos::getenv("PATH"), "D:\\BIN;C:\\USR\\BIN;D:\\MISSING");
  // With C: elsewhere, host directories outside every drive are left out.
  env("DOS_DRIVE_C", host("bin"));
  unsetenv("DOS_DRIVE_D");
  setenv("PATH", ("/usr/bin:" + host("bin")).c_str(), 1);
  dos::host::reset();
  // /usr/bin is on no drive any more, and bin, now the root of C:, becomes the bare root.
  EXPECT_STREQ(dos::getenv("PATH"), "C:\\");
  setenv("COMSPEC", "C:\\DOSCMD", 1);
  // Unlike PATH, this value is passed on as it stands.
  EXPECT_STREQ(dos::getenv("COMSPEC"), "C:\\DOSCMD");
  unsetenv("COMSPEC");
  EXPECT_EQ(dos::getenv("COMSPEC"), nullptr);
}

TEST_F(DosTest, DosEnvVersionAndNdos) {
  struct Case {
    const char *value;
    int major, minor;
  } cases[] = {{nullptr, 6, 22}, {"5.0", 5, 0}, {"3.3", 3, 30}, {"6.22", 6, 22}, {"junk", 6, 22}};
  for (const Case &c : cases) {
    // There is no reset between the rows, so the version has to be read from the environment at
    // each call. "3.3" means 3.30, as the minor number counts hundredths; an unset or unreadable
    // value gives 6.22.
    if (c.value) setenv("DOS_VERSION", c.value, 1); else unsetenv("DOS_VERSION");
    EXPECT_EQ(dos::dos_major(), c.major) << (c.value ? c.value : "unset");
    EXPECT_EQ(dos::dos_minor(), c.minor) << (c.value ? c.value : "unset");
  }
  EXPECT_FALSE(dos::ndos_present());
  setenv("DOS_NDOS", "1", 1);
  EXPECT_TRUE(dos::ndos_present());
}

// A byte that is already a capital maps to itself: in page 852, 0x9F becomes 0xAC and 0xAC stays.
// ASCII bytes stay too.
TEST_F(DosTest, DosEnvCaseMaps) {
  struct Case {
    const char *codepage;
    unsigned char in, out;
  } cases[] = {
      {nullptr, 0x81, 0x81}, {"437", 0x84, 0x8E}, {"437", 0x82, 0x90}, {"437", 0x41, 0x41},
      {"850", 0xA0, 0xB5},   {"852", 0x9F, 0xAC}, {"852", 0xD8, 0xB7}, {"852", 0xE7, 0xE6},
      {"852", 0xFD, 0xFC},   {"852", 0x85, 0xDE}, {"852", 0xAC, 0xAC}, {"999", 0x9F, 0x9F},
  };
  for (const Case &c : cases) {
    if (c.codepage) setenv("DOS_CODEPAGE", c.codepage, 1); else unsetenv("DOS_CODEPAGE");
    // With no page or an unknown one, only the absence of a map is checked.
    bool known = c.codepage && std::string(c.codepage) != "999";
    EXPECT_EQ(dos::has_case_map(), known) << (c.codepage ? c.codepage : "none");
    if (known) {
      EXPECT_EQ(dos::case_map(c.in), c.out) << c.codepage << " " << int(c.in);
    }
  }
}

TEST_F(DosTest, DosEnvPinnedClock) {
  // The last second of the day: a shift by any time zone would change the hour or the date, so the
  // checks also prove that the clock is read as UTC.
  setenv("SOURCE_DATE_EPOCH", "946771199", 1);  // 2000-01-01 23:59:59 UTC
  dos::DosDate d{};
  dos::DosTime t{};
  dos::getdate(d);
  dos::gettime(t);
  // Removed before the checks, so that later tests in this process get the real clock whatever the
  // outcome here.
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(d.year, 2000);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
}

}  // namespace
