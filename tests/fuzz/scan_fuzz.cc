// libFuzzer target: the input is an archive. locate_zip runs on it, then the
// splitter's member scan writes its work list, with over-long members
// marked without a question. What the scan records of each member lies
// within the file, in the places the records' own lengths allow.
#include <cstring>

#include "common/locate_zip.h"
#include "splitter/scan.h"
#include "tests/fuzz/fuzz_drive.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz::initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::clear_drive();
  fuzz::put_file("F.ZIP", data, size);
  const int64_t length = int64_t(size);

  if (dos::Stream *s = dos::fopen("C:\\F.ZIP", "rb")) {
    LocateResult found = locate_zip(s);
    if (found.status == LocateStatus::found) {
      // The stream stands at the comment, behind the end record.
      if (dos::ftell(s) != found.end_record_pos + zip::END_LEN) std::abort();
      if (found.zip_start < 0 || found.end_record_pos < found.zip_start) std::abort();
      if (found.end_record_pos + int64_t(zip::END_LEN) > length) std::abort();
      if (found.walked_cd_pos > found.end_record_pos) std::abort();
      // The directory ends at a ZIP64 end record or at the end record.
      if (found.cd_end > found.end_record_pos || found.walked_cd_pos > found.cd_end) std::abort();
    }
    dos::fclose(s);
  }

  static Settings settings;
  static RunValues run;
  settings = Settings{};
  run = RunValues{};
  settings.chop_long_auto = 1;
  run.disk_capacity = 2048 + int32_t(size % 4096);
  run.reserve_kind = ReserveKind(size % 4);
  std::strcpy(run.zip_path, "C:\\F.ZIP");
  std::strcpy(run.zip_base, "F");
  run.zip_length = int32_t(size);
  TargetDisk disk;
  SplitJob job(settings, run, disk);
  job.lists.name();
  const EngineResult result = scan_members(job);
  job.lists.finish(run.zip_base);
  // Over-long members are chopped without a question: no q or c answer.
  if (result != ENGINE_DONE && result != ENGINE_BAD_FORMAT && result != ENGINE_FILE_ERROR &&
      result != ENGINE_REPORTED && result != ENGINE_NEEDS_ZIP64)
    std::abort();
  if (result != ENGINE_DONE) return 0;
  if (job.member_count <= 0 || job.member_count > MAX_MEMBERS || job.fitting_count < 0 ||
      job.fitting_count > job.member_count || job.long_total < 0)
    std::abort();
  if (job.places.size() != size_t(job.member_count)) std::abort();
  for (const MemberPlace &p : job.places) {
    if (p.central < job.cd_offset || p.central_length < zip::CENTRAL_LEN ||
        int64_t(p.central) + p.central_length > job.end_record_pos)
      std::abort();
    if (p.local < 0 || int64_t(p.local) + zip::LOCAL_LEN > job.cd_offset) std::abort();
    if (p.local_length < zip::LOCAL_LEN) std::abort();
  }
  return 0;
}
