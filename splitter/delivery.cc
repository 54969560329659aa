// Piece delivery and the split engine's driver: for every diskette the
// prompt, PKUNZIP.EXE, the piece, its ZIP2EXE conversion and its COPY; then
// the long-member file and the final message.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/interpreter.h"
#include "common/piece_set.h"
#include "common/text.h"
#include "splitter/engine.h"

namespace {

// PKUNZIP.EXE for diskette n of the pieces.
void serve_unzip_reserve(SplitJob &job) {
  RunValues &r = job.run;
  if (!r.reserve_every_disk) r.reserve_kind = RESERVE_NONE;
  add_unzip(job.settings, r, r.reserve_every_disk ? "kazdou " : "prvni ");
}

// Piece `temp` onto diskette n as job.dest_name (after PKUNZIP.EXE when
// `with_unzip`), read back there; a diskette that does not give the
// piece back is replaced and the same written again, under the same name.
// ENGINE_DONE; ENGINE_REPORTED after "Cilovy soubor %s nelze vytvorit!";
// ENGINE_GAVE_UP when the user gave up at the prompt for the replacement.
EngineResult deliver_checked(SplitJob &job, const char *temp, const char *sw, bool with_unzip, int32_t n) {
  const RunValues &r = job.run;
  const char drive = job.settings.target_drive;
  char disk_name[16];
  std::snprintf(disk_name, sizeof disk_name, "c. %d", int(n));
  for (;;) {
    if (deliver_file(temp, job.dest_name, sw) != 0) {
      std::printf("Cilovy soubor %s nelze vytvorit!\n", job.dest_name);
      return ENGINE_REPORTED;
    }
    if (!drive) return ENGINE_DONE;
    std::vector<WrittenFile> written;
    if (with_unzip && r.unzip_path[0]) written.push_back({r.unzip_path, disk_root_name(drive, r.unzip_path)});
    written.push_back({temp, job.dest_name});
    if (disk_reads_back(drive, written, disk_name)) return ENGINE_DONE;
    if (prompt_empty_disk(job.settings, job.skip_prompts) == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
    if (with_unzip && r.unzip_path[0]) copy_to_disk_root(r.unzip_path, drive);
  }
}

}  // namespace

void report_file_error(const char *name) {
  std::printf("Chyba ");
  dos::flush_console();
  dos::print_error(name);
}

int copy_to_disk_root(const char *path, char drive) {
  std::string command = "copy ";
  if (!append_word(command, path)) return -1;
  command += std::string(" ") + drive + ":\\";
  return run_command(command.c_str());
}

void add_unzip(Settings &settings, const RunValues &run, const char *which) {
  if (run.unzip_path[0]) {
    if (settings.target_drive)
      copy_to_disk_root(run.unzip_path, settings.target_drive);
    else
      std::printf("Na %sdisketu pridejte %s !\n", which, run.unzip_path);
  } else {
    std::printf("Na %sdisketu pridejte PKUNZIP.EXE o max.delce %s B !\n", which,
                settings.unzip_size_text());
  }
}

const char *copy_switch(ShellKind shell) {
  if (shell == SHELL_DOS6) return "/-Y ";
  if (shell == SHELL_NDOS) return "/R ";
  return "";
}

int deliver_file(const char *temp, const char *dest, const char *sw) {
  // Nothing to ask about when a hard-disk destination does not exist yet:
  // the temporary is renamed into place instead of being copied once more.
  const bool hard_disk = !(dest[0] && dest[1] == ':');
  if (hard_disk && !dos::exists(dest) && dos::rename(temp, dest) == 0) return 0;
  std::string command = std::string("copy ") + sw;
  bool fits = append_word(command, temp);
  command += ' ';
  if (!(fits && append_word(command, dest))) return -1;
  return run_command(command.c_str());
}

EngineResult copy_whole_checked(Settings &settings, const RunValues &run, int &skip_prompts,
                                bool with_unzip) {
  const char drive = settings.target_drive;
  const bool unzip = with_unzip && run.unzip_path[0];
  for (;;) {
    // A copy that did not arrive is no success.
    if (copy_to_disk_root(run.zip_path, drive) != 0) {
      std::printf("\nNedostatek mista na disku/diskete !\n");
      return ENGINE_REPORTED;
    }
    std::vector<WrittenFile> written;
    if (unzip) written.push_back({run.unzip_path, disk_root_name(drive, run.unzip_path)});
    written.push_back({run.zip_path, disk_root_name(drive, run.zip_path)});
    if (disk_reads_back(drive, written, "c. 1")) return ENGINE_DONE;
    if (prompt_empty_disk(settings, skip_prompts) == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
    if (unzip) copy_to_disk_root(run.unzip_path, drive);
  }
}

bool names_source(const RunValues &run, const char *dest) {
  std::string a = dos::full_path(dest), b = dos::full_path(run.zip_path);
  // An existing destination is compared by identity: a link to the source,
  // or the source reached through another drive letter, is the source.
  return (!a.empty() && strcasecmp(a.c_str(), b.c_str()) == 0) ||
         dos::same_file(dest, run.zip_path);
}

bool room_on_disk(const Settings &settings, const RunValues &run, const char *shown,
                  const char *path, bool with_unzip) {
  for (;;) {
    bool changed = false;
    if (ensure_room(settings, shown, dos::file_length(path), changed) == PROMPT_GAVE_UP) return false;
    if (!changed || !with_unzip) return true;
    // The diskette taken instead gets PKUNZIP.EXE too; then its room is
    // looked at again.
    if (run.unzip_path[0]) copy_to_disk_root(run.unzip_path, settings.target_drive);
  }
}

EngineResult deliver_whole(SplitJob &job) {
  RunValues &r = job.run;
  const char drive = job.settings.target_drive;
  if (!drive) {
    std::printf("Pro tento soubor neprovadim zadnou dalsi akci...\n");
    return ENGINE_DONE;
  }
  std::printf("Tento soubor bude pouze zkopirovan na disketu...\n");
  if (prompt_empty_disk(job.settings, job.skip_prompts) == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  const bool unzip_here = r.reserve_kind == RESERVE_UNZIP;
  if (unzip_here) {
    if (!r.reserve_every_disk) r.reserve_kind = RESERVE_NONE;
    add_unzip(job.settings, r, "");
  }
  if (!room_on_disk(job.settings, r, r.zip_path, r.zip_path, unzip_here)) return ENGINE_GAVE_UP;
  return copy_whole_checked(job.settings, r, job.skip_prompts, unzip_here);
}

EngineResult deliver_pieces(SplitJob &job) {
  RunValues &r = job.run;
  // The sorted work list is read once; the pieces take their members from
  // its diskette index.
  if (load_work_table(job.work_list, job.table, true) != 0) {
    report_file_error(job.work_list);
    return ENGINE_FILE_ERROR;
  }
  job.zip = dos::fopen(r.zip_path, "rb");
  if (!job.zip) {
    char name[PATH_FIELD];
    std::snprintf(name, sizeof name, "%.*s.ZIP", int(cut_length(r.zip_base, 8)), r.zip_base);
    report_file_error(name);
    return ENGINE_FILE_ERROR;
  }
  std::printf("Vytvarim dilci ZIP-soubory...\n");

  if (job.fitting_count == 0) {
    if (prompt_empty_disk(job.settings, job.skip_prompts) == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
  } else {
    for (int32_t n = 1; n <= job.disk_count; ++n) {
      if (prompt_empty_disk(job.settings, job.skip_prompts) == PROMPT_GAVE_UP) return ENGINE_GAVE_UP;
      const bool unzip_here = r.reserve_kind == RESERVE_UNZIP && (r.reserve_every_disk || n == 1);
      if (unzip_here) serve_unzip_reserve(job);
      dos::fseek(job.zip, 0, SEEK_SET);
      PieceResult written = write_piece(job, n, 0);
      if (written == PIECE_WRITE_FAILED) {
        job.failed = true;
        break;
      }
      if (written == PIECE_FILE_ERROR) return ENGINE_FILE_ERROR;
      if (written == PIECE_NAME_CLASH) return ENGINE_REPORTED;

      char temp[PATH_FIELD];
      const char *sw = copy_switch(r.shell);
      if (r.reserve_kind == RESERVE_SFX || r.reserve_kind == RESERVE_JUNIOR) {
        std::vector<std::string> args;
        if (r.reserve_kind == RESERVE_JUNIOR) args.push_back("-j");
        args.push_back(r.piece_temp_path);
        if (run_program(r.zip2exe_path, args) != 0) {
          std::printf("Zavada ZIP2EXE!\n");
          job.failed = true;
          break;
        }
        dos::remove(r.piece_temp_path);
        make_self_extracting(job.dest_name);
        std::snprintf(temp, sizeof temp, "%.8s.EXE", r.piece_temp_name);
        sw = "";
      } else {
        std::snprintf(temp, sizeof temp, "%s", r.piece_temp_path);
      }
      if (!room_on_disk(job.settings, r, job.dest_name, temp, unzip_here)) {
        dos::remove(temp);
        return ENGINE_GAVE_UP;
      }
      EngineResult delivered = deliver_checked(job, temp, sw, unzip_here, n);
      dos::remove(temp);
      if (delivered == ENGINE_GAVE_UP) {
        dos::remove(r.piece_temp_path);
        return ENGINE_GAVE_UP;
      }
      if (delivered != ENGINE_DONE) {
        job.failed = true;
        break;
      }
    }
  }

  EngineResult result = ENGINE_DONE;
  if (job.long_total > 0) result = deliver_long_file(job);
  job.close_files();
  // The temporary piece is ours alone: never leave it behind.
  dos::remove(r.piece_temp_path);
  if (result != ENGINE_DONE) return result;
  job.keep_work_list = job.settings.keep_work_list != 0;
  if (job.failed) {
    std::printf("\nNedostatek mista na disku/diskete !\n");
    return ENGINE_REPORTED;
  }
  std::printf("ZIP-soubor %s zpracovan.\n", r.zip_base);
  return ENGINE_DONE;
}

namespace {

EngineResult split_stages(SplitJob &job) {
  EngineResult result = scan_members(job);
  if (result != ENGINE_DONE) return result;
  result = assign_disks(job);
  if (result != ENGINE_DONE) return result;
  if (job.whole_archive) return deliver_whole(job);
  return deliver_pieces(job);
}

}  // namespace

int split_zip(Settings &settings, RunValues &run, int &skip_prompts) {
  SplitJob job(settings, run, skip_prompts);
  if (!name_work_lists(job)) return ENGINE_FILE_ERROR;
  EngineResult result = split_stages(job);
  // This archive's long-member file ended on the diskette in the drive.
  if (result == ENGINE_DONE && !job.whole_archive && job.long_total > 0)
    run.labelled_disk_at = disks_started();
  // Whatever way the stages ended, the archive is closed and no work file
  // stays behind unasked.
  job.close_files();
  finish_work_lists(job);
  return result;
}
