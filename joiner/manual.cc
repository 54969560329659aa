// Manual mode: an explicit list of archives joined into a named target,
// optionally behind the target's own members.
#include <cstdio>
#include <cstring>
#include <string>

#include "joiner/joiner.h"

namespace joiner {

namespace {

// Drive, directory, base name and extension of `path` into `out`; false
// when it does not fit, after the refusal is printed.
bool full_name(const ResolvedPath &path, char *out) {
  char prefix[PATH_FIELD];
  int tail = int(std::strlen(path.base_name) + 1 + std::strlen(path.extension));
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

  arc.piece_stream = dos::fopen(arc.output_name, "rb");
  if (!arc.piece_stream) {
    std::printf("Chyba otevreni %s.\n", arc.output_name);
    drop_work_files(run, arc);
    return STOP_FATAL;
  }
  const Piece piece = validate_piece(arc, arc.output_name);
  if (piece.kind != PieceKind::zip) {
    if (piece.kind == PieceKind::chopped) {
      std::printf("ZIP rozdelen na pokr.diskety; tato verse jej nezpracuje!\n");
      dos::fclose(arc.piece_stream);
      arc.piece_stream = nullptr;
    } else {
      std::printf("Chyba cteni %s!\n", arc.output_name);
    }
    drop_work_files(run, arc);
    return STOP_FATAL;
  }
  arc.pieces_done += 1;
  if (transfer_piece(arc, piece, arc.output_name) != 0) {
    std::printf("Chyba zapisu do prac.souboru!\n");
    drop_work_files(run, arc);
    return STOP_FATAL;
  }
  std::printf("OK\n");
  report_failed_members(run);
  return GO_ON;
}

}  // namespace

int manual_mode(RunState &run, ArchiveState &arc, int argc, char **argv) {
  if (argc < 1) {
    // No target after the switch: the usage text tells what is missing.
    print_usage();
    return STOP_USAGE;
  }
  arc.answered_overwrite = false;
  const ResolvedPath target = resolve_path(run, argv[0]);
  if (target.status != GO_ON) return target.status;
  if (target.drive < 2) {
    std::printf("Vystupni jednotkou nemuze byt disketa!\n");
    return STOP_FATAL;
  }
  if (!full_name(target, arc.output_name)) return STOP_FATAL;
  std::memset(arc.end_template, 0, zip::END_LEN);
  zip::put_signature(arc.end_template, zip::KIND_END);

  Status status = create_work_files(run, arc);
  if (status != GO_ON) return status;
  if (dos::exists(arc.output_name) && !dos::is_directory(arc.output_name)) {
    status = settle_target(run, arc);
    if (status != GO_ON) return status;
  }

  for (int i = 1; i < argc; ++i) {
    const ResolvedPath path = resolve_path(run, argv[i]);
    if (path.status != GO_ON) return path.status;
    char source[PATH_FIELD];
    if (!full_name(path, source)) continue;
    if (path.drive < 2) {
      Key key = diskette_prompt(run, "Zalozte disketu, stisknete Enter, konec Esc...");
      if (key == KEY_ESC) break;
      dos::disk_confirmed(path.drive, 0);
    }
    arc.piece_stream = dos::fopen(source, "rb");
    if (!arc.piece_stream) {
      std::printf("Dilci soubor %s nenalezen.\n", source);
      continue;
    }
    const Piece piece = validate_piece(arc, source);
    if (piece.kind == PieceKind::chopped) {
      dos::fclose(arc.piece_stream);
      arc.piece_stream = nullptr;
    }
    // A diskette that cannot be read is asked for again: cleaned, or a copy.
    if (piece.kind == PieceKind::unreadable && path.drive < 2) {
      --i;
      continue;
    }
    if (piece.kind != PieceKind::zip) {
      run.exit_code |= EXIT_INCOMPLETE;
      continue;
    }
    const PieceMark mark = mark_piece(run, arc);
    arc.pieces_done += 1;
    const Transfer moved = transfer_piece(arc, piece, source);
    if (moved == TRANSFER_UNREADABLE) {
      if (drop_piece(run, arc, mark) != GO_ON) return STOP_FATAL;
      if (path.drive < 2)
        --i;
      else
        run.exit_code |= EXIT_INCOMPLETE;
      continue;
    }
    if (moved != TRANSFER_DONE) {
      std::printf("Chyba zapisu do prac.souboru!\n");
      return STOP_FATAL;
    }
    std::printf("OK\n");
    report_failed_members(run);
  }
  status = assemble_output(run, arc);
  if (status != GO_ON) return status;
  report_check_summary(run);
  return run.exit_code;
}

}  // namespace joiner
