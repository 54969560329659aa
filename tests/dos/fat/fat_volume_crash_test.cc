// The order of the FAT code's writes, as a kill or a lost write leaves it:
// each operation runs on a device that records its writes, then every
// prefix of them is laid over the image the operation started from. Each
// such image passes fsck.fat -n or shows lost clusters alone, every file
// the operation does not touch reads back whole through mtools, and the
// files it works on hold one of the contents they may have at that point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "dos/fat/fat_volume.h"
#include "dos/fat/sector_device.h"
#include "tests/dos/fat/fat_support.h"

using namespace fattest;

namespace {

struct Write {
  long first;
  std::string bytes;
};

// An image in memory whose writes are kept in order.
class RecordingDevice : public dos::fat::SectorDevice {
 public:
  RecordingDevice(std::string image, std::vector<Write> &log) : data_(std::move(image)), log_(log) {}
  int read(long first, int count, void *buf) override {
    if (!in_range(first, count)) return -1;
    std::memcpy(buf, data_.data() + first * 512, size_t(count) * 512);
    return 0;
  }
  int write(long first, int count, const void *buf) override {
    if (!in_range(first, count)) return -1;
    log_.push_back({first, std::string(static_cast<const char *>(buf), size_t(count) * 512)});
    std::memcpy(data_.data() + first * 512, buf, size_t(count) * 512);
    return 0;
  }
  long sector_count() const override { return long(data_.size() / 512); }
  int sync() override { return 0; }

 private:
  bool in_range(long first, int count) const {
    if (first >= 0 && count >= 0 && first + count <= sector_count()) return true;
    errno = EIO;
    return false;
  }
  std::string data_;
  std::vector<Write> &log_;
};

const std::string NONE = "<none>";  // the file is not there
// What fsck.fat -n says of a file whose chain is longer than its size.
const char *const CHAIN_OUTRUNS_SIZE =
    R"(/.*|File size is \d+ bytes, cluster chain length is > \d+ bytes\.|Truncating file to \d+ bytes\.)";

std::string new_data() { return pattern_data(90000, 9); }

// The files of an image, by upper-case path ("SUB/F00.BIN"), as mtools reads
// them.
std::map<std::string, std::string> files_on(const std::string &image, const std::string &scratch) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  mtools("mcopy -s -n -i " + q(image) + " '::*' " + q(scratch + "/"));
  for (const fs::directory_entry &f : fs::recursive_directory_iterator(scratch)) {
    if (!f.is_regular_file()) continue;
    std::string name = fs::relative(f.path(), scratch).string();
    std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    files[name] = test::read_file(f.path().string());
  }
  return files;
}

// What fsck.fat -n says beyond its banner, its summary and lost clusters;
// `clean` when it found nothing at all.
std::vector<std::string> fsck_findings(const std::string &image, bool *clean) {
  std::string out;
  const int status = test::shell("fsck.fat -n " + q(image) + " 2>&1", &out);
  EXPECT_TRUE(status == 0 || status == 1) << "fsck.fat -n " << image << ": " << status << "\n" << out;
  *clean = status == 0;
  static const std::regex noise(
      R"(^(fsck\.fat .*|Leaving filesystem unchanged\.|.*: \d+ files, \d+/\d+ clusters|)$)");
  static const std::regex lost(R"(^Reclaimed \d+ unused clusters? \(\d+ bytes\)( in \d+ chains?)?\.$)");
  std::vector<std::string> rest;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    line.erase(0, line.find_first_not_of(' '));
    if (!std::regex_match(line, noise) && !std::regex_match(line, lost)) rest.push_back(line);
  }
  return rest;
}

struct Case {
  using Contents = std::map<std::string, std::vector<std::string>>;
  Case(const char *what, std::function<int(dos::Drive &)> op, Contents may_hold = {}, std::string moved = "",
       bool moved_stays = true, std::string tolerated = "")
      : what(what), op(std::move(op)), may_hold(std::move(may_hold)), moved(std::move(moved)),
        moved_stays(moved_stays), tolerated(std::move(tolerated)) {}
  const char *what;
  std::function<int(dos::Drive &)> op;
  // The files the operation works on and the contents each may have.
  Contents may_hold;
  // A file moved: its content is found once, or (false) at most once.
  std::string moved;
  bool moved_stays;
  // Findings of fsck.fat that the case allows besides lost clusters.
  std::string tolerated;
};

