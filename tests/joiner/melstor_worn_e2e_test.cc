// melstor on worn diskettes and a failing hard disk: one sector after the
// other made unreadable (DOS_TEST_BAD_SECTORS) on the diskette of a piece
// and on those of a chopped file, the same diskette offered again after the
// read error. Every member that does not lie on the bad sector comes back
// byte for byte, each one that does is named, the FAT's second copy and the
// root directory's other sectors lose nothing, and no diskette is written.
#include <set>

#include "tests/joiner/joiner_support.h"
#include "tests/support/test_hooks.h"

namespace joiner_test {
namespace {

const char *const PROMPT = "Zalozte disketu, stisknete Enter, konec Esc...\n";

std::string lost_line(const std::string &name) { return "Clen " + name + " nelze precist, vynechavam!\n"; }

// The members of a joined archive, by name: the local record (30 bytes,
// name, extra field, data, descriptor).
std::map<std::string, std::string> records_of(const std::string &zip) {
  std::map<std::string, std::string> out;
  for (const Entry &e : entries(zip)) out[e.name] = e.local;
  return out;
}

class WornDiskette : public JoinerTest {
 protected:
  // A blank 1.44 MB image `name` with `label` and the files, in that order.
  std::string image(const std::string &name, const std::string &label,
                    const std::vector<std::pair<std::string, std::string>> &files) {
    const std::string img = dir_ / name;
    test::make_blank_image(img, 1440, label);
    test::shell("mkdir -p " + test::quote(dir_ / "src"));
    for (const auto &f : files) {
      test::write_file(dir_ / ("src/" + f.first), f.second);
      test::mcopy_in(img, dir_ / ("src/" + f.first));
    }
    test::shell("rm -rf " + test::quote(dir_ / "src"));
    return img;
  }

  // One join with `bad` unreadable on `worn`; the images in the order they
  // are inserted. The joined archive is read by every reader; the images
  // are as they were.
  test::RunResult join(const std::vector<std::string> &changer, const std::string &keys, const std::string &worn,
                       long bad, std::map<std::string, std::string> env = {}) {
    std::map<std::string, std::string> before;
    for (const std::string &img : changer) before[img] = test::read_file(img);
    std::string list;
    for (const std::string &img : changer) list += (list.empty() ? "" : ";") + img;
    env["DOS_DRIVE_A"] = list;
    env["DOS_TEST_BAD_SECTORS"] = worn + ":" + std::to_string(bad);
    std::remove((dir_ / "ABC.ZIP").c_str());
    test::RunResult r = melstor({"/A", "ABC"}, keys, env);
    for (const auto &[img, bytes] : before) EXPECT_TRUE(test::read_file(img) == bytes) << img << " was written";
    expect_valid("ABC.ZIP");
    EXPECT_TRUE(work_files().empty());
    return r;
  }
};

// Members whose records lie in file bytes [from, to).
std::set<std::string> overlapping(const std::vector<Entry> &entries, size_t from, size_t to) {
  std::set<std::string> out;
  for (const Entry &e : entries)
    if (e.offset < to && from < e.offset + e.local.size()) out.insert(e.name);
  return out;
}

// A piece's diskette, one sector after the other unreadable: the FAT copies,
// root-directory sectors that hold no entry, sectors across the piece (its
// first, every 37th, its directory and end record, its last) and the slack
// behind it.
TEST_F(WornDiskette, EachSectorOfAPiecesDisketteLosesOnlyTheMembersOnIt) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < 24; ++i) sizes.push_back(3000 + (i * 7919) % 41000);
  sizes[5] = 0;
  const std::vector<test::ZipMember> members = test::members_of_sizes(sizes, "M");
  const std::string p1 = test::build_zip(members, {"", "sweep"});
  const std::string p2 = test::build_zip(test::members_of_sizes({5000, 7000}, "TWO"));
  const std::string d1 = image("d1.img", "", {{"ABC01.ZIP", p1}});
  const std::string d2 = image("d2.img", "", {{"ABC02.ZIP", p2}});
  const std::vector<Entry> in_piece = entries(p1);
  std::map<std::string, std::string> want = records_of(p1);
  for (const auto &[name, record] : records_of(p2)) want[name] = record;
  const std::vector<long> file = sectors_of(d1, "ABC01.ZIP");
  ASSERT_EQ(file.size(), (p1.size() + 511) / 512);
  const size_t cd = test::end_record(p1).cd_offset;

