// The joiner's driver: start of the run, the command line, the standard mode
// with its piece loop and the diskette prompt.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text.h"
#include "joiner/joiner.h"

namespace joiner {

void print_usage() {
  std::printf("\nPouziti 1:  melstor [/A|/B] ZIP-soubor...\n");
  std::printf("        2:  melstor /M cilsoub zdrojsoub...\n");
  std::printf("Spoji dilci ZIP-soubory do jedineho, jehoz jmeno je zadano.\n");
  std::printf("Soubor:     dilci soubory ZIP se urci ze zadaneho jmena;\n");
  std::printf("            format ZIP, priponu uvest, je-li jina nez .ZIP\n");
  std::printf("     /A /B  vstupni soubory jsou na disketach v A: resp.B:\n");
  std::printf("     /M     'manualni' zadani, uvest cilovy a zdrojove soub.\n");
  std::printf("\t\t\t\t\t\tMelstor v. 2.5\n");
}

bool show_program_info(int argc, char **argv) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("melstor 2.5\nSoucast balicku dorvanek " PACKAGE_VERSION ": dorvanek, melstor a doscmd.\n");
    return true;
  }
  if (std::strcmp(argv[1], "--help") != 0) return false;
  print_usage();
  std::printf("Jednotky:   DOS_DRIVE_<L>=adresar|obraz|zarizeni jednotky L: (C: jinak /)\n");
  std::printf("Navod:      man melstor\n");
  return true;
}

