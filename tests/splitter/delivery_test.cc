// The services of the checked delivery: the names the pieces get, and the
// refusal of a name that would replace the source archive.
#include <gtest/gtest.h>

#include "tests/splitter/engine_support.h"

namespace engine_test {
namespace {

class EngineDelivery : public EngineTest {};

TEST_F(EngineDelivery, PieceNameThatWouldReplaceTheSourceIsRefused) {
  struct Case {
    const char *base;
    bool named;
    const char *out;
  } cases[] = {
      {"ARCHIV01", false, "Konflikt jmena ARCHIV01.ZIP puvodniho a dilciho ZIP-souboru !\n"},
      {"ARCHIV", true, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.base);
    use_zip(test::build_zip(test::members_of_sizes({10})), c.base);
    run_.name_clash_watch = 1;
    SplitJob job(settings_, run_, disk_);
    testing::internal::CaptureStdout();
    EXPECT_EQ(name_piece(job, 1), c.named);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    if (c.named) {
      EXPECT_STREQ(job.dest_name, "ARCHIV01.ZIP");
    }
    EXPECT_EQ(test::read_file(host(std::string(c.base) + ".ZIP")), source_);
  }
}

}  // namespace
}  // namespace engine_test
