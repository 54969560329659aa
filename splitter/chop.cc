// Chopping: the long-member file cut into segments across diskettes (with
// their PKBACK# labels), and the chop mode that cuts a whole archive into
// raw parts of diskette size. Every segment goes through temp_chunk and COPY.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/piece_set.h"
#include "common/text.h"
#include "common/volume_label.h"
#include "dos/fat/fat_records.h"
#include "splitter/engine.h"

void label_disk(char drive, int number) {
  char label[LABEL_FIELD];
  segment_label(label, number - 1);
  write_volume_label(drive, label);
}

bool make_temp_chunk(const RunValues &run, char name[PATH_FIELD]) {
  std::snprintf(name, PATH_FIELD, "%s", run.temp_chunk_template);
  if (!dos::mktemp(name)) return false;
  dos::remove_on_exit(name);
  return true;
}

int32_t fill_chunk(dos::Stream *src, int32_t count, const char *chunk) {
  dos::Stream *out = dos::fopen(chunk, "wb");
  if (!out) return -1;
  // A short copy is the end of `src`, unless a read or a write failed: then
  // one of the streams holds the error (the chunk's close reports its own).
  int32_t done = int32_t(dos::fcopy(src, out, long(count)));
  bool ok = dos::fclose(out) == 0 && !dos::ferror(src);
  if (!ok || done == 0) {
    const int error = errno;  // for the report of the failure
    dos::remove(chunk);
    errno = error;
    return ok ? 0 : -1;
  }
  return done;
}

EngineResult deliver_chunk(Settings &settings, const RunValues &run, int &skip_prompts,
                           const char *chunk, const char *dest, const char *disk_name, int label, const char *unzip) {
  const char drive = settings.target_drive;
  EngineResult result = ENGINE_DONE;
  for (;;) {
    if (deliver_file(chunk, dest, copy_switch(run.shell)) != 0) {
      std::printf("Cilovy soubor %s nelze vytvorit!\n", dest);
      result = ENGINE_REPORTED;
      break;
    }
    if (!drive) break;
    std::vector<WrittenFile> written;
    if (unzip) written.push_back({unzip, disk_root_name(drive, unzip)});
    written.push_back({chunk, dest});
    if (disk_reads_back(drive, written, disk_name)) break;
    // The faulty diskette must not pass for a diskette of the set.
    if (label) write_volume_label(drive, dos::fat::NO_LABEL);
    if (prompt_empty_disk(settings, skip_prompts) == PROMPT_GAVE_UP) {
      result = ENGINE_GAVE_UP;
      break;
    }
    if (label) label_disk(drive, label);
    if (unzip) copy_to_disk_root(unzip, drive);
  }
  dos::remove(chunk);
  return result;
}

