// Manual mode: an explicit list of archives joined into a named target,
// optionally behind the target's own members.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "joiner/joiner.h"

namespace joiner {

namespace {

// Drive, directory, base name and extension of `path` into `out`; false
// when it does not fit, after the refusal is printed.
bool full_name(const ResolvedPath &path, char *out) {
  char prefix[PATH_FIELD];
  size_t tail = char_count(path.base_name) + 1 + char_count(path.extension);
  if (directory_prefix(path, prefix, tail) &&
      build_name(out, {prefix, path.base_name, ".", path.extension}))
    return true;
  name_too_long(path, (std::string(path.base_name) + "." + path.extension).c_str());
  return false;
}

// Existing target: P, D or N. GO_ON, or the status to end with.
Status settle_target(RunState &run, ArchiveState &arc) {
  int key;
  do {
    std::printf("Soubor jiz existuje; Prepsat, Doplnit, Nechat? ");
    dos::flush_console();
    key = dos::getche();
    if (key == dos::DOS_EOF) key = 'N';  // input ended: keep the target
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    std::printf("\n");
  } while (key != 'P' && key != 'D' && key != 'N');
  if (key == 'N') {
    drop_work_files(run, arc);
    return STOP_KEPT_TARGET;
  }
  arc.answered_overwrite = true;
  if (key == 'P') return GO_ON;

  // The target's own members first. One that cannot be read whole is not
  // taken member by member: the joined archive would replace it without
  // the members lost.
  switch (take_piece(run, arc, arc.output_name)) {
    case Taken::joined:
      return GO_ON;
    case Taken::absent:
      std::printf("Chyba otevreni %s.\n", arc.output_name);
      break;
    case Taken::chopped:
      std::printf("ZIP rozdelen na pokr.diskety; tato verse jej nezpracuje!\n");
      break;
    case Taken::refused:
    case Taken::unreadable:
      std::printf("Chyba cteni %s!\n", arc.output_name);
      break;
    case Taken::dropped:
    case Taken::write_failed:
      std::printf("Chyba zapisu do prac.souboru!\n");
      break;
    case Taken::fatal:   // reported
      break;
  }
  drop_after_write_error(run, arc);
  return STOP_FATAL;
}

// A source that would join a file a second time: the target (to be replaced
// or added to) or a source joined before it, however they are named (a
// link, another drive letter); reported. A source on a diskette is left
// alone: by the time it is asked for, another diskette may be in the drive,
// and the hard-disk target is never on one.
bool joined_before(const ArchiveState &arc, const char *source, const std::vector<std::string> &joined) {
  if (dos::same_file(source, arc.output_name)) {
    std::printf("Soubor %s je cilovy soubor, vynechavam!\n", source);
    return true;
  }
  for (const std::string &earlier : joined) {
    if (!dos::same_file(source, earlier.c_str())) continue;
    std::printf("Soubor %s jiz je spojen jako %s, vynechavam!\n", source, earlier.c_str());
    return true;
  }
  return false;
}

// Where the sources go on after one of them.
enum class Source { next, no_more, stop };   // the next source; Esc: none; STOP_FATAL

// One source: asked for first when it lies on a diskette drive, and asked
// for again after a read error there.
// `joined` holds the hard-disk sources joined so far.
Source join_source(RunState &run, ArchiveState &arc, const ResolvedPath &path, const char *source,
                   std::vector<std::string> &joined) {
  const bool on_diskette = diskette_drive(path.drive);
  if (!on_diskette && joined_before(arc, source, joined)) {
    run.exit_code |= EXIT_INCOMPLETE;
    return Source::next;
  }
  // On a diskette the second try that cannot be read takes what can be
  // read of it, member by member; on the hard disk the first.
  for (bool again = false;; again = true) {
    if (on_diskette) {
      if (ask_diskette(run, "Zalozte disketu, stisknete Enter, konec Esc...", path.drive) == KEY_ESC)
        return Source::no_more;
    }
    switch (take_piece(run, arc, source, !on_diskette || again)) {
      case Taken::joined:
        if (!on_diskette) joined.push_back(source);
        return Source::next;
      case Taken::absent:
        std::printf("Dilci soubor %s nenalezen.\n", source);
        return Source::next;
      case Taken::unreadable:
      case Taken::dropped:
        // A diskette that cannot be read is asked for again: cleaned, or a copy.
        if (on_diskette) continue;
        run.exit_code |= EXIT_INCOMPLETE;
        return Source::next;
      case Taken::chopped:
      case Taken::refused:
        run.exit_code |= EXIT_INCOMPLETE;
        return Source::next;
      case Taken::write_failed:
        std::printf("Chyba zapisu do prac.souboru!\n");
        drop_after_write_error(run, arc);
        return Source::stop;
      case Taken::fatal:
        return Source::stop;
    }
  }
}

}  // namespace

int manual_mode(RunState &run, ArchiveState &arc, int argc, char **argv) {
  if (argc < 1) {
    // No target after the switch: the usage text tells what is missing.
    print_usage();
    return STOP_USAGE;
  }
  // The diskette drives of the sources, before any question.
  for (int i = 1; i < argc; ++i) {
    const char *name = argv[i];
    if (!name[0] || name[1] != ':') continue;
    const unsigned char letter = upcase_char(static_cast<unsigned char>(name[0]), false);
    if (letter >= 'A' && letter <= 'Z' && diskette_letter(letter - 'A') &&
        !diskette_drive_ready(letter - 'A', false))
      return STOP_FATAL;
  }
  arc.answered_overwrite = false;
  const ResolvedPath target = resolve_path(run, argv[0]);
  if (target.status != GO_ON) return target.status;
  if (diskette_drive(target.drive)) {
    std::printf("Vystupni jednotkou nemuze byt disketa!\n");
    return STOP_FATAL;
  }
  if (!full_name(target, arc.output_name)) return STOP_FATAL;
  Status status = create_work_files(run, arc);
  if (status != GO_ON) return status;
  // The output's end record is an empty one, whatever the target's and the
  // sources' are: settled before the first piece.
  std::memset(arc.end_template, 0, zip::END_LEN);
  zip::put_signature(arc.end_template, zip::KIND_END);
  arc.end_saved = true;
  if (dos::exists(arc.output_name) && !dos::is_directory(arc.output_name)) {
    status = settle_target(run, arc);
    if (status != GO_ON) return status;
  }

  std::vector<std::string> joined;
  for (int i = 1; i < argc; ++i) {
    const ResolvedPath path = resolve_path(run, argv[i]);
    if (path.status != GO_ON) return path.status;
    char source[PATH_FIELD];
    if (!full_name(path, source)) continue;
    const Source next = join_source(run, arc, path, source, joined);
    if (next == Source::stop) return STOP_FATAL;
    if (next == Source::no_more) break;
  }
  status = assemble_output(run, arc);
  if (status != GO_ON) return status;
  report_check_summary(run);
  return run.exit_code;
}

}  // namespace joiner
