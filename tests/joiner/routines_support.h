// Shared set-up of the tests that call the joiner's routines in their own
// process: the scratch directory as C: (C:\ current), a subdirectory of it as
// D: (D:\D1 current), and what a routine prints to the console.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dos/host.h"
#include "joiner/joiner.h"
#include "tests/joiner/joiner_support.h"

namespace joiner_test {

class JoinerRoutines : public JoinerTest {
 protected:
  void SetUp() override {
    test::shell("mkdir -p '" + dir_.path() + "/d/D1'");
    setenv("DOS_DRIVE_C", dir_.path().c_str(), 1);
    setenv("DOS_DRIVE_D", (dir_ / "d").c_str(), 1);
    setenv("DOS_CWD", "C:\\", 1);
    setenv("DOS_CWD_D", "\\D1", 1);
    dos::host::reset();
  }
  void TearDown() override {
    for (const char *v : {"DOS_DRIVE_A", "DOS_DRIVE_C", "DOS_DRIVE_D", "DOS_CWD", "DOS_CWD_D"}) unsetenv(v);
    dos::host::reset();
  }
  // A fresh archive with its work files C:\ADR and C:\CLE made, its
  // members checked by `run`'s checker; nullptr when the files cannot be
  // made (the test has failed then).
  std::unique_ptr<joiner::ArchiveState> with_work_files(joiner::RunState &run) {
    std::strcpy(run.directory_name, "C:\\ADR");
    std::strcpy(run.members_name, "C:\\CLE");
    auto arc = std::make_unique<joiner::ArchiveState>();
    arc->checker = &run.checker;
    if (joiner::create_work_files(run, *arc) == joiner::GO_ON) return arc;
    ADD_FAILURE() << "the work files cannot be made";
    return nullptr;
  }
  template <typename F>
  std::string printed(F &&f) {
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
};

}  // namespace joiner_test
