// The checked delivery: the room on the diskette, the label, the copy, the
// read-back and a replacement for a diskette that fails, for every file put
// onto the target; and the services of the deliveries around it.
#include "splitter/delivery.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/interpreter.h"
#include "common/piece_set.h"
#include "common/text.h"

DeliveryResult deliver_verified(TargetDisk &disk, const Step &step) {
  if (disk.ensure_room(step.shown, step.source, step.unzip) == PROMPT_GAVE_UP)
    return DELIVERY_GAVE_UP;
  // The label goes onto the diskette that takes the file, once it is known
  // to have room for it: before the copy, or after the file was read back.
  const int label_first = step.label_after_copy ? 0 : step.label;
  bool replaced = false;   // a diskette taken instead of one that failed
  for (;;) {
    // A diskette that refuses the label (write-protected, said so) stays as
    // it is; another is asked for. One taken instead gets what the first
    // had before the copy: the label, then PKUNZIP.EXE.
    if (label_first && !disk.label(label_first)) {
      if (disk.prompt_replacement() == PROMPT_GAVE_UP) return DELIVERY_GAVE_UP;
      replaced = true;
      continue;
    }
    if (replaced && step.unzip) disk.copy_to_root(step.unzip);
    replaced = false;
    const int copied = step.to_root ? disk.copy_to_root(step.source)
                                    : deliver_file(step.source, step.dest, step.sw);
    // A copy that did not arrive is no success; one the user declined
    // leaves the existing file.
    if (copied == COMMAND_DECLINED) return DELIVERY_KEPT;
    if (copied == COMMAND_UNREADABLE) return DELIVERY_UNREADABLE;
    if (copied != 0) return DELIVERY_COPY_FAILED;
    if (!disk.drive()) return DELIVERY_DONE;
    std::vector<WrittenFile> written;
    if (step.unzip) written.push_back({step.unzip, disk.root_name(step.unzip)});
    written.push_back({step.source, step.dest});
    bool good = disk.reads_back(written, step.disk_name, label_first);
    bool labelled = label_first != 0;
    if (good && step.label_after_copy) {
      // Refused, the label is not there: the check below finds that.
      disk.label(step.label);
      labelled = true;
      good = disk.label_reads_back(written, step.disk_name, step.label);
    }
    if (good) return DELIVERY_DONE;
    // The faulty diskette must not pass for a diskette of the set.
    if (labelled) disk.unlabel();
    if (disk.prompt_replacement() == PROMPT_GAVE_UP) return DELIVERY_GAVE_UP;
    replaced = true;
  }
}

void report_not_created(const char *dest) {
  std::printf("Cilovy soubor %s nelze vytvorit!\n", dest);
}

void report_kept(const char *dest) {
  std::printf("Soubor %s zustava beze zmeny, dalsi soubory nezapisuji.\n", dest);
}

void report_file_error(const char *name) {
  std::printf("Chyba ");
  dos::flush_console();
  dos::print_error(name);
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

void add_unzip(const Settings &settings, const RunValues &run, const TargetDisk &disk,
               const char *which) {
  if (run.unzip_path[0]) {
    if (disk.drive())
      disk.copy_to_root(run.unzip_path);
    else
      std::printf("Na %sdisketu pridejte %s !\n", which, run.unzip_path);
  } else {
    std::printf("Na %sdisketu pridejte PKUNZIP.EXE o max.delce %s B !\n", which,
                settings.unzip_size_text());
  }
}

bool names_source(const RunValues &run, const char *dest) {
  std::string a = dos::full_path(dest), b = dos::full_path(run.zip_path);
  // An existing destination is compared by identity: a link to the source,
  // or the source reached through another drive letter, is the source.
  return (!a.empty() && strcasecmp(a.c_str(), b.c_str()) == 0) ||
         dos::same_file(dest, run.zip_path);
}

bool name_piece(SplitJob &job, int32_t piece_no) {
  const RunValues &r = job.run;
  piece_name(job.dest_name, PATH_FIELD, job.disk.root().c_str(), r.zip_base, piece_no, job.disk.medium());
  // A piece name clashes only when it is the archive's own name: "begins
  // with" alone would also refuse ABC01.ZIP for the archive ABC.
  const size_t base_len = std::strlen(r.zip_base);
  const bool same_name = std::strncmp(job.dest_name, r.zip_base, base_len) == 0 &&
                         job.dest_name[base_len] == '.';
  if ((r.name_clash_watch && same_name) || names_source(r, job.dest_name)) {
    std::printf("Konflikt jmena %s puvodniho a dilciho ZIP-souboru !\n", archive_file_name(r));
    return false;
  }
  return true;
}

EngineResult copy_archive_whole(const Settings &settings, RunValues &run, TargetDisk &disk) {
  const bool unzip_here = run.reserve_kind == RESERVE_UNZIP;
  if (unzip_here) {
    // The p reserve is served once, the pp reserve on every diskette.
    if (!run.reserve_every_disk) run.reserve_kind = RESERVE_NONE;
    add_unzip(settings, run, disk, "");
  }
  const std::string dest = disk.root_name(run.zip_path);
  Step step;
  step.source = run.zip_path;
  step.dest = dest.c_str();
  step.shown = run.zip_path;
  step.to_root = true;
  step.unzip = unzip_here && run.unzip_path[0] ? run.unzip_path : nullptr;
  step.disk_name = "c. 1";
  switch (deliver_verified(disk, step)) {
    case DELIVERY_DONE: return ENGINE_DONE;
    case DELIVERY_GAVE_UP:
    case DELIVERY_KEPT: return ENGINE_GAVE_UP;
    // The archive could not be read: that is all there is to say.
    case DELIVERY_UNREADABLE: return ENGINE_REPORTED;
    case DELIVERY_COPY_FAILED: break;
  }
  std::printf("\nNedostatek mista na disku/diskete !\n");
  return ENGINE_REPORTED;
}
