// The target diskette: the diskettes its prompts start and the labelled
// mark they keep, and the read-back of written files over an in-memory
// diskette whose weak sector gives back other data than it took.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "dos/fat/format.h"
#include "dos/host.h"
#include "tests/splitter/engine_support.h"
#include "tests/support/memory_device.h"

namespace engine_test {
namespace {

// The labelled mark over the prompts of a run's archives, on the hard disk
// (where a prompt asks nothing but still starts a diskette): p the
// empty-diskette prompt, r a replacement, m a chopped file's segment went
// onto the diskette last started, s the next archive starts on the diskette
// in the drive, x an engine ended.
TEST(TargetDiskMark, LabelledDisketteIsTheOneInTheDriveUntilAnotherIsStarted) {
  struct Case {
    const char *what;
    const char *steps;
    bool labelled;
  } cases[] = {
      {"next archive on the labelled diskette", "pmxs", true},
      {"its first prompt taken", "pmxsp", false},
      {"an archive between stayed on it", "pmxspxs", true},
      {"an archive between took a replacement", "pmxsprxs", false},
      {"an archive between started another diskette", "pmxspxpxs", false},
      {"a replacement while the prompt is still to skip", "pmxsr", false},
      {"the next archive starts on a new diskette", "pmx", false},
      {"no chopped file", "pxs", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TargetDisk disk;
    for (const char *step = c.steps; *step; ++step) {
      switch (*step) {
        case 'p': EXPECT_EQ(disk.prompt_empty(), PROMPT_SKIPPED); break;
        case 'r': EXPECT_EQ(disk.prompt_replacement(), PROMPT_SKIPPED); break;
        case 'm': disk.mark_labelled(); break;
        case 's': disk.skip_next_prompt(); break;
        case 'x': disk.stop_skipping(); break;
      }
    }
    EXPECT_EQ(disk.labelled_in_drive(), c.labelled);
  }
}

void write_dos_file(const char *path, const std::string &data) {
  dos::Stream *s = dos::fopen(path, "wb");
  ASSERT_NE(s, nullptr) << path;
  ASSERT_EQ(dos::fwrite(data.data(), 1, data.size(), s), data.size());
  ASSERT_EQ(dos::fclose(s), 0);
}

TEST(ReadBack, WeakSectorAndUnreadableSectorOfAnInMemoryDiskette) {
  // The first file written onto a blank 1.44 MB diskette starts in its
  // first data sector: boot sector, two FATs of 9 sectors, 14 of root.
  constexpr long FIRST_DATA_SECTOR = 1 + 2 * 9 + 14;
  test::TempDir dir;
  const std::string piece = test::pseudo_random(3000, 1), unzip = test::pseudo_random(700, 2);
  test::write_file(dir / "PIECE.ZIP", piece);
  test::write_file(dir / "PKUNZIP.EXE", unzip);
  const std::vector<WrittenFile> files = {{dos_path(dir / "PIECE.ZIP"), "A:\\ARCHIV01.ZIP"},
                                          {dos_path(dir / "PKUNZIP.EXE"), "A:\\PKUNZIP.EXE"}};
  struct Case {
    const char *what;
    long weak, unreadable;   // sectors, -1 for none
    bool same;
    std::string out;
  } cases[] = {
      {"read back as written", -1, -1, true, ""},
      {"weak sector", FIRST_DATA_SECTOR, -1, false,
       "Kontrola zapisu: A:\\ARCHIV01.ZIP na diskete c. 2 se lisi od zapsaneho!\n"
       "Disketa c. 2 je vadna; znovu zapisu na jinou: A:\\ARCHIV01.ZIP A:\\PKUNZIP.EXE\n"},
      {"sector that cannot be read", -1, FIRST_DATA_SECTOR + 6, false,
       "Kontrola zapisu: A:\\PKUNZIP.EXE na diskete c. 2 nelze precist!\n"
       "Disketa c. 2 je vadna; znovu zapisu na jinou: A:\\ARCHIV01.ZIP A:\\PKUNZIP.EXE\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const dos::fat::DisketteFormat *f = dos::fat::diskette_format('T');
    auto device = std::make_unique<dos::fat::MemoryDevice>(std::vector<uint8_t>(size_t(f->sectors) * 512));
    ASSERT_EQ(dos::fat::format_blank(*device, *f), 0);
    dos::fat::MemoryDevice *medium = dos::fat::insert_memory_diskette(0, std::move(device));
    write_dos_file("A:\\ARCHIV01.ZIP", piece);
    write_dos_file("A:\\PKUNZIP.EXE", unzip);
    medium->corrupt_reads_of(c.weak);
    medium->fail_reads_of(c.unreadable);

    testing::internal::CaptureStdout();
    bool same = TargetDisk('A', 't', false).reads_back(files, "c. 2");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(same, c.same);
    medium->corrupt_reads_of(-1);
    medium->fail_reads_of(-1);
    // What failed is not left on the diskette to be taken for good.
    EXPECT_EQ(dos::exists("A:\\ARCHIV01.ZIP"), c.same);
    EXPECT_EQ(dos::exists("A:\\PKUNZIP.EXE"), c.same);
  }
  dos::host::set_drive(0, nullptr);
}

}  // namespace
}  // namespace engine_test
