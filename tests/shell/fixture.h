// Shared set-up of the interpreter tests: two host directories as drives C:
// and D:, a sample archive, and runs of doscmd on them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/support.h"
#include "tests/support/zip_builder.h"

class ShellTest : public ::testing::Test {
 protected:
  // An even number of seconds: DOS times have a two-second step.
  static constexpr time_t SAMPLE_TIME = 981173106;

  void SetUp() override {
    // Larger than the copy buffer, so that copies take several blocks.
    sample_ = test::build_zip(test::members_of_sizes({70000, 3, 130000}));
    put_sample();
  }

  // C:\A.ZIP: the sample archive with a known date and time.
  void put_sample() const {
    put("A.ZIP", sample_);
    struct utimbuf times{SAMPLE_TIME, SAMPLE_TIME};
    ASSERT_EQ(utime((c_ / "A.ZIP").c_str(), &times), 0);
  }

  std::map<std::string, std::string> drives() const {
    return {{"DOS_DRIVE_C", c_.path()}, {"DOS_DRIVE_D", d_.path()}, {"DOS_CWD", "C:\\"}};
  }

  // "doscmd /C line" over drives(), with `more_env` added (e.g. DOS_DRIVE_A).
  test::RunResult doscmd(const std::string &line, const std::string &keys = "",
                         const std::map<std::string, std::string> &more_env = {}) const {
    test::RunOptions o;
    o.args = {"/C", line};
    o.keys = keys;
    o.env = drives();
    for (const auto &[name, value] : more_env) o.env[name] = value;
    return test::run(test::doscmd_bin(), o);
  }

  // A file on C: (host name relative to its root), directories made as needed.
  void put(const std::string &rel, const std::string &data) const {
    std::filesystem::create_directories(std::filesystem::path(c_ / rel).parent_path());
    test::write_file(c_ / rel, data);
  }

  // Every file and directory under a host directory, "SUB/" for directories.
  static std::string tree(const test::TempDir &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir.path())) {
      std::string rel = std::filesystem::relative(e.path(), dir.path()).string();
      names.push_back(e.is_directory() ? rel + "/" : rel);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names) out += n + " ";
    return out;
  }

  // The file at `host` is the sample archive, its date and time kept, and an
  // independent reader accepts it.
  void expect_sample_copy(const std::string &host) const {
    ASSERT_TRUE(test::file_exists(host)) << host;
    EXPECT_EQ(test::read_file(host), sample_);
    EXPECT_NE(test::read_zip(host), "");
    struct stat st{};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, SAMPLE_TIME) << host;
  }

  test::TempDir c_, d_;
  std::string sample_;
};