  std::vector<long> sample = {1, 5, 9, 10, 14, 18, 20, 32, file.back() + 1, 2879};
  for (size_t i = 0; i < file.size(); i += 37) sample.push_back(file[i]);
  sample.push_back(file[cd / 512]);
  sample.push_back(file.back());
  for (long bad : sample) {
    SCOPED_TRACE("sector " + std::to_string(bad));
    const auto at = std::find(file.begin(), file.end(), bad);
    const bool in_file = at != file.end();
    const size_t from = in_file ? size_t(at - file.begin()) * 512 : 0;
    const std::set<std::string> lost = in_file ? overlapping(in_piece, from, from + 512) : std::set<std::string>{};
    // The same diskette once more after the read error.
    test::RunResult r = in_file ? join({d1, d1, d2}, "\r\r\r\x1b\x1b", d1, bad) : join({d1, d2}, "\r\r\x1b\x1b", d1, bad);
    EXPECT_EQ(r.exit_code, lost.empty() ? 0 : 1) << r.out << r.err;
    if (in_file) {
      EXPECT_NE(r.out.find(std::string("Soubor: A:\\ABC01.ZIP") + (from + 512 > cd ? " po lokalnich zaznamech" : " po clenech") +
                           "..+..OK\n"),
                std::string::npos)
          << r.out;
    } else {
      EXPECT_EQ(test::count(r.out, "nelze precist"), 0) << r.out;
    }
    const std::map<std::string, std::string> got = records_of(get("ABC.ZIP"));
    for (const auto &[name, record] : want) {
      SCOPED_TRACE(name);
      EXPECT_EQ(test::count(r.out, lost_line(name)), lost.count(name) ? 1 : 0) << r.out;
      if (lost.count(name)) {
        EXPECT_EQ(got.count(name), 0u);
      } else {
        EXPECT_TRUE(got.count(name) && got.at(name) == record) << "not back byte for byte";
      }
    }
    EXPECT_NE(r.out.find(lost.empty() ? crc_summary(long(want.size()))
                                      : "nezkontrolovano 0, neprecteno " + std::to_string(lost.size()) + ".\n"),
              std::string::npos)
        << r.out;
  }
  // Without the check: its own line for what could not be read.
  test::RunResult r = join({d1, d1, d2}, "\r\r\r\x1b\x1b", d1, file[file.size() / 2], {{"MELSTOR_CRC", "0"}});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("\nNelze precist 1 clenu.\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::count(r.out, "Kontrola CRC"), 0);
  test::fsck_image(d1);
  test::fsck_image(d2);
}

// The piece's central directory on the unreadable sector: every member is
// found by its local record and joined, with an entry made from its local
// header where the directory's could not be read.
TEST_F(WornDiskette, APieceWithoutItsDirectoryIsWalkedByItsLocalRecords) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  std::vector<test::ZipMember> members = test::members_of_sizes({9000, 11000, 0, 13000, 7000}, "W");
  // The directory in sectors of its own: comments make it long.
  for (test::ZipMember &m : members) m.comment = std::string(300, 'c');
  const std::string p1 = test::build_zip(members);
  const std::string d1 = image("d1.img", "", {{"ABC01.ZIP", p1}});
  const std::vector<long> file = sectors_of(d1, "ABC01.ZIP");
  const size_t cd = test::end_record(p1).cd_offset;
  const long bad = file[(cd + 511) / 512];
  ASSERT_LT(bad, file.back());
  test::RunResult r = join({d1, d1}, "\r\r\x1b\x1b", d1, bad);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("Zalozte disketu PKBACK")),
            std::string(BANNER) + PROMPT + "Soubor: A:\\ABC01.ZIP..nelze precist!\n" + PROMPT +
                "Soubor: A:\\ABC01.ZIP..nelze precist!\nSoubor: A:\\ABC01.ZIP po lokalnich zaznamech..+..OK\n" +
                PROMPT);
  EXPECT_EQ(records_of(get("ABC.ZIP")), records_of(p1));
  EXPECT_NE(r.out.find(crc_summary(5)), std::string::npos) << r.out;
  test::fsck_image(d1);
}

