// The checker of joined members: digests of stored and deflated data fed in
// pieces, and a mark that lets data after it be fed again.
#include "joiner/member_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "tests/support/zip_builder.h"

namespace {

constexpr unsigned STORED = 0, DEFLATED = 8;

// Raw deflate of `data`, as a ZIP member holds it.
std::string deflated(const std::string &data) {
  z_stream z = z_stream();
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

uint32_t crc_of(const std::string &data) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
}

// Text that deflate shrinks to about half, so that inflating it takes many
// calls.
std::string text(uint32_t size) {
  std::string data = test::pseudo_random(size, 5);
  for (char &c : data) c = char('a' + (unsigned char)c % 16);
  return data;
}

void feed(joiner::MemberChecker &c, joiner::Digest &d, const std::string &bytes, size_t from, size_t to) {
  c.feed(d, reinterpret_cast<const unsigned char *>(bytes.data()) + from, to - from);
}

TEST(MemberChecker, DigestsOfDataFedInPieces) {
  const std::string data = text(700000);
  struct Case {
    const char *what;
    unsigned method, flags;
    std::string bytes;
    joiner::Verdict verdict;
  } cases[] = {
      {"stored", STORED, 0, data, joiner::Verdict::good},
      {"deflated", DEFLATED, 0, deflated(data), joiner::Verdict::good},
      {"deflated, cut short", DEFLATED, 0, deflated(data).substr(0, 1000), joiner::Verdict::failed},
      {"no deflate stream", DEFLATED, 0, std::string(5000, '\xff'), joiner::Verdict::failed},
      {"encrypted", STORED, zip::FLAG_ENCRYPTED, data, joiner::Verdict::not_checked},
      {"bzip2", 12, 0, data, joiner::Verdict::not_checked},
  };
  joiner::MemberChecker checker;   // one checker for all, as in a run
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    joiner::Digest d;
    checker.begin(d, c.method, c.flags);
    for (size_t at = 0; at < c.bytes.size(); at += 65536)
      feed(checker, d, c.bytes, at, std::min(c.bytes.size(), at + 65536));
    checker.end(d);
    EXPECT_EQ(checker.judge(d, crc_of(data), uint32_t(data.size()), c.what), c.verdict);
  }
  EXPECT_EQ(checker.tally.checked, 4);
  EXPECT_EQ(checker.tally.failed, 2);
  EXPECT_EQ(checker.tally.not_checked, 2);
  EXPECT_EQ(checker.tally.pending, std::vector<std::string>({"deflated, cut short", "no deflate stream"}));
}

// A mark in the middle of a member: what was fed after it, and what was
// counted, is taken back, and the member goes on from the mark.
TEST(MemberChecker, RollBackToAMarkInTheMiddleOfAMember) {
  const std::string data = text(500000);
  for (unsigned method : {STORED, DEFLATED}) {
    SCOPED_TRACE(method);
    const std::string bytes = method == DEFLATED ? deflated(data) : data;
    const size_t half = bytes.size() / 2;
    joiner::MemberChecker checker;
    joiner::Digest d;
    checker.begin(d, method, 0);
    feed(checker, d, bytes, 0, half);
    const joiner::Digest digest_at_mark = d;
    const joiner::CheckMark mark = checker.mark();
    // Fed on past the mark, partly, then a failure counted.
    feed(checker, d, bytes, half, half + (bytes.size() - half) / 2);
    joiner::Digest other;
    checker.judge(other, 1, 1, "other");
    checker.roll_back(mark);
    d = digest_at_mark;
    EXPECT_EQ(checker.tally.checked, 0);
    EXPECT_TRUE(checker.tally.pending.empty());
    feed(checker, d, bytes, half, bytes.size());
    checker.end(d);
    EXPECT_EQ(checker.judge(d, crc_of(data), uint32_t(data.size()), "member"), joiner::Verdict::good);
  }
}

}  // namespace
