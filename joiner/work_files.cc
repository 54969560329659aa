// The joiner's two work files: created for every archive, dropped, and the
// mark that a piece, the chopped file or one of its segments is taken back
// to when it cannot be taken whole.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "joiner/joiner.h"

namespace joiner {

namespace {

void close_stream(dos::Stream *&s) {
  if (s) dos::fclose(s);
  s = nullptr;
}

// Replaces work file `name` (open as `stream`) by its first `length` bytes,
// open again for writing at its end. The whole file as it was is kept
// under the name put into `kept` when that is given (removed on every way
// out), else removed. 0, or the errno of the failure.
int cut_back(const char *name, dos::Stream *&stream, int64_t length, char *kept = nullptr) {
  close_stream(stream);
  char old_name[PATH_FIELD] = "MELSTXXXXXX";
  if (!dos::mktemp(old_name)) return errno ? errno : EEXIST;
  // The old copy is removed on every way out, and then let go of, so that
  // the list of files to remove does not grow with every cut.
  dos::remove_on_exit(old_name);
  if (dos::rename(name, old_name) != 0) {
    const int error = errno;
    dos::keep_on_exit(old_name);
    return error;
  }
  int in = dos::open(old_name, dos::O_READ);
  stream = dos::fopen(name, "wb");
  int error = in >= 0 && stream ? 0 : errno;
  unsigned char block[COPY_BLOCK];
  while (!error && length > 0) {
    int got = dos::read(in, block, unsigned(length < COPY_BLOCK ? length : COPY_BLOCK));
    if (got <= 0) error = got < 0 ? errno : EIO;
    else if (dos::fwrite(block, 1, size_t(got), stream) != size_t(got)) error = dos::ferror_code(stream);
    length -= got;
  }
  if (in >= 0) dos::close(in);
  if (kept && !error) {
    std::strcpy(kept, old_name);
    return 0;
  }
  dos::remove(old_name);
  dos::keep_on_exit(old_name);
  return error;
}

}  // namespace

Status create_work_files(RunState &run, ArchiveState &arc) {
  arc.directory_file = dos::fopen(run.directory_name, "wb");
  if (!arc.directory_file) {
    std::printf("Ch.prac.Adr.!\n");
    return STOP_FATAL;
  }
  arc.members_file = dos::fopen(run.members_name, "wb");
  if (!arc.members_file) {
    std::printf("Ch.prac.Clen!\n");
    close_stream(arc.directory_file);
    return STOP_FATAL;
  }
  arc.entry_count = 0;
  arc.members_length = 0;
  arc.directory_length = 0;
  arc.pieces_done = 0;
  arc.end_saved = false;
  arc.set = SetTally();
  arc.front = FrontMembers();
  return GO_ON;
}

void close_work_files(ArchiveState &arc) {
  close_stream(arc.directory_file);
  close_stream(arc.members_file);
}

void drop_work_files(RunState &run, ArchiveState &arc) {
  close_work_files(arc);
  dos::remove(run.directory_name);
  dos::remove(run.members_name);
}

void report_work_file_error(const char *name, bool reading, int error) {
  const std::string full = dos::full_path(name);
  std::printf("Soubor %s nelze %s: %s!\n", full.empty() ? name : full.c_str(), reading ? "precist" : "zapsat",
              std::strerror(error));
}

void drop_after_write_error(RunState &run, ArchiveState &arc) {
  if (arc.members_file && dos::ferror(arc.members_file))
    report_work_file_error(run.members_name, false, dos::ferror_code(arc.members_file));
  else if (arc.directory_file && dos::ferror(arc.directory_file))
    report_work_file_error(run.directory_name, false, dos::ferror_code(arc.directory_file));
  drop_work_files(run, arc);
}

Status set_aside(RunState &run, ArchiveState &arc, int64_t length, char *aside) {
  const int error = cut_back(run.members_name, arc.members_file, length, aside);
  if (!error) {
    arc.members_length = length;
    return GO_ON;
  }
  std::printf("Chyba zapisu do prac.souboru!\n");
  report_work_file_error(run.members_name, false, error);
  drop_work_files(run, arc);
  return STOP_FATAL;
}

void drop_aside(const char *aside) {
  dos::remove(aside);
  dos::keep_on_exit(aside);
}

WorkMark set_mark(const ArchiveState &arc) {
  WorkMark m;
  m.members_length = arc.members_length;
  m.directory_length = arc.directory_length;
  m.entry_count = arc.entry_count;
  m.pieces_done = arc.pieces_done;
  m.end_saved = arc.end_saved;
  if (arc.checker) m.check = arc.checker->mark();
  m.front = arc.front;
  return m;
}

Status roll_back(RunState &run, ArchiveState &arc, const WorkMark &mark) {
  const char *name = run.members_name;
  int error = cut_back(name, arc.members_file, mark.members_length);
  if (!error) {
    name = run.directory_name;
    error = cut_back(name, arc.directory_file, mark.directory_length);
  }
  if (error) {
    std::printf("Chyba zapisu do prac.souboru!\n");
    report_work_file_error(name, false, error);
    drop_work_files(run, arc);
    return STOP_FATAL;
  }
  arc.members_length = mark.members_length;
  arc.directory_length = mark.directory_length;
  arc.entry_count = mark.entry_count;
  arc.pieces_done = mark.pieces_done;
  arc.end_saved = mark.end_saved;
  // A front record taken back out is no longer met, and a slot it filled
  // is empty again.
  arc.front = mark.front;
  // Members taken back out of the output are not counted by the check either.
  if (arc.checker) arc.checker->roll_back(mark.check);
  return GO_ON;
}

}  // namespace joiner