// The stream position of each member's record in a chopped file (its
// segments one after the other) and the record's length, from its
// directory.
struct StreamRecord {
  std::string name;
  size_t from = 0, to = 0;
};
std::vector<StreamRecord> stream_records(const std::vector<std::string> &segments) {
  std::string all;
  std::vector<size_t> base;
  for (const std::string &s : segments) {
    base.push_back(all.size());
    all += s;
  }
  const size_t end = all.rfind(std::string("PK\x05\x06", 4));
  size_t at = base[test::le16(all, end + 6)] + test::le32(all, end + 16);
  std::vector<StreamRecord> out;
  while (at < end) {
    if (all[at] == 0) {  // zeros in front of an entry at a segment end
      ++at;
      continue;
    }
    const size_t n = test::le16(all, at + 28), m = test::le16(all, at + 30), k = test::le16(all, at + 32);
    StreamRecord r;
    r.name = all.substr(at + 46, n);
    r.from = base[test::le16(all, at + 34)] + test::le32(all, at + 42);
    r.to = r.from + 30 + test::le16(all, r.from + 26) + test::le16(all, r.from + 28) + test::le32(all, at + 20);
    out.push_back(r);
    at += 46 + n + m + k;
  }
  return out;
}

// The chopped file's diskettes, a sector of each in turn unreadable (its
// first, every 97th, its last; the directory and the end record on the
// last): only the members whose records lie on that sector are lost.
TEST_F(WornDiskette, EachSectorOfAChoppedFilesDiskettesLosesOnlyTheMembersOnIt) {
  SKIP_WITHOUT_TEST_HOOKS("DOS_TEST_BAD_SECTORS");
  const std::vector<test::ZipMember> members =
      test::members_of_sizes({250000, 20000, 45000, 300000, 9000, 0, 30000, 100000}, "C");
  const std::vector<std::string> segs = test::build_chopped(members, {300000, 300000}, "chop");
  ASSERT_EQ(segs.size(), 3u);
  std::vector<std::string> disks;
  for (size_t i = 0; i < segs.size(); ++i)
    disks.push_back(image("c" + std::to_string(i + 1) + ".img", "PKBACK# 00" + std::to_string(i + 1),
                          {{"ABC00.ZIP", segs[i]}}));
  const std::vector<StreamRecord> records = stream_records(segs);
  ASSERT_EQ(records.size(), members.size());
  size_t total = 0;
  for (const std::string &seg : segs) total += seg.size();
  const size_t end_from = total - 22 - 4;   // the end record and its comment "chop"
  size_t base = 0;
  for (size_t k = 0; k < disks.size(); ++k) {
    const std::vector<long> file = sectors_of(disks[k], "ABC00.ZIP");
    std::vector<size_t> sample = {0, 1, file.size() - 1};
    for (size_t i = 97; i < file.size(); i += 97) sample.push_back(i);
    if (k + 1 == disks.size())
      for (size_t i = file.size() - 4; i < file.size(); ++i) sample.push_back(i);
    for (size_t i : sample) {
      SCOPED_TRACE("segment " + std::to_string(k + 1) + ", its sector " + std::to_string(i));
      const size_t from = base + i * 512, to = from + 512;
      std::set<std::string> lost;
      for (const StreamRecord &r : records)
        if (r.from < to && from < r.to) lost.insert(r.name);
      // The worn diskette twice; an Esc after the last (its end record may
      // be lost, and a further segment asked for).
      std::vector<std::string> changer;
      for (size_t j = 0; j < disks.size(); ++j) {
        changer.push_back(disks[j]);
        if (j == k) changer.push_back(disks[j]);
      }
      test::RunResult r = join(changer, std::string(disks.size() + 2, '\r') + "\x1b\x1b", disks[k], file[i]);
      // Without its end record the chopped file is incomplete: what reads
      // of it is taken, with exit bit 1.
      const bool end_lost = end_from < to && from < total;
      EXPECT_EQ(r.exit_code & 1, lost.empty() && !end_lost ? 0 : 1) << r.out << r.err;
      EXPECT_EQ(r.exit_code & ~1, 0) << r.out;
      const std::string listed = test::python_zip_list(dir_ / "ABC.ZIP");
      for (const test::ZipMember &m : members) {
        SCOPED_TRACE(m.name);
        EXPECT_EQ(test::count(r.out, lost_line(m.name)), lost.count(m.name) ? 1 : 0) << r.out;
        char line[64];
        std::snprintf(line, sizeof line, " %08x %zu\n", test::crc32(m.data), m.data.size());
        EXPECT_EQ(test::count(listed, m.name + line), lost.count(m.name) ? 0 : 1) << listed;
      }
    }
    base += segs[k].size();
  }
  for (const std::string &img : disks) test::fsck_image(img);
}