namespace {

// The number of the piece on the diskette, behind the stem in `name`, into
// the "??" of arc.piece_name. A numbered piece (01 to 99) goes before
// anything else that matches, the chopped file's first segment (00) above
// all, whatever the order of the directory: the segment is taken up by the
// chopped-file step after the pieces. False when nothing matches.
bool find_piece_on_diskette(ArchiveState &arc) {
  char *digits = arc.piece_name + arc.digit_position;
  const size_t stem_len = std::strlen(arc.stem);
  dos::ffblk found;
  bool any = dos::findfirst(arc.piece_name, &found, dos::FA_NORMAL) == 0;
  char first[2];
  put_any_number(first);
  bool numbered = false;
  for (bool more = any, at_first = true; more && !numbered; more = dos::findnext(&found) == 0) {
    const std::string &n = found.ff_name;
    char a = n.size() > stem_len ? n[stem_len] : '?', b = n.size() > stem_len + 1 ? n[stem_len + 1] : '?';
    numbered = piece_number(n.c_str(), stem_len) > 0;
    if (at_first || numbered) first[0] = a, first[1] = b;
    at_first = false;
  }
  dos::findclose(&found);
  if (any) digits[0] = first[0], digits[1] = first[1];
  return any;
}

// Where the piece loop goes on after a diskette prompt.
enum class Diskette { piece, no_piece, end };   // name in piece_name; none on it; Esc

// Diskettes: the prompt (but before the first piece of a diskette the
// previous step left in the drive) and the piece on the diskette, its name
// in arc.piece_name.
Diskette next_diskette_piece(RunState &run, ArchiveState &arc) {
  if (run.prompt_pending) {
    if (ask_diskette(run, "Zalozte disketu, stisknete Enter, konec Esc...", run.switch_letter - 'A') == KEY_ESC)
      return Diskette::end;
  } else {
    run.prompt_pending = true;
  }
  put_any_number(arc.piece_name + arc.digit_position);
  if (find_piece_on_diskette(arc)) return Diskette::piece;
  // A diskette whose directory cannot be read says why.
  if (errno == EIO) {
    dos::flush_console();
    dos::print_error("Chyba");
  }
  std::printf("Dilci soubor %s nenalezen.\n", arc.piece_name);
  return Diskette::no_piece;
}

// How the piece loop goes on after a piece.
enum class Step {
  next,    // with the next piece
  again,   // diskettes: the same piece asked for again (unreadable)
  end,     // a chopped file's first segment: the loop ends
  fatal,   // reported; the run ends
};

// The piece in arc.piece_name, number `number` (0 when its name holds no
// number), taken and entered in the set's tally; with `salvage`, member by
// member when it cannot be read (take_piece).
Step take_numbered(RunState &run, ArchiveState &arc, int number, bool diskettes, bool salvage) {
  const Taken taken = take_piece(run, arc, arc.piece_name, salvage);
  // A chopped file's first segment that cannot be read is the chopped-file
  // step's, which asks for it by its label.
  if (number == 0 && taken == Taken::unreadable) return Step::end;
  switch (taken) {
    case Taken::joined:
      arc.set.joined(number);
      return Step::next;
    case Taken::absent:
      return Step::next;
    case Taken::chopped:   // taken up by the chopped-file step
      return Step::end;
    case Taken::refused:
      // Missing, and named so when the loop ends; a name without a number
      // cannot be named there.
      arc.set.refused(number);
      if (number < 1) run.exit_code |= EXIT_INCOMPLETE;
      return Step::next;
    case Taken::unreadable:
    case Taken::dropped:
      arc.set.refused(number);
      if (!diskettes) return Step::next;
      // On diskettes the next prompt asks for it again: cleaned, or a copy.
      return Step::again;
    case Taken::write_failed:
      std::printf("Doslo k chybe zapisu do prac.souboru!\n");
      drop_after_write_error(run, arc);
      return Step::fatal;
    case Taken::fatal:
      return Step::fatal;
  }
  return Step::fatal;
}

// The numbered pieces of one archive, and the pieces missing named when
// they end. GO_ON or STOP_FATAL.
Status piece_loop(RunState &run, ArchiveState &arc) {
  Step step = Step::next;
  if (!diskette_mode(run)) {
    for (int number = 1; number <= MAX_PIECES && step == Step::next; ++number) {
      put_number(arc.piece_name + arc.digit_position, number);
      // What cannot be read of a piece on the hard disk is taken member by
      // member at once.
      step = take_numbered(run, arc, number, false, true);
    }
  } else {
    // After an Esc that ended the previous archive the user is asked afresh
    // rather than the archive being left without pieces.
    if (run.last_key == KEY_ESC) run.prompt_pending = true;
    // At most MAX_PIECES diskettes; one asked for again after a read error,
    // or refused because its piece is joined already, does not count.
    int diskettes = 0;
    // The piece whose last try could not be read: when the same piece fails
    // again (cleaned, or the same diskette once more), what can be read of
    // it is taken member by member.
    int unreadable = -1;
    while (diskettes < MAX_PIECES && (step == Step::next || step == Step::again)) {
      const Diskette next = next_diskette_piece(run, arc);
      if (next == Diskette::end) break;
      if (next == Diskette::no_piece) {
        ++diskettes;
        continue;
      }
      const int number = piece_number(arc.piece_name + arc.digit_position, 0);
      if (arc.set.is_joined(number)) {
        std::printf("Dilci soubor %s jiz je spojen!\n", arc.piece_name);
        arc.set.repeated();
        continue;
      }
      step = take_numbered(run, arc, number, true, number != 0 && number == unreadable);
      unreadable = step == Step::again ? number : -1;
      if (step != Step::again) ++diskettes;
    }
    // No Esc came, but a set has no more pieces than these.
    if (diskettes == MAX_PIECES && (step == Step::next || step == Step::again))
      std::printf("Po %d disketach hledani dilcich souboru konci (sada jich ma nejvice %d).\n",
                  MAX_PIECES, MAX_PIECES);
  }
  if (step == Step::fatal) return STOP_FATAL;
  report_missing_pieces(run, arc);
  return GO_ON;
}

// One archive of the standard mode. GO_ON, or the status to end with.
Status join_archive(RunState &run, ArchiveState &arc, const char *name) {
  arc.answered_overwrite = false;
  const ResolvedPath path = resolve_path(run, name);
  if (path.status != GO_ON) return path.status;
  if (diskette_drive(path.drive)) {
    std::printf("Vystupni jednotkou nemuze byt disketa!\n");
    return STOP_FATAL;
  }
  // On diskettes the pieces carry the short names the splitter gave them.
  const Medium medium = diskette_mode(run) ? Medium::diskette : Medium::hard_disk;
  piece_stem(arc.stem, sizeof arc.stem, path.base_name, medium);
  char ext[sizeof path.extension];
  std::snprintf(ext, sizeof ext, "%s", path.extension);
  if (medium == Medium::diskette) short_name_part(ext, sizeof ext, ext);
  char prefix[PATH_FIELD];
  size_t base_len = char_count(path.base_name), stem_len = char_count(arc.stem);
  size_t ext_len = char_count(ext);
  // The output's name, or a piece's: the stem, two digits, "." and the extension.
  if (!directory_prefix(path, prefix, std::max(base_len + OUTPUT_EXT_LEN, stem_len + 3 + ext_len))) {
    name_too_long(path, (std::string(path.base_name) + OUTPUT_EXT).c_str());
    return STOP_FATAL;
  }
  build_name(arc.output_name, {prefix, path.base_name, OUTPUT_EXT});
  if (diskette_mode(run)) {
    const char root[4] = {run.switch_letter, ':', '\\', 0};
    build_name(prefix, {root});
  }
  arc.digit_position = set_file_name(arc.piece_name, sizeof arc.piece_name, prefix, arc.stem, 0, ext);

  Status status = create_work_files(run, arc);
  if (status == GO_ON && !diskette_mode(run)) status = reserve_front_members(run, arc);
  if (status == GO_ON) status = piece_loop(run, arc);
  if (status == GO_ON) status = join_chopped_file(run, arc);
  if (status == GO_ON) report_joined_set(arc);
  return status;
}

// MELSTOR_THREADS: the threads that check members (1 checks them on the
// main thread as their data goes by); one per processor when it is unset
// or no number from 1 on.
int check_threads() {
  const char *value = dos::getenv("MELSTOR_THREADS");
  if (value && *value) {
    char *end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end == 0 && n >= 1) return int(std::min<long>(n, MAX_THREADS));
  }
  return std::min(dos::processor_count(), MAX_THREADS);
}

}  // namespace

