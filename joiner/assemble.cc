// assemble_output: the work files become the joined archive, which is put in
// place with REN, COPY or MOVE.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/interpreter.h"
#include "common/text.h"
#include "joiner/joiner.h"

namespace joiner {

namespace {

constexpr int64_t ZIP_LIMIT = int64_t(1) << 31;   // positions are signed 32-bit

// The answer at the new-name prompt: the whole line, blanks inside it
// too ("NEW DIR\\X Y"); blanks around it and empty lines are passed over,
// and double quotes keep blanks and are no part of the name, as at the
// other prompts. A line longer than a name is kept long enough to be
// refused as one. DOS_EOF when input ended before any character.
int read_new_name(std::string &name) {
  for (;;) {
    std::string line;
    if (dos::read_text(line, 4 * PATH_FIELD) == dos::DOS_EOF) return dos::DOS_EOF;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t") + 1 - first);
    name.clear();
    for (char c : line)
      if (c != '"') name += c;
    return 0;
  }
}

// Existing-output dialog. GO_ON with `overwrite` set when the existing file
// is to be replaced; `kept` when the user keeps it; or the status to end with.
Status settle_existing(RunState &run, ArchiveState &arc, bool &overwrite, bool &kept) {
  char saved[PATH_FIELD];
  std::strcpy(saved, arc.output_name);
  overwrite = kept = false;
  for (;;) {
    if (!dos::exists(arc.output_name)) return GO_ON;
    int key;
    if (arc.answered_overwrite) {
      arc.answered_overwrite = false;
      key = 'P';
    } else {
      std::printf("Soubor jiz existuje; Prepsat, Jmeno, Nechat? ");
      dos::flush_console();
      key = dos::getche();
      if (key == dos::DOS_EOF) key = 'N';  // input ended: keep the existing file
      std::printf("\n");
      key &= ~0x20;
    }
    if (key == 'N') {
      kept = true;
      return GO_ON;
    }
    if (key == 'P') {
      overwrite = true;
      return GO_ON;
    }
    if (key != 'J') continue;
    std::printf("Nove jmeno popr. s uplnou cestou: ");
    dos::flush_console();
    std::string word;
    if (read_new_name(word) == dos::DOS_EOF) {  // input ended: keep the existing file
      std::printf("\n");
      std::strcpy(arc.output_name, saved);
      kept = true;
      return GO_ON;
    }
    if (!host_path_to_dos(word)) {
      std::strcpy(arc.output_name, saved);
      continue;
    }
    if (!path_fits(word.c_str())) {
      name_too_long(word.c_str());
      std::strcpy(arc.output_name, saved);
      continue;
    }
    ResolvedPath path = resolve_path(run, word.c_str());
    if (path.status != GO_ON) return path.status;
    if (!path.base_name[0]) {
      // A bare directory ("C:\\") keeps the archive's own name.
      const char *file = std::strrchr(saved, '\\');
      std::snprintf(path.base_name, sizeof path.base_name, "%.*s",
                    int(std::strcspn(file ? file + 1 : saved, ".")), file ? file + 1 : saved);
    }
    char built[PATH_FIELD + 8];
    std::snprintf(built, sizeof built, "%c:%s", 'A' + path.drive, path.dir);
    if (dos::is_directory(built)) {
      size_t len = std::strlen(built);
      if (built[len - 1] != '\\') std::strcat(built, "\\");
      if (char_count(built) + char_count(path.base_name) + OUTPUT_EXT_LEN > size_t(PATH_LIMIT)) {
        name_too_long(path, (std::string(path.base_name) + OUTPUT_EXT).c_str());
        std::strcpy(arc.output_name, saved);
        continue;
      }
      build_name(arc.output_name, {built, path.base_name, OUTPUT_EXT});
      // The name the archive gets, which the name typed may not show.
      std::printf("Vytvarim soubor %s.\n", arc.output_name);
    } else {
      std::printf("%s neni adresar!\n", built);
      std::strcpy(arc.output_name, saved);
    }
  }
}

// Appends the directory work file and the end record to the members work
// file. GO_ON or STOP_FATAL.
Status write_directory_and_end(RunState &run, ArchiveState &arc) {
  dos::Stream *members = dos::fopen(run.members_name, "ab");
  if (!members) {
    std::printf("Nelze otevrit Cleny!\n");
    return STOP_FATAL;
  }
  dos::Stream *directory = dos::fopen(run.directory_name, "rb");
  if (!directory) {
    std::printf("Pro cteni nelze otevrit Adresar!\n");
    dos::fclose(members);
    return STOP_FATAL;
  }
  unsigned char block[COPY_BLOCK];
  bool ok = true;
  for (;;) {
    size_t got = dos::fread(block, 1, sizeof block, directory);
    if (got == 0) break;
    if (dos::fwrite(block, 1, got, members) != got) {
      ok = false;
      break;
    }
  }
  // A directory that could not be read to its end would give an archive
  // without some of its entries.
  const int unread = dos::ferror(directory) ? dos::ferror_code(directory) : 0;
  dos::fclose(directory);
  if (unread) {
    report_work_file_error(run.directory_name, true, unread);
    dos::remove(run.directory_name);
    dos::fclose(members);
    dos::remove(run.members_name);
    return STOP_FATAL;
  }
  dos::remove(run.directory_name);

  unsigned char end[zip::END_LEN];
  std::memcpy(end, arc.end_template, zip::END_LEN);
  zip::put16(end + zip::END_THIS_DISK, 0);
  zip::put16(end + zip::END_CD_DISK, 0);
  zip::put16(end + zip::END_ENTRIES_HERE, arc.entry_count & zip::MAX_U16);
  zip::put16(end + zip::END_ENTRIES_TOTAL, arc.entry_count & zip::MAX_U16);
  zip::put32(end + zip::END_CD_SIZE, uint32_t(arc.directory_length));
  zip::put32(end + zip::END_CD_OFFSET, uint32_t(arc.members_length));
  size_t comment = size_t(zip::end_tail(end));
  ok = ok && dos::fwrite(end, 1, zip::END_LEN, members) == size_t(zip::END_LEN) &&
       dos::fwrite(arc.end_template + zip::END_LEN, 1, comment, members) == comment;
  int error = dos::ferror_code(members);
  if (dos::fclose(members) != 0) {
    ok = false;
    if (!error) error = errno;
  }
  if (!ok) {
    std::printf("Chyba zapisu do prac.souboru!\n");
    if (error) report_work_file_error(run.members_name, false, error);
    dos::remove(run.members_name);
    return STOP_FATAL;
  }
  return GO_ON;
}

// True when the output lies in the directory that was current at start.
bool in_start_directory(const RunState &run, const char *output) {
  if ((unsigned char)output[0] != 'A' + run.start_drive || output[1] != ':') return false;
  const char *last = std::strrchr(output, '\\');
  if (!last) return false;
  // A file in the root has the directory "\\" alone.
  size_t len = last == output + 2 ? 1 : size_t(last - (output + 2));
  return std::strlen(run.start_dir) == len && std::strncmp(output + 2, run.start_dir, len) == 0;
}

// The joined archive, built in the members work file, moved to its name
// by the interpreter: REN within the directory that was current at start,
// else COPY (and the work file removed) under DOS or MOVE. GO_ON, or
// STOP_FATAL with the archive left in the work file, reported.
Status move_into_place(RunState &run, ArchiveState &arc) {
  std::string command;
  const char *target = arc.output_name;
  const char *failure;
  bool delete_after = false;
  if (in_start_directory(run, arc.output_name)) {
    command = "REN ";
    target = std::strrchr(arc.output_name, '\\') + 1;
    failure = "Nezdaril se REN !\n";
  } else if (run.shell == SHELL_DOS) {
    command = "COPY ";
    failure = "Nezdaril se COPY!\n";
    delete_after = true;
  } else {
    command = "MOVE ";
    failure = "Nezdaril se MOVE!\n";
  }
  bool fits = append_word(command, run.members_name);
  command += ' ';
  fits = fits && append_word(command, target);
  std::fflush(stdout);
  if (!fits || run_command(command.c_str()) != 0) {
    // The joined archive stays where it was built; the user can still move it.
    std::printf("%s", failure);
    std::printf("Spojeny archiv zustava v souboru %s.\n", dos::full_path(run.members_name).c_str());
    return STOP_FATAL;
  }
  if (delete_after) dos::remove(run.members_name);
  return GO_ON;
}

}  // namespace

Status assemble_output(RunState &run, ArchiveState &arc) {
  if (arc.pieces_done == 0) {
    std::printf("Nenalezeny zadne dilci soubory!\n");
    drop_work_files(run, arc);
    run.exit_code |= EXIT_NO_PIECES;
    return GO_ON;
  }
  std::printf("Pocet zpracovanych souboru: %d.\n", arc.pieces_done);
  // Buffered bytes reach the work files here: a full disk may show now.
  const char *failed = nullptr;
  int error = 0;
  if (dos::fclose(arc.directory_file) != 0) {
    failed = run.directory_name;
    error = errno;
  }
  if (dos::fclose(arc.members_file) != 0 && !failed) {
    failed = run.members_name;
    error = errno;
  }
  arc.directory_file = arc.members_file = nullptr;
  if (failed) {
    std::printf("Chyba zapisu do prac.souboru!\n");
    report_work_file_error(failed, false, error);
    drop_work_files(run, arc);
    return STOP_FATAL;
  }

  // Readers take the counts and offsets as 16 and 32 bits: a bigger result
  // would be a broken archive.
  int64_t total = arc.members_length + arc.directory_length + zip::END_LEN +
                  zip::end_tail(arc.end_template);
  if (arc.entry_count > zip::MAX_U16) {
    std::printf("Prilis mnoho clenu (%lu), ZIP jich pojme nejvyse 65 535; %s nevytvarim!\n",
                (unsigned long)arc.entry_count, arc.output_name);
    drop_work_files(run, arc);
    return STOP_FATAL;
  }
  if (total >= ZIP_LIMIT) {
    std::printf("Spojeny archiv by mel %lld bajtu, ZIP pojme mene nez 2 GB; %s nevytvarim!\n",
                (long long)total, arc.output_name);
    drop_work_files(run, arc);
    return STOP_FATAL;
  }

  std::printf("Vytvarim soubor %s.\n", arc.output_name);
  bool overwrite = false, kept = false;
  Status status = settle_existing(run, arc, overwrite, kept);
  if (status != GO_ON) return status;
  if (kept) {
    drop_work_files(run, arc);
    run.exit_code |= EXIT_KEPT_OUTPUT;
    return GO_ON;
  }
  if (overwrite) dos::remove(arc.output_name);

  status = put_front_first(run, arc);
  if (status != GO_ON) return status;
  status = write_directory_and_end(run, arc);
  if (status != GO_ON) return status;

  return move_into_place(run, arc);
}

}  // namespace joiner
