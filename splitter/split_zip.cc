// The split engine's driver: its stages in order, the long-member file after
// the pieces, the final message, and the end of the work lists.
#include "splitter/split_zip.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "splitter/assign.h"
#include "splitter/chop.h"
#include "splitter/engine.h"
#include "splitter/pieces.h"
#include "splitter/scan.h"

void report_io_error(const char *name, bool reading, int error) {
  std::printf("Soubor %s nelze %s: %s!\n", name, reading ? "precist" : "zapsat", std::strerror(error));
}

void report_work_file_error(const char *name, bool reading, int error) {
  const std::string full = dos::full_path(name);
  report_io_error(full.empty() ? name : full.c_str(), reading, error);
}

bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

namespace {

EngineResult split_stages(SplitJob &job) {
  EngineResult result = scan_members(job);
  if (result != ENGINE_DONE) return result;
  result = assign_disks(job);
  if (result != ENGINE_DONE) return result;
  if (job.whole_archive) return deliver_whole(job);
  result = deliver_pieces(job);
  if (result != ENGINE_DONE) return result;
  // A piece that failed ends the delivery: no long-member file, no
  // further diskette.
  if (job.long_total > 0 && !job.failed) result = deliver_long_file(job);
  job.close_files();
  // The temporary piece is ours alone: never leave it behind.
  dos::remove(job.run.piece_temp_path);
  if (result != ENGINE_DONE) return result;
  if (job.settings.keep_work_list) job.lists.keep();
  if (job.failed) {
    if (!job.failure_told) std::printf("\nNedostatek mista na disku/diskete !\n");
    return ENGINE_REPORTED;
  }
  std::printf("ZIP-soubor %s zpracovan.\n", job.run.zip_base);
  return ENGINE_DONE;
}

}  // namespace

EngineResult split_zip(Settings &settings, RunValues &run, TargetDisk &disk) {
  SplitJob job(settings, run, disk);
  if (!job.lists.name()) return ENGINE_FILE_ERROR;
  EngineResult result = split_stages(job);
  // This archive's long-member file ended on the diskette in the drive.
  if (result == ENGINE_DONE && !job.whole_archive && job.long_total > 0) disk.mark_labelled();
  // Whatever way the stages ended, the archive is closed and no work file
  // stays behind unasked.
  job.close_files();
  job.lists.finish(run.zip_base);
  return result;
}
