// Shared set-up of the host-layer tests: a scratch host directory, a clean
// DOS environment, and the host layer made to read it again.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"

extern char **environ;

// A template for mkdtemp or mkstemp under $TMPDIR (/tmp when unset).
inline std::vector<char> temp_template(const char *stem) {
  const char *base = std::getenv("TMPDIR");
  const std::string path = std::string(base && *base ? base : "/tmp") + "/" + stem + "XXXXXX";
  std::vector<char> out(path.begin(), path.end());
  out.push_back('\0');
  return out;
}

class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<char> tmpl = temp_template("dostest");
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    char real[4096];
    ASSERT_NE(realpath(tmpl.data(), real), nullptr);
    root_ = real;
    ASSERT_NE(getcwd(real, sizeof real), nullptr);
    saved_cwd_ = real;
    if (const char *p = std::getenv("PATH")) saved_path_ = p;
    clear_dos_env();
    dos::host::reset();
  }
  void TearDown() override {
    dos::host::reset();
    clear_dos_env();
    setenv("PATH", saved_path_.c_str(), 1);
    if (::chdir(saved_cwd_.c_str()) != 0) ADD_FAILURE() << "chdir back";
    std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
  }
  static void clear_dos_env() {
    for (char c = 'A'; c <= 'Z'; ++c) {
      unsetenv((std::string("DOS_DRIVE_") + c).c_str());
      unsetenv((std::string("DOS_CWD_") + c).c_str());
    }
    for (const char *n : {"DOS_CWD", "DOS_VERSION", "DOS_NDOS", "DOS_CODEPAGE"}) unsetenv(n);
    // The test hooks too, whatever the shell that started the tests set.
    std::vector<std::string> hooks;
    for (char **e = environ; *e; ++e)
      if (std::strncmp(*e, "DOS_TEST_", 9) == 0) hooks.emplace_back(*e, std::strcspn(*e, "="));
    for (const std::string &n : hooks) unsetenv(n.c_str());
  }
  // Sets environment variables and lets the host layer read them again.
  void env(const std::string &name, const std::string &value) {
    setenv(name.c_str(), value.c_str(), 1);
    dos::host::reset();
  }
  std::string host(const std::string &rel) const { return root_ + "/" + rel; }
  void make_dir(const std::string &rel) const { ASSERT_EQ(::mkdir(host(rel).c_str(), 0777), 0) << rel; }
  void make_file(const std::string &rel, const std::string &data = "x") const {
    FILE *f = std::fopen(host(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << rel;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  // Every name a search finds, in the order delivered, joined by `sep`.
  static std::string found_names(const char *pattern, int attrib, const char *sep) {
    dos::ffblk blk;
    std::string out;
    for (int rc = dos::findfirst(pattern, &blk, attrib); rc == 0; rc = dos::findnext(&blk))
      out += (out.empty() ? "" : sep) + blk.ff_name;
    return out;
  }
  // Writes `c` until fputc fails or `limit` bytes went in; the bytes that
  // went in, the last result in `rc`.
  static long fputc_until_eof(dos::Stream *s, int c, long limit, int &rc) {
    long written = 0;
    rc = 0;
    while (written < limit && (rc = dos::fputc(c, s)) != dos::DOS_EOF) ++written;
    return written;
  }
  std::string slurp(const std::string &rel) const {
    std::string out;
    if (FILE *f = std::fopen(host(rel).c_str(), "rb")) {
      int c;
      while ((c = std::fgetc(f)) != EOF) out += char(c);
      std::fclose(f);
    }
    return out;
  }

  std::string root_, saved_cwd_, saved_path_;
};
