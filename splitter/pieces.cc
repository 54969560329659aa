// The pieces, one per diskette: the prompt, PKUNZIP.EXE, the piece written,
// its ZIP2EXE conversion and its checked delivery; or the archive copied
// whole when it needs no dividing.
#include "splitter/pieces.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/interpreter.h"
#include "common/piece_set.h"
#include "common/text.h"
#include "splitter/delivery.h"
#include "splitter/piece_writer.h"

namespace {

// PKUNZIP.EXE for diskette n of the pieces.
void serve_unzip_reserve(SplitJob &job) {
  RunValues &r = job.run;
  if (!r.reserve_every_disk) r.reserve_kind = RESERVE_NONE;
  add_unzip(job.settings, r, job.disk, r.reserve_every_disk ? "kazdou " : "prvni ");
}

// The temporary piece turned into a self-extracting program by ZIP2EXE: the
// program's name goes to `temp` and job.dest_name takes its extension.
// false after "Zavada ZIP2EXE!".
bool convert_by_zip2exe(SplitJob &job, char temp[PATH_FIELD]) {
  const RunValues &r = job.run;
  std::vector<std::string> args;
  if (r.reserve_kind == RESERVE_JUNIOR) args.push_back("-j");
  args.push_back(r.piece_temp_path);
  if (run_program(r.zip2exe_path, args) != 0) {
    std::printf("Zavada ZIP2EXE!\n");
    return false;
  }
  dos::remove(r.piece_temp_path);
  make_self_extracting(job.dest_name);
  // ZIP2EXE names the program after the piece, in the current directory.
  std::snprintf(temp, PATH_FIELD, "%.8s.%s", r.piece_temp_name, SELF_EXTRACTING_EXT);
  return true;
}

// Diskette n: its prompt, PKUNZIP.EXE, the piece written, converted and
// delivered. ENGINE_DONE (job.failed set when the piece could not be made
// or delivered), or the result that ends the stage: ENGINE_GAVE_UP also
// when the user kept an existing file of the piece's name.
EngineResult deliver_piece(SplitJob &job, int32_t n) {
  RunValues &r = job.run;
  if (job.disk.prompt_empty() == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  const bool unzip_here = r.reserve_kind == RESERVE_UNZIP && (r.reserve_every_disk || n == 1);
  if (unzip_here) serve_unzip_reserve(job);
  dos::fseek(job.zip, 0, SEEK_SET);
  if (!name_piece(job, n)) return ENGINE_REPORTED;
  PieceResult written = write_piece(job, n, 0);
  if (written == PIECE_FILE_ERROR) return ENGINE_FILE_ERROR;
  if (written == PIECE_WRITE_FAILED || written == PIECE_FAILED) {
    job.failed = true;
    job.failure_told = written == PIECE_FAILED;
    return ENGINE_DONE;
  }

  char temp[PATH_FIELD];
  Step step;
  step.sw = copy_switch(r.shell);
  if (r.reserve_kind == RESERVE_SFX || r.reserve_kind == RESERVE_JUNIOR) {
    if (!convert_by_zip2exe(job, temp)) {
      job.failed = true;
      return ENGINE_DONE;
    }
    step.sw = "";
  } else {
    std::snprintf(temp, sizeof temp, "%s", r.piece_temp_path);
  }
  char disk_name[16];
  std::snprintf(disk_name, sizeof disk_name, "c. %d", int(n));
  step.source = temp;
  step.dest = job.dest_name;
  step.shown = job.dest_name;
  step.unzip = unzip_here && r.unzip_path[0] ? r.unzip_path : nullptr;
  step.disk_name = disk_name;
  const DeliveryResult delivered = deliver_verified(job.disk, step);
  dos::remove(temp);
  if (delivered == DELIVERY_GAVE_UP || delivered == DELIVERY_KEPT) {
    dos::remove(r.piece_temp_path);
    if (delivered == DELIVERY_KEPT) report_kept(job.dest_name);
    return ENGINE_GAVE_UP;
  }
  if (delivered == DELIVERY_COPY_FAILED || delivered == DELIVERY_UNREADABLE) {
    report_not_created(job.dest_name);
    job.failed = true;
  }
  return ENGINE_DONE;
}

// An archive that is not in the system's cache: the members' records read
// ahead, diskette by diskette and the over-long members last, in the order
// the piece writer takes them, so that it finds them read instead of
// waiting for each in turn.
void read_ahead_members(SplitJob &job) {
  std::vector<std::pair<long, long>> ranges;
  for (int32_t disk = 1; disk <= job.disk_count + 1; ++disk) {
    const WorkTable::Rows rows = job.table.rows_of(disk <= job.disk_count ? disk : -1);
    for (int32_t i = 0; i < rows.count; ++i) {
      const WorkRow &row = job.table.row(size_t(rows.first[i]));
      if (row.ordinal < 0 || size_t(row.ordinal) >= job.places.size()) continue;
      const MemberPlace &place = job.places[size_t(row.ordinal)];
      ranges.push_back({long(place.local), long(row.cost) - place.central_length});
    }
  }
  job.ahead = dos::read_ahead(job.run.zip_path, std::move(ranges));
}

}  // namespace

EngineResult deliver_whole(SplitJob &job) {
  if (!job.disk.drive()) {
    std::printf("Pro tento soubor neprovadim zadnou dalsi akci...\n");
    return ENGINE_DONE;
  }
  std::printf("Tento soubor bude pouze zkopirovan na disketu...\n");
  if (job.disk.prompt_empty() == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  return copy_archive_whole(job.settings, job.run, job.disk);
}

EngineResult deliver_pieces(SplitJob &job) {
  RunValues &r = job.run;
  // The sorted work list is read once; the pieces take their members from
  // its diskette index.
  if (job.table.load(job.lists.work(), true) != 0) {
    report_work_file_error(job.lists.work(), true, errno);
    return ENGINE_REPORTED;
  }
  job.zip = dos::fopen(r.zip_path, "rb");
  if (!job.zip) {
    char name[PATH_FIELD];
    std::snprintf(name, sizeof name, "%.*s.ZIP", int(cut_length(r.zip_base, 8)), r.zip_base);
    report_file_error(name);
    return ENGINE_FILE_ERROR;
  }
  std::printf("Vytvarim dilci ZIP-soubory...\n");
  read_ahead_members(job);

  // Without ordinary pieces the long-member file starts on the first
  // diskette.
  if (job.fitting_count == 0)
    return job.disk.prompt_empty() == PROMPT_GAVE_UP ? ENGINE_GAVE_UP : ENGINE_DONE;
  for (int32_t n = 1; n <= job.disk_count && !job.failed; ++n) {
    EngineResult result = deliver_piece(job, n);
    if (result != ENGINE_DONE) return result;
  }
  return ENGINE_DONE;
}
