// The set bookkeeping of one archive, and the messages that read it: the
// pieces missing, named when the piece loop ends, and the line that closes
// a join which lacks something.
#include "joiner/set_tally.h"

#include <cstdio>

#include "joiner/joiner.h"

namespace joiner {

namespace {

// Keeps every index inside state_, whose slot 0 stays unused; numbers outside 1 to MAX_PIECES are
// ignored by the callers.
bool numbered(int number) { return number >= 1 && number <= MAX_PIECES; }

}  // namespace

void SetTally::joined(int number) {
  if (!numbered(number)) return;
  state_[number] = State::joined;
  // Only a joined piece raises highest_, so a refused one does not make the numbers below it count
  // as missing.
  if (number > highest_) highest_ = number;
}

void SetTally::refused(int number) {
  // Joined is final: a bad copy met later must not undo it.
  if (numbered(number) && state_[number] != State::joined) state_[number] = State::refused;
}

bool SetTally::is_joined(int number) const { return numbered(number) && state_[number] == State::joined; }

bool SetTally::missing(int number) const {
  if (!numbered(number) || state_[number] == State::joined) return false;
  // With 1 and 4 joined and 6 refused, highest_ is 4: 2, 3 and 6 are missing, 5 is not.
  return state_[number] == State::refused || number < highest_;
}

bool SetTally::complete() const {
  if (repeats_ > 0 || chopped_ == Chopped::left_out) return false;
  for (int n = 1; n <= MAX_PIECES; ++n)
    if (missing(n)) return false;
  return true;
}

std::string SetTally::joined_list() const {
  std::string out;
  for (int n = 1; n <= MAX_PIECES; ++n) {
    if (!is_joined(n)) continue;
    int last = n;
    while (last < MAX_PIECES && is_joined(last + 1)) ++last;
    char run[16];
    if (last == n)
      std::snprintf(run, sizeof run, "%02d", n);
    else
      std::snprintf(run, sizeof run, "%02d-%02d", n, last);
    if (!out.empty()) out += ", ";
    out += run;
    // Resumes after the run: for 03-05, n becomes 5 and the loop goes on at 6.
    n = last;
  }
  return out;
}

void report_missing_pieces(RunState &run, ArchiveState &arc) {
  for (int n = 1; n <= MAX_PIECES; ++n) {
    if (!arc.set.missing(n)) continue;
    // The number is written into the archive's own piece_name, which keeps the last missing number
    // afterwards.
    put_number(arc.piece_name + arc.digit_position, n);
    std::printf("Dilci soubor %s chybi!\n", arc.piece_name);
    run.exit_code |= EXIT_INCOMPLETE;
  }
}

void report_joined_set(const ArchiveState &arc) {
  const SetTally &set = arc.set;
  if (set.complete() || !set.any_joined()) return;
  const std::string pieces = set.joined_list();
  // Something was joined, yet no numbered piece, so it can only be the chopped file.
  if (pieces.empty())
    std::printf("Spojen jen sekany soubor.\n");
  else if (set.chopped_in())
    std::printf("Spojeny dilci soubory %s a sekany soubor.\n", pieces.c_str());
  else
    std::printf("Spojeny dilci soubory %s.\n", pieces.c_str());
}

}  // namespace joiner