class FatWriteOrder : public ::testing::Test {
 protected:
  // A 360 KB image holding files in the root (one with a long name), a
  // subdirectory whose first cluster is full, one with a file, an empty one.
  static void SetUpTestSuite() {
    if (!test::have_program("mkfs.fat") || !test::have_program("mcopy")) return;  // SetUp skips
    base_dir_ = new test::TempDir;
    const std::string image = *base_dir_ / "base.img", host = *base_dir_ / "h.bin";
    test::make_blank_image(image, 360);
    auto put = [&](const std::string &dos, const std::string &data) {
      test::write_file(host, data);
      ASSERT_TRUE(mtools_write(image, host, dos)) << dos;
    };
    put("ROOTA.BIN", pattern_data(40000, 1));
    put("ROOTB.BIN", pattern_data(70000, 2));
    put("Long name.txt", pattern_data(5000, 3));
    for (const char *d : {"SUB", "DIR2", "EMPTY"}) ASSERT_EQ(mtools("mmd -i " + q(image) + " ::" + d), 0);
    // The dot entries and 30 files fill SUB's first 1024-byte cluster.
    for (int i = 0; i < 30; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "SUB/F%02d.BIN", i);
      put(name, pattern_data(700 + size_t(i), 10 + unsigned(i)));
    }
    put("DIR2/D.BIN", pattern_data(3000, 5));
    base_ = new std::string(test::read_file(image));
    ASSERT_TRUE(image_clean(image));
  }
  void SetUp() override {
    for (const char *tool : {"fsck.fat", "mkfs.fat", "mcopy"})
      if (!test::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  static void TearDownTestSuite() {
    delete base_;
    delete base_dir_;
  }

  // Runs `c` over the base image, then checks every prefix of its writes.
  void check(const Case &c) {
    SCOPED_TRACE(c.what);
    std::vector<Write> log;
    {
      std::shared_ptr<dos::Drive> drive =
          dos::fat::make_fat_volume(std::make_unique<RecordingDevice>(*base_, log));
      ASSERT_EQ(c.op(*drive), 0) << std::strerror(errno);
      drive->sync();
    }
    ASSERT_FALSE(log.empty());
    const std::string image = dir_ / "p.img";
    const std::map<std::string, std::string> before = files_on(*base_dir_ / "base.img", dir_ / "x");
    std::string bytes = *base_;
    for (size_t k = 0; k <= log.size(); ++k) {
      SCOPED_TRACE("after " + std::to_string(k) + " of " + std::to_string(log.size()) + " writes");
      if (k > 0) bytes.replace(size_t(log[k - 1].first) * 512, log[k - 1].bytes.size(), log[k - 1].bytes);
      test::write_file(image, bytes);
      bool clean = false;
      std::vector<std::string> findings = fsck_findings(image, &clean);
      if (!c.tolerated.empty()) {
        const std::regex tolerated(c.tolerated);
        findings.erase(std::remove_if(findings.begin(), findings.end(),
                                      [&](const std::string &f) { return std::regex_match(f, tolerated); }),
                       findings.end());
      }
      EXPECT_TRUE(findings.empty()) << ::testing::PrintToString(findings);
      if (k == log.size()) {
        EXPECT_TRUE(clean) << "the whole operation leaves lost clusters";
      }
      std::map<std::string, std::string> now = files_on(image, dir_ / "x");
      for (const auto &[path, data] : before) {
        if (c.may_hold.count(path)) continue;
        EXPECT_TRUE(now.count(path) && now.at(path) == data) << path << " damaged";
      }
      for (const auto &[path, contents] : c.may_hold) {
        const std::string have = now.count(path) ? now.at(path) : NONE;
        EXPECT_NE(std::find(contents.begin(), contents.end(), have), contents.end())
            << path << " holds " << (have == NONE ? have : std::to_string(have.size()) + " bytes");
      }
      for (const auto &[path, data] : now) {
        EXPECT_TRUE(before.count(path) || c.may_hold.count(path)) << path << " appeared";
      }
      if (!c.moved.empty()) {
        long copies = std::count_if(now.begin(), now.end(), [&](const auto &f) { return f.second == c.moved; });
        EXPECT_EQ(copies > 1 || (c.moved_stays && copies == 0), false) << "moved file found " << copies << " times";
      }
    }
  }

  static test::TempDir *base_dir_;
  static std::string *base_;
  test::TempDir dir_;
};

test::TempDir *FatWriteOrder::base_dir_ = nullptr;
std::string *FatWriteOrder::base_ = nullptr;

// Writes `data` in 30000-byte pwrites, flushed after each when `flushes`.
int write_in_runs(dos::Drive &d, const std::string &path, const std::string &data, bool flushes) {
  auto f = d.open(path, dos::OpenMode::CreateTruncate);
  if (!f) return -1;
  for (long at = 0; at < long(data.size()); at += 30000) {
    long n = std::min<long>(30000, long(data.size()) - at);
    if (f->pwrite(data.data() + at, n, at) != n) return -1;
    if (flushes && f->flush() != 0) return -1;
  }
  return f->close();
}

TEST_F(FatWriteOrder, FilesWritten) {
  const std::string data = new_data(), old = pattern_data(70000, 2), f29 = pattern_data(729, 39);
  const std::vector<std::string> runs = {NONE, "", data.substr(0, 30000), data.substr(0, 60000), data};
  const Case cases[] = {
      {"a new file in the root",
       [&](dos::Drive &d) { return write_in_runs(d, "\\NEW.BIN", data, false); },
       {{"NEW.BIN", {NONE, "", data}}}},
      {"a new file in a full subdirectory",
       [&](dos::Drive &d) { return write_in_runs(d, "\\SUB\\NEW.BIN", data, false); },
       {{"SUB/NEW.BIN", {NONE, "", data}}}},
      {"a file in the root grown over several flushes",
       [&](dos::Drive &d) { return write_in_runs(d, "\\NEW.BIN", data, true); }, {{"NEW.BIN", runs}}},
      // Outside the root directory the FAT goes out before the entry that
      // takes the new size: between them fsck.fat finds the chain longer
      // than the size and cuts it back.
      {"a file in a subdirectory grown over several flushes",
       [&](dos::Drive &d) { return write_in_runs(d, "\\SUB\\NEW.BIN", data, true); }, {{"SUB/NEW.BIN", runs}},
       "", true, CHAIN_OUTRUNS_SIZE},
      {"an existing file written over",
       [&](dos::Drive &d) { return write_in_runs(d, "\\ROOTB.BIN", data, false); },
       {{"ROOTB.BIN", {old, "", data}}}},
      {"an existing file cut short",
       [&](dos::Drive &d) {
         auto f = d.open("\\ROOTB.BIN", dos::OpenMode::ReadWrite);
         return f && f->truncate(10000) == 0 ? f->close() : -1;
       },
       {{"ROOTB.BIN", {old, old.substr(0, 10000)}}}},
      {"a file in a subdirectory cut short",
       [&](dos::Drive &d) {
         auto f = d.open("\\SUB\\F29.BIN", dos::OpenMode::ReadWrite);
         return f && f->truncate(1) == 0 ? f->close() : -1;
       },
       {{"SUB/F29.BIN", {f29, f29.substr(0, 1)}}}, "", true, CHAIN_OUTRUNS_SIZE},
  };
  for (const Case &c : cases) check(c);
}

TEST_F(FatWriteOrder, FilesRemovedAndRenamed) {
  const std::string a = pattern_data(40000, 1), lfn = pattern_data(5000, 3), d2 = pattern_data(3000, 5);
  const Case cases[] = {
      {"a file removed", [](dos::Drive &d) { return d.remove("\\ROOTA.BIN"); }, {{"ROOTA.BIN", {a, NONE}}}},
      {"a file with a long name removed", [](dos::Drive &d) { return d.remove("\\LONGNA~1.TXT"); },
       {{"LONG NAME.TXT", {lfn, NONE}}, {"LONGNA~1.TXT", {lfn, NONE}}}},
      {"a file with a long name renamed", [](dos::Drive &d) { return d.rename("\\LONGNA~1.TXT", "\\SHORT.TXT"); },
       {{"LONG NAME.TXT", {lfn, NONE}}, {"LONGNA~1.TXT", {lfn, NONE}}, {"SHORT.TXT", {lfn, NONE}}},
       lfn},
      // Between leaving the root and arriving in SUB the file is lost
      // clusters; it is never in both.
      {"a file moved into a full subdirectory", [](dos::Drive &d) { return d.rename("\\ROOTA.BIN", "\\SUB\\ROOTA.BIN"); },
       {{"ROOTA.BIN", {a, NONE}}, {"SUB/ROOTA.BIN", {a, NONE}}}, a, false},
      {"a directory moved", [](dos::Drive &d) { return d.rename("\\DIR2", "\\SUB\\DIR2"); },
       {{"DIR2/D.BIN", {d2, NONE}}, {"SUB/DIR2/D.BIN", {d2, NONE}}}, d2, false},
  };
  for (const Case &c : cases) check(c);
}

TEST_F(FatWriteOrder, DirectoriesMadeAndRemoved) {
  const Case cases[] = {
      {"a directory made in the root", [](dos::Drive &d) { return d.mkdir("\\NEWDIR"); }, {}},
      {"a directory made in a full subdirectory", [](dos::Drive &d) { return d.mkdir("\\SUB\\NEWDIR"); }, {}},
      {"an empty directory removed", [](dos::Drive &d) { return d.rmdir("\\EMPTY"); }, {}},
  };
  for (const Case &c : cases) check(c);
}

}  // namespace
