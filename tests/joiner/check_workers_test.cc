// The member check on worker threads: for pieces whose directory points at
// members in every way a damaged piece can, the counts and the failed
// members' names, in their order, are those of the check made on the main
// thread while the data goes by.
#include "joiner/check_workers.h"

#include <cstring>
#include <memory>

#include "joiner/joiner.h"
#include "tests/joiner/routines_support.h"

namespace joiner_test {
namespace {

// The directory entry `index` of `zip`: the place of its header.
size_t central_at(const std::string &zip, size_t index) {
  size_t at = end_record(zip).cd_offset;
  for (size_t i = 0; i < index; ++i) at += 46 + le16(zip, at + 28) + le16(zip, at + 30) + le16(zip, at + 32);
  return at;
}

struct Outcome {
  joiner::Taken taken;
  long checked, failed, not_checked;
  std::string printed;   // the piece's line and the failed members
  std::string members;   // the members work file
};

TEST_F(JoinerRoutines, WorkersJudgeEveryMemberAsTheMainThreadDoes) {
  // The last member makes the area large enough to be copied in the
  // kernel: then the workers check it.
  std::vector<test::ZipMember> members =
      test::members_of_sizes({3000, 70000, 500, 1200000, 40, 9000, 300000, 8500000});
  // Bytes that are no deflate stream, with the method that says they are.
  members[5].method = 8;
  const std::string clean = test::build_zip(members);
  struct Case {
    const char *what;
    void (*damage)(std::string &zip);
    long failed;
  } cases[] = {
      {"clean", [](std::string &) {}, 1},
      {"bytes flipped in three members", [](std::string &z) {
         for (size_t i : {1u, 3u, 6u}) z[le32(z, central_at(z, i) + 42) + 30 + 20 + 100] ^= 1;
       }, 4},
      {"two entries on one local record", [](std::string &z) {
         set32(z, central_at(z, 2) + 42, le32(z, central_at(z, 1) + 42));
       }, 2},
      {"an entry inside another's data", [](std::string &z) {
         set32(z, central_at(z, 4) + 42, le32(z, central_at(z, 3) + 42) + 5000);
       }, 2},
      {"an entry between records", [](std::string &z) {
         set32(z, central_at(z, 2) + 42, le32(z, central_at(z, 2) + 42) + 3);
       }, 2},
      {"an entry whose data runs past the directory", [](std::string &z) {
         set32(z, central_at(z, 4) + 20, 0x7fff0000);
       }, 4},
      {"an entry behind the member area", [](std::string &z) {
         set32(z, central_at(z, 0) + 42, end_record(z).cd_offset + 10);
       }, 2},
      {"the first entry's record cut by the directory", [](std::string &z) {
         set32(z, central_at(z, 6) + 42, end_record(z).cd_offset - 10);
       }, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string zip = clean;
    c.damage(zip);
    put("P01.ZIP", zip);
    Outcome outcome[2];
    for (int threads : {1, 4}) {
      joiner::RunState run;
      run.checker.set_threads(threads);
      auto arc = with_work_files(run);
      ASSERT_NE(arc, nullptr);
      Outcome &o = outcome[threads == 1 ? 0 : 1];
      o.printed = printed([&] { o.taken = joiner::take_piece(run, *arc, "C:\\P01.ZIP"); });
      const joiner::CheckTally &t = run.checker.tally;
      o.checked = t.checked, o.failed = t.failed, o.not_checked = t.not_checked;
      EXPECT_EQ(run.checker.has_workers(), threads > 1);
      joiner::close_work_files(*arc);
      o.members = get("CLE");
    }
    EXPECT_EQ(outcome[0].taken, joiner::Taken::joined);
    EXPECT_EQ(outcome[0].checked, 8);
    EXPECT_EQ(outcome[0].failed, c.failed);
    EXPECT_EQ(test::count(outcome[0].printed, " je poskozen (nesouhlasi CRC)!\n"), int(c.failed)) << outcome[0].printed;
    EXPECT_EQ(outcome[1].taken, outcome[0].taken);
    EXPECT_EQ(outcome[1].checked, outcome[0].checked);
    EXPECT_EQ(outcome[1].failed, outcome[0].failed);
    EXPECT_EQ(outcome[1].not_checked, outcome[0].not_checked);
    EXPECT_EQ(outcome[1].printed, outcome[0].printed);
    EXPECT_EQ(outcome[1].members, outcome[0].members);
    EXPECT_EQ(outcome[0].members, zip.substr(0, end_record(zip).cd_offset));
  }
}

}  // namespace
}  // namespace joiner_test