EngineResult deliver_long_file(SplitJob &job) {
  RunValues &r = job.run;
  const char drive = job.settings.target_drive;
  char chunk[PATH_FIELD];
  if (!make_temp_chunk(r, chunk)) {
    job.failed = true;
    return ENGINE_DONE;
  }
  dos::fseek(job.zip, 0, SEEK_SET);
  PieceResult written = write_piece(job, -1, job.spill_room);
  if (written == PIECE_WRITE_FAILED) {
    job.failed = true;
    dos::remove(r.piece_temp_path);
    return ENGINE_DONE;
  }
  if (written == PIECE_FILE_ERROR) return ENGINE_FILE_ERROR;
  if (written == PIECE_NAME_CLASH) return ENGINE_REPORTED;

  dos::Stream *file = dos::fopen(r.piece_temp_path, "rb");
  if (!file) {
    report_file_error(r.piece_temp_path);
    return ENGINE_FILE_ERROR;
  }
  dos::fseek(file, 0, SEEK_END);
  const long length = dos::ftell(file);
  dos::fseek(file, 0, SEEK_SET);
  long segments = 1;
  if (length > job.spill_room)
    segments += (length - job.spill_room + r.disk_capacity - 1) / r.disk_capacity;
  if (segments > MAX_SEGMENTS) {
    std::printf("Soubor %s by potreboval vice nez %ld segmentu!\n", job.dest_name,
                long(MAX_SEGMENTS));
    dos::fclose(file);
    dos::remove(r.piece_temp_path);
    job.failed = true;
    return ENGINE_DONE;
  }

  // Segment 0 on a diskette of its own when the last piece's diskette has
  // no room for the marker.
  if (job.long_on_fresh_disk && prompt_empty_disk(job.settings, job.skip_prompts) == PROMPT_GAVE_UP) {
    dos::fclose(file);
    return ENGINE_GAVE_UP;
  }
  long copied = 0;
  for (int i = 0; copied < length; ++i) {
    if (i > 0) {
      if (prompt_empty_disk(job.settings, job.skip_prompts) == PROMPT_GAVE_UP) {
        dos::fclose(file);
        return ENGINE_GAVE_UP;
      }
      if (!drive) set_last_two(job.dest_name, i);
    }
    int32_t size = i == 0 ? job.spill_room : r.disk_capacity;
    int32_t got = fill_chunk(file, size, chunk);
    if (got <= 0) {
      job.failed = true;
      break;
    }
    // A segment's name may be the source's own (an archive named like
    // ARCHIV00.Z01): it is refused, never replaced, and no diskette gets a
    // label for it.
    if (names_source(r, job.dest_name)) {
      std::printf("Cilovy soubor %s nelze vytvorit!\n", job.dest_name);
      dos::remove(chunk);
      dos::fclose(file);
      dos::remove(r.piece_temp_path);
      return ENGINE_REPORTED;
    }
    // The label goes onto the diskette that takes the segment, once it is
    // known to have room for it.
    if (!room_on_disk(job.settings, r, job.dest_name, chunk, false)) {
      dos::remove(chunk);
      dos::fclose(file);
      dos::remove(r.piece_temp_path);
      return ENGINE_GAVE_UP;
    }
    if (i > 0 && drive) label_disk(drive, i + 1);
    copied += got;
    char disk_name[LABEL_FIELD];
    segment_label(disk_name, i);
    EngineResult delivered = deliver_chunk(job.settings, r, job.skip_prompts, chunk, job.dest_name,
                                           disk_name, i > 0 ? i + 1 : 0, nullptr);
    if (delivered == ENGINE_GAVE_UP) {
      dos::fclose(file);
      dos::remove(r.piece_temp_path);
      return ENGINE_GAVE_UP;
    }
    // A segment that did not arrive is a failure like a piece that did not.
    if (delivered != ENGINE_DONE) {
      job.failed = true;
      break;
    }
    if (i == 0 && drive) label_disk(drive, 1);
  }
  dos::fclose(file);
  dos::remove(r.piece_temp_path);
  return ENGINE_DONE;
}

