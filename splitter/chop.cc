// Chopping: the long-member file cut into segments across diskettes (with
// their PKBACK# labels), and the chop mode that cuts a whole archive into
// raw parts of diskette size. Every segment goes through temp_chunk and the
// checked delivery.
#include "splitter/chop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/piece_set.h"
#include "common/text.h"
#include "splitter/delivery.h"
#include "splitter/piece_writer.h"

namespace {

// Fresh unique temp_chunk name from run.temp_chunk_template into `name`.
// false when no name could be made.
bool make_temp_chunk(const RunValues &run, char name[PATH_FIELD]) {
  std::snprintf(name, PATH_FIELD, "%s", run.temp_chunk_template);
  if (!dos::mktemp(name)) return false;
  dos::remove_on_exit(name);
  return true;
}

// Copies up to `count` bytes from `src` (the file `src_name`) into a new
// file `chunk`. Bytes copied; 0 at the end of `src`, or -1 when `src`
// cannot be read or `chunk` cannot be created or written, with no `chunk`
// left in either case. A failure is reported (the file, reading or
// writing, the system's reason); `no_room` tells a full disk.
int32_t fill_chunk(dos::Stream *src, const char *src_name, int32_t count, const char *chunk, bool &no_room) {
  no_room = false;
  dos::Stream *out = dos::fopen(chunk, "wb");
  if (!out) {
    no_room = out_of_room(errno);
    report_work_file_error(chunk, false, errno);
    return -1;
  }
  // A short copy is the end of `src`, unless a read or a write failed: then
  // one of the streams holds the error (the chunk's close reports its own).
  int32_t done = int32_t(dos::fcopy(src, out, long(count)));
  const bool unread = dos::ferror(src);
  const bool closed = dos::fclose(out) == 0;
  const int error = unread ? dos::ferror_code(src) : errno;
  if (unread || !closed || done == 0) dos::remove(chunk);
  if (unread || !closed) {
    no_room = !unread && out_of_room(error);
    if (unread)
      report_io_error(src_name, true, error);
    else
      report_work_file_error(chunk, false, error);
    return -1;
  }
  return done;
}

// A file being cut into segments or parts, and what of it went so far.
struct Cutting {
  dos::Stream *file = nullptr;
  long length = 0;
  long copied = 0;
  char chunk[PATH_FIELD] = {};
  bool stopped = false;  // a segment failed: no further one
};

// Segment i of the long-member file onto its diskette: segment 0 onto the
// diskette in the drive, labelled PKBACK# 001 once it holds it; every later
// one onto a diskette asked for and labelled before the copy. The label
// is read back with the segment. ENGINE_DONE
// (cut.stopped and job.failed set when the segment could not be made or
// delivered), ENGINE_REPORTED when its name is the source's, or
// ENGINE_GAVE_UP (also when the user kept an existing file of its name).
EngineResult deliver_segment(SplitJob &job, Cutting &cut, int i) {
  const RunValues &r = job.run;
  if (i > 0) {
    if (job.disk.prompt_empty() == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
    if (!job.disk.drive()) set_last_two(job.dest_name, i);
  }
  bool no_room = false;
  const int32_t got = fill_chunk(cut.file, r.piece_temp_path, i == 0 ? job.spill_room : r.disk_capacity,
                                 cut.chunk, no_room);
  if (got <= 0) {
    job.failed = cut.stopped = true;
    job.failure_told = got < 0 && !no_room;
    return ENGINE_DONE;
  }
  // A segment's name may be the source's own (an archive named like
  // ARCHIV00.Z01): it is refused, never replaced, and no diskette gets a
  // label for it.
  if (names_source(r, job.dest_name)) {
    report_not_created(job.dest_name);
    dos::remove(cut.chunk);
    return ENGINE_REPORTED;
  }
  cut.copied += got;
  char disk_name[LABEL_FIELD];
  segment_label(disk_name, i);
  Step step;
  step.source = cut.chunk;
  step.dest = job.dest_name;
  step.shown = job.dest_name;
  step.sw = copy_switch(r.shell);
  step.label = job.disk.drive() ? i + 1 : 0;
  step.label_after_copy = i == 0;
  step.disk_name = disk_name;
  const DeliveryResult delivered = deliver_verified(job.disk, step);
  dos::remove(cut.chunk);
  if (delivered == DELIVERY_GAVE_UP) return ENGINE_GAVE_UP;
  if (delivered == DELIVERY_KEPT) {
    report_kept(job.dest_name);
    return ENGINE_GAVE_UP;
  }
  // A segment that did not arrive is a failure like a piece that did not.
  if (delivered == DELIVERY_COPY_FAILED || delivered == DELIVERY_UNREADABLE) {
    report_not_created(job.dest_name);
    job.failed = cut.stopped = true;
    return ENGINE_DONE;
  }
  return ENGINE_DONE;
}

// Part k of the chop mode: the next bytes of the archive through the chunk
// onto their diskette (a new one for every part after the first), PKUNZIP.EXE
// before the first when the fill reserves room for it. ENGINE_DONE, or
// ENGINE_REPORTED, ENGINE_GAVE_UP.
EngineResult deliver_part(const Settings &settings, RunValues &run, TargetDisk &disk, Cutting &cut,
                          int k, int32_t room) {
  if (k > 0 && disk.prompt_empty() == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  bool no_room = false;
  const int32_t got = fill_chunk(cut.file, run.zip_path, k == 0 ? room : run.disk_capacity, cut.chunk, no_room);
  if (got <= 0) {
    // The archive unreadable or the part not written (named), or no room
    // for the part.
    if (got == 0 || no_room) std::printf("\nNedostatek mista na disku/diskete !\n");
    return ENGINE_REPORTED;
  }
  cut.copied += got;
  const bool unzip_here = k == 0 && run.reserve_kind == RESERVE_UNZIP;
  if (unzip_here) {
    run.reserve_kind = RESERVE_NONE;
    add_unzip(settings, run, disk, "prvni ");
  }
  char dest[PATH_FIELD];
  part_name(dest, sizeof dest, disk.root().c_str(), run.zip_base, k, disk.medium());
  // A part is never written over the source.
  if (names_source(run, dest)) {
    report_not_created(dest);
    dos::remove(cut.chunk);
    return ENGINE_REPORTED;
  }
  char disk_name[16];
  std::snprintf(disk_name, sizeof disk_name, "c. %d", k + 1);
  Step step;
  step.source = cut.chunk;
  step.dest = dest;
  step.shown = dest;
  step.sw = copy_switch(run.shell);
  step.unzip = unzip_here && run.unzip_path[0] ? run.unzip_path : nullptr;
  step.disk_name = disk_name;
  const DeliveryResult delivered = deliver_verified(disk, step);
  dos::remove(cut.chunk);
  if (delivered == DELIVERY_GAVE_UP) return ENGINE_GAVE_UP;
  if (delivered == DELIVERY_KEPT) {
    report_kept(dest);
    return ENGINE_GAVE_UP;
  }
  if (delivered == DELIVERY_COPY_FAILED || delivered == DELIVERY_UNREADABLE) {
    // A failed copy, not the user giving up.
    report_not_created(dest);
    std::printf("\nNedostatek mista na disku/diskete !\n");
    return ENGINE_REPORTED;
  }
  return ENGINE_DONE;
}

// The chop mode's archive that fits the room on the first diskette: copied
// whole onto it, or left where it is on the hard disk.
EngineResult copy_unchopped(const Settings &settings, RunValues &run, TargetDisk &disk,
                            int32_t length) {
  std::printf("Soubor neni treba delit!\n");
  // The archive takes its room on the diskette of the next one.
  run.disk_fill = round_up(run.disk_fill + length, run.alloc_unit);
  if (!disk.drive()) {
    std::printf("Pro tento soubor neprovadim zadnou dalsi akci...\n");
    std::printf("ZIP-soubor %s zpracovan.\n", run.zip_base);
    return ENGINE_DONE;
  }
  std::printf("Tento soubor bude pouze zkopirovan na disketu...\n");
  EngineResult result = copy_archive_whole(settings, run, disk);
  if (result != ENGINE_DONE) return result;
  std::printf("ZIP-soubor %s zpracovan.\n", run.zip_base);
  return ENGINE_DONE;
}

}  // namespace

EngineResult deliver_long_file(SplitJob &job) {
  const RunValues &r = job.run;
  Cutting cut;
  if (!make_temp_chunk(r, cut.chunk)) {
    job.failed = true;
    return ENGINE_DONE;
  }
  dos::fseek(job.zip, 0, SEEK_SET);
  if (!name_piece(job, 0)) return ENGINE_REPORTED;
  PieceResult written = write_piece(job, -1, job.spill_room);
  if (written == PIECE_WRITE_FAILED || written == PIECE_FAILED) {
    job.failed = true;
    job.failure_told = written == PIECE_FAILED;
    return ENGINE_DONE;
  }
  if (written == PIECE_FILE_ERROR) return ENGINE_FILE_ERROR;

  OwnedStream file(dos::fopen(r.piece_temp_path, "rb"));
  if (!file) {
    report_file_error(r.piece_temp_path);
    return ENGINE_FILE_ERROR;
  }
  cut.file = file.get();
  dos::fseek(cut.file, 0, SEEK_END);
  cut.length = dos::ftell(cut.file);
  dos::fseek(cut.file, 0, SEEK_SET);
  long segments = 1;
  if (cut.length > job.spill_room)
    segments += (cut.length - job.spill_room + r.disk_capacity - 1) / r.disk_capacity;
  if (segments > MAX_SEGMENTS) {
    std::printf("Soubor %s by potreboval vice nez %ld segmentu!\n", job.dest_name,
                long(MAX_SEGMENTS));
    job.failed = true;
    return ENGINE_DONE;
  }
  // Segment 0 on a diskette of its own when the last piece's diskette has
  // no room for the marker.
  if (job.long_on_fresh_disk && job.disk.prompt_empty() == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  for (int i = 0; !cut.stopped && cut.copied < cut.length; ++i) {
    EngineResult result = deliver_segment(job, cut, i);
    if (result != ENGINE_DONE) return result;
  }
  return ENGINE_DONE;
}

EngineResult chop_zip(Settings &settings, RunValues &run, TargetDisk &disk) {
  if (disk.prompt_empty() == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  const int32_t room = run.disk_capacity - run.disk_fill;
  Cutting cut;
  if (!make_temp_chunk(run, cut.chunk)) {
    std::printf("\nNedostatek mista na disku/diskete !\n");
    return ENGINE_REPORTED;
  }
  long length = dos::file_length(run.zip_path);
  if (length < 0) length = run.zip_length;
  if (length > long(INT32_MAX)) {
    std::printf("Soubor %s je prilis velky (2 GB a vice), nelze jej rozdelit!\n", run.zip_path);
    return ENGINE_REPORTED;
  }
  if (length <= room) return copy_unchopped(settings, run, disk, int32_t(length));

  int32_t rest = int32_t(length) - room;
  int parts = 1;
  while (rest > 0) {
    rest -= run.disk_capacity;
    ++parts;
  }
  if (parts > MAX_PARTS) {
    std::printf("Soubor %s by potreboval vice nez %ld casti, nelze jej rozdelit!\n",
                run.zip_path, long(MAX_PARTS));
    return ENGINE_REPORTED;
  }
  char digits[16], digits2[16];
  std::printf("Rozdeluji %s na %d casti...\n", run.zip_path, parts);
  run.disk_fill = round_up(run.disk_capacity + rest, run.alloc_unit);
  std::printf("Zbyvajici kapacita posledni (%d.) diskety: %s B ", parts,
              group_digits(run.disk_capacity - run.disk_fill, digits));
  std::printf("(zaplneno %s B)\n", group_digits(run.disk_fill, digits2));

  OwnedStream zip(dos::fopen(run.zip_path, "rb"));
  if (!zip) {
    report_file_error(run.zip_path);
    return ENGINE_FILE_ERROR;
  }
  cut.file = zip.get();
  cut.length = length;
  for (int k = 0; cut.copied < cut.length; ++k) {
    EngineResult result = deliver_part(settings, run, disk, cut, k, room);
    if (result != ENGINE_DONE) return result;
  }
  std::printf("ZIP-soubor %s zpracovan.\n", run.zip_base);
  return ENGINE_DONE;
}
