// The set as a whole: what became of each numbered piece of one archive and
// of its chopped file. The piece loop and the chopped-file step enter what
// they met; the messages that name the pieces missing and the line that
// closes a join which lacks something read it.
#pragma once

#include <string>

#include "common/piece_set.h"  // MAX_PIECES

namespace joiner {

class SetTally {
 public:
  // A piece joined; also one joined in part (its lost members are named
  // where they are lost).
  void joined(int number);
  // A piece met but not joined: refused, unreadable, dropped half way. A
  // later copy of it that is joined makes it joined.
  void refused(int number);
  // A diskette refused because the number of its piece was joined already.
  void repeated() { repeats_ += 1; }
  // The chopped file joined, or met and left out (refused or incomplete).
  void chopped_joined() { chopped_ = Chopped::joined; }
  void chopped_left_out() { chopped_ = Chopped::left_out; }

  bool is_joined(int number) const;
  // A piece of the set that is not in the join: a number below the highest
  // one joined that was not joined, or a piece refused and never joined.
  bool missing(int number) const;
  // Nothing missing, repeated or left out.
  bool complete() const;
  bool any_joined() const { return highest_ > 0 || chopped_ == Chopped::joined; }
  bool chopped_in() const { return chopped_ == Chopped::joined; }
  // The numbers joined, in runs: "01, 03-05".
  std::string joined_list() const;

 private:
  enum class State : unsigned char { none, joined, refused };
  enum class Chopped : unsigned char { none, joined, left_out };
  State state_[MAX_PIECES + 1] = {};
  int highest_ = 0;   // the highest number joined
  int repeats_ = 0;
  Chopped chopped_ = Chopped::none;
};

}  // namespace joiner