// Whether strace can trace here (installed, and ptrace allowed).
bool can_strace() {
  return test::have_program("strace") && test::shell("strace -qq -o /dev/null true 2>/dev/null") == 0;
}

// A piece on the hard disk whose reads fail (strace injects EIO into the
// reads of that file): the first failure makes the joiner read it member
// by member; a read that fails then too loses the member it reads, and only
// that one.
TEST_F(WornDiskette, AHardDiskPieceWithAReadErrorIsTakenMemberByMember) {
  if (!can_strace()) GTEST_SKIP() << "strace is not installed or cannot trace here";
  const std::vector<test::ZipMember> members = test::members_of_sizes({20000, 30000, 25000, 15000}, "H");
  const std::string p1 = test::build_zip(members, {"", "disk"});
  put("ABC01.ZIP", p1);
  const std::vector<Entry> in_piece = entries(p1);
  std::string strace;
  test::shell("command -v strace", &strace);
  strace.erase(strace.find_last_not_of('\n') + 1);
  // `when` of the injection; the reads of the piece logged into `log`.
  auto traced = [&](const std::string &when, const std::string &log) {
    std::remove((dir_ / "ABC.ZIP").c_str());
    return run_on_c(strace.c_str(),
                    {"-qq", "-o", log, "-P", dir_ / "ABC01.ZIP", "-e", "trace=pread64", "-e",
                     "inject=pread64:error=EIO:when=" + when, test::melstor_bin(), "ABC"},
                    "", {{"ASAN_OPTIONS", "detect_leaks=0"}, {"MELSTOR_THREADS", "1"}});
  };
  // The calls of a join without a failure: the last one at offset 0
  // begins the copy of the member area.
  auto calls = [&](const std::string &log) {
    std::vector<std::pair<long, bool>> out;   // offset, failed
    const std::string text = test::read_file(log);
    for (size_t at = 0; (at = text.find("pread64(", at)) != std::string::npos; ++at) {
      const std::string line = text.substr(at, text.find('\n', at) - at);
      const size_t close = line.rfind(") = ");
      const size_t comma = line.rfind(", ", close);
      out.push_back({std::atol(line.c_str() + comma + 2), line.find("INJECTED") != std::string::npos});
    }
    return out;
  };
  test::RunResult r = traced("9999", dir_ / "clean.log");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::pair<long, bool>> clean = calls(dir_ / "clean.log");
  int members_read = 0;
  for (size_t i = 0; i < clean.size(); ++i)
    if (clean[i].first == 0) members_read = int(i) + 1;
  ASSERT_GT(members_read, 0);
  // That read failed: the piece is read again member by member, and
  // nothing is lost.
  r = traced(std::to_string(members_read), dir_ / "first.log");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Soubor: C:\\ABC01.ZIP..+..nelze precist!\nSoubor: C:\\ABC01.ZIP po clenech..+..OK\n"),
            std::string::npos)
      << r.out;
  expect_valid("ABC.ZIP");
  EXPECT_EQ(records_of(get("ABC.ZIP")), records_of(p1));
  // The read of that pass which takes the third member, failed as well.
  const std::vector<std::pair<long, bool>> first = calls(dir_ / "first.log");
  ASSERT_TRUE(first[size_t(members_read - 1)].second);
  int third = 0;
  for (size_t i = size_t(members_read); i < first.size() && !third; ++i)
    if (first[i].first == long(in_piece[2].offset)) third = int(i) + 1;
  ASSERT_GT(third, 0) << test::read_file(dir_ / "first.log");
  r = traced(std::to_string(members_read) + ".." + std::to_string(third) + "+" + std::to_string(third - members_read),
             dir_ / "second.log");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("po clenech..+..OK\n" + lost_line("H0002.DAT")), std::string::npos) << r.out;
  expect_valid("ABC.ZIP");
  std::map<std::string, std::string> want = records_of(p1);
  want.erase("H0002.DAT");
  EXPECT_EQ(records_of(get("ABC.ZIP")), want);
  EXPECT_EQ(get("ABC01.ZIP"), p1);
}

}  // namespace
}  // namespace joiner_test