void report_failed_members(RunState &run) {
  for (const std::string &name : run.checker.tally.pending)
    std::printf("Clen %s je poskozen (nesouhlasi CRC)!\n", name.c_str());
  if (!run.checker.tally.pending.empty()) run.exit_code |= EXIT_INCOMPLETE;
  run.checker.tally.pending.clear();
}

void report_lost_members(RunState &run, const SalvageReport &report) {
  for (const std::string &name : report.lost) std::printf("Clen %s nelze precist, vynechavam!\n", name.c_str());
  if (report.lost_unnamed > 0) std::printf("Dalsich clenu nelze precist: %ld, vynechavam!\n", report.lost_unnamed);
  run.lost_members += report.count();
  if (report.count() > 0) run.exit_code |= EXIT_INCOMPLETE;
}

void report_check_summary(const RunState &run) {
  const CheckTally &t = run.checker.tally;
  if (!run.check_members || t.checked + t.not_checked + run.lost_members == 0) {
    // Without the check, a line of its own for what could not be read.
    if (run.lost_members > 0) std::printf("Nelze precist %ld clenu.\n", run.lost_members);
    return;
  }
  // Members lost to read errors are counted only when there are any, so
  // that a join without them ends as it always has.
  if (run.lost_members > 0)
    std::printf("Kontrola CRC: zkontrolovano %ld clenu, chybnych %ld, nezkontrolovano %ld, neprecteno %ld.\n",
                t.checked, t.failed, t.not_checked, run.lost_members);
  else
    std::printf("Kontrola CRC: zkontrolovano %ld clenu, chybnych %ld, nezkontrolovano %ld.\n", t.checked,
                t.failed, t.not_checked);
}

