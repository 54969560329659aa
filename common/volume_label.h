// Diskette volume labels, read and written straight in the boot sector and
// the root directory by absolute sector access: the PKBACK# labels of the
// chopped file's diskettes.
#pragma once

#include "common/piece_set.h"  // LABEL_FIELD

enum class LabelResult {
  done,         // written, or read (a label or none)
  not_written,  // a sector could not be written, or the root has no slot
  unreadable,   // a sector could not be read
};

// Gives the diskette in `drive_letter` the 11-character `label`: in the root
// directory (the label's own entry again, else the first deleted entry,
// else the end of the directory; never an entry in use) and in the boot
// sector's label field where its extended parameter block is. A failed
// sector access is reported ("Chyba" and the system's text), a full root
// directory by a line of its own.
LabelResult write_volume_label(char drive_letter, const char *label);

// The volume label of the diskette in drive `drive` (0 = A:) into `label`:
// its 11 characters as stored, or "" when it has none. unreadable (reported
// with "Chyba" and the system's text, `label` left as it was) when a sector
// cannot be read.
LabelResult read_volume_label(char label[LABEL_FIELD], int drive);