int chop_zip(Settings &settings, RunValues &run, int &skip_prompts) {
  const char drive = settings.target_drive;
  char digits[16], digits2[16];
  if (prompt_empty_disk(settings, skip_prompts) == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  const int32_t room = run.disk_capacity - run.disk_fill;
  char chunk[PATH_FIELD];
  if (!make_temp_chunk(run, chunk)) {
    std::printf("\nNedostatek mista na disku/diskete !\n");
    return ENGINE_REPORTED;
  }
  long length = dos::file_length(run.zip_path);
  if (length < 0) length = run.zip_length;
  if (length > long(INT32_MAX)) {
    std::printf("Soubor %s je prilis velky (2 GB a vice), nelze jej rozdelit!\n", run.zip_path);
    return ENGINE_REPORTED;
  }

  if (length <= room) {
    std::printf("Soubor neni treba delit!\n");
    // The archive takes its room on the diskette of the next one.
    run.disk_fill = round_up(run.disk_fill + int32_t(length), run.alloc_unit);
    if (!drive) {
      std::printf("Pro tento soubor neprovadim zadnou dalsi akci...\n");
      std::printf("ZIP-soubor %s zpracovan.\n", run.zip_base);
      return ENGINE_DONE;
    }
    std::printf("Tento soubor bude pouze zkopirovan na disketu...\n");
    const bool with_unzip = run.reserve_kind == RESERVE_UNZIP;
    if (with_unzip) {
      run.reserve_kind = RESERVE_NONE;
      add_unzip(settings, run, "");
    }
    if (!room_on_disk(settings, run, run.zip_path, run.zip_path, with_unzip)) return ENGINE_GAVE_UP;
    EngineResult result = copy_whole_checked(settings, run, skip_prompts, with_unzip);
    if (result != ENGINE_DONE) return result;
    std::printf("ZIP-soubor %s zpracovan.\n", run.zip_base);
    return ENGINE_DONE;
  }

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
  std::printf("Rozdeluji %s na %d casti...\n", run.zip_path, parts);
  run.disk_fill = round_up(run.disk_capacity + rest, run.alloc_unit);
  std::printf("Zbyvajici kapacita posledni (%d.) diskety: %s B ", parts,
              group_digits(run.disk_capacity - run.disk_fill, digits));
  std::printf("(zaplneno %s B)\n", group_digits(run.disk_fill, digits2));

  char dest[PATH_FIELD];
  char prefix[4] = "";
  if (drive) std::snprintf(prefix, sizeof prefix, "%c:\\", drive);

  dos::Stream *zip = dos::fopen(run.zip_path, "rb");
  if (!zip) {
    report_file_error(run.zip_path);
    return ENGINE_FILE_ERROR;
  }
  long copied = 0;
  for (int k = 0; copied < length; ++k) {
    if (k > 0 && prompt_empty_disk(settings, skip_prompts) == PROMPT_GAVE_UP) {
      dos::fclose(zip);
      return ENGINE_GAVE_UP;
    }
    int32_t got = fill_chunk(zip, k == 0 ? room : run.disk_capacity, chunk);
    if (got <= 0) {
      // The archive unreadable (its error named), or no room for the part.
      if (dos::ferror(zip))
        report_file_error(run.zip_path);
      else
        std::printf("\nNedostatek mista na disku/diskete !\n");
      dos::fclose(zip);
      return ENGINE_REPORTED;
    }
    copied += got;
    const bool unzip_here = k == 0 && run.reserve_kind == RESERVE_UNZIP;
    if (unzip_here) {
      run.reserve_kind = RESERVE_NONE;
      add_unzip(settings, run, "prvni ");
    }
    part_name(dest, sizeof dest, prefix, run.zip_base, k);
    if (!room_on_disk(settings, run, dest, chunk, unzip_here)) {
      dos::remove(chunk);
      dos::fclose(zip);
      return ENGINE_GAVE_UP;
    }
    bool clash = names_source(run, dest);
    if (clash) std::printf("Cilovy soubor %s nelze vytvorit!\n", dest);
    char disk_name[16];
    std::snprintf(disk_name, sizeof disk_name, "c. %d", k + 1);
    EngineResult delivered = clash ? ENGINE_REPORTED
                          : deliver_chunk(settings, run, skip_prompts, chunk, dest, disk_name, 0,
                                          unzip_here && run.unzip_path[0] && drive ? run.unzip_path : nullptr);
    if (delivered != ENGINE_DONE) {
      dos::remove(chunk);
      dos::fclose(zip);
      if (delivered == ENGINE_GAVE_UP) return ENGINE_GAVE_UP;
      // A refusal or a failed copy, not the user giving up.
      if (!clash) std::printf("\nNedostatek mista na disku/diskete !\n");
      return ENGINE_REPORTED;
    }
  }
  dos::fclose(zip);
  std::printf("ZIP-soubor %s zpracovan.\n", run.zip_base);
  return ENGINE_DONE;
}