Key diskette_prompt(RunState &run, const char *text) {
  std::printf("%s", text);
  dos::flush_console();
  diskette_beep();
  int key;
  do {
    key = dos::getch();
    if (key == dos::DOS_EOF) key = KEY_ESC;  // input ended: no further diskette
  } while (key != KEY_ENTER && key != KEY_ESC);
  dos::diskettes_may_change();
  std::printf("\n");
  run.last_key = Key(key);
  return Key(key);
}

Key ask_diskette(RunState &run, const char *text, int drive) {
  for (;;) {
    if (diskette_prompt(run, text) == KEY_ESC) return KEY_ESC;
    dos::disk_confirmed(drive, 0);
    // Only reading matters here: a write-protected diskette is as good.
    if (dos::diskette_writable(drive) == 0 || errno != ENXIO) return KEY_ENTER;
    std::printf("V jednotce %c: neni disketa!\n", 'A' + drive);
  }
}

int melstor_main(int argc, char **argv) {
  if (show_program_info(argc, argv)) return 0;
  if (argc < 2 || argv[1][0] == '?' || (argv[1][0] != 0 && argv[1][1] == '?')) {
    print_usage();
    return STOP_USAGE;
  }
  RunState run;
  // The archive state carries a 64 KiB comment buffer: kept off the stack.
  std::unique_ptr<ArchiveState> arc(new ArchiveState);
  dos::catch_interrupts();
  const DosProbe probe = probe_dos();
  run.shell = probe.shell;
  run.case_map = probe.case_map;
  std::printf("\nMelstor 2.5 - spojeni dilcich ZIPu do jednoho.\n\n");
  // MELSTOR_CRC=0 (or OFF, NO) joins without the CRC check of the members.
  const char *check = dos::getenv("MELSTOR_CRC");
  if (check && (std::strcmp(check, "0") == 0 || strcasecmp(check, "OFF") == 0 ||
                strcasecmp(check, "NO") == 0))
    run.check_members = false;
  if (run.check_members) arc->checker = &run.checker;
  run.checker.set_threads(check_threads());

  std::strcpy(run.directory_name, "MELSAXXXXXX");
  std::strcpy(run.members_name, "MELSCXXXXXX");
  dos::mktemp(run.directory_name);
  dos::mktemp(run.members_name);
  dos::remove_on_exit(run.directory_name);
  dos::remove_on_exit(run.members_name);

  run.start_drive = dos::getdisk();
  std::string dir = dos::current_dir();
  if (diskette_drive(run.start_drive)) {
    std::printf("Aktualni jednotka nemuze byt disketa!\n");
    return STOP_FATAL;
  }
  if (!path_fits(dir.c_str())) {
    report_dir_too_long(dir.c_str());
    return STOP_FATAL;
  }
  if (dir.size() >= 2 && dir[1] == ':') dir = dir.substr(2);
  std::strcpy(run.start_dir, dir.c_str());

  // A host path among the arguments is a name, whatever it begins with:
  // its DOS path from here on.
  DosArguments args;
  if (!args.take(argc, argv)) return STOP_FATAL;
  argv = args.argv();

  int first_name = 1;
  if (argv[1][0] == '/' || argv[1][0] == '-') {
    char sw[PATH_FIELD];
    std::snprintf(sw, sizeof sw, "%s", argv[1]);
    upcase_str(sw, run.case_map);
    if (sw[1] != 'M' && sw[1] != 'A' && sw[1] != 'B') {
      std::printf("Nespravny prepinac %s!\n", sw);
      return STOP_BAD_NAME;
    }
    run.switch_letter = sw[1];
    first_name = 2;
    if (diskette_mode(run) && !diskette_drive_ready(run.switch_letter - 'A', false)) return STOP_FATAL;
  }
  if (run.switch_letter == 'M') return manual_mode(run, *arc, argc - 2, argv + 2);
  for (int i = first_name; i < argc; ++i) {
    Status status = join_archive(run, *arc, argv[i]);
    if (status != GO_ON) return status;
  }
  report_check_summary(run);
  return run.exit_code;
}

}  // namespace joiner
