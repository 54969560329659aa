// The splitter's start: help text, banner, choice of the initialisation
// file, the switch loop and the check of switches that contradict /C.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "splitter/front.h"

namespace {

// Both help paths print this table: show_help on its own, and show_program_info for --help, which
// adds help_tail. Each entry carries its own newline because fputs adds none.
const char *const help_lines[] = {
    "\nPouziti:   dorvanek [prepinac]... [soubor]...\n",
    "Rozdeli ZIP soubory podle kapacity disket. Pouziva COPY a SORT popr. ZIP2EXE.\n",
    "Prepinace: /X[j:]     pro disketu XT 5,25\" (360 KB)\n",
    "           /A[j:]     pro disketu AT 5,25\" (1,2 MB)\n",
    "           /T[j:]     pro disketu    3,5\" (1,44 MB)\n",
    "           /F[j:]     pro disketu    3,5\" (720 KB)\n",
    "           /E[j:]     pro disketu    3,5\" (2,88 MB)\n",
    "                      (j=a|A|b|B - disketova jednotka A:, B:)\n",
    "           /V[-]      [ne]vynechat potvrzeni/zadani cest k programum\n",
    "           /ZP[n]     reserva pro PKUNZIP.EXE na 1.diskete sady\n",
    "           /ZPP[n]    reserva pro PKUNZIP.EXE na kazde diskete sady\n",
    "           /ZS[n]     reserva pro PKsfx (samorozbalovaci, plny)\n",
    "           /ZJ[n]     reserva pro PKsfx (samorozbalovaci, Junior)\n",
    "           /Zn        cislo 'n' udava velikost reservy v B\n",
    "           /K[-|adr]  plna cesta k adresari \"adr\", kde jsou ZIPy\n",
    "           /L[-]      [ne]respektovat seznam clenu k umisteni na\n",
    "                      1. disketu (<soubor>.LST pro <soubor>.ZIP)\n",
    "           /R[-]      [ne]vytvorit a rozsekat soubor dlouhych clenu\n",
    "           /C[-]      [ne]rozsekat zadany ZIP-soubor na casti\n",
    "           /S d_Unzip d_SFX d_SFXjr\n",
    "                      delky PKUNZIP a samorozbalovacich programu\n",
    "           /I[-|soub] [ne]pouzije se inic.soubor \"soub\"\n",
    "Soubory:   format ZIP/EXE, priponu uvest, je-li jina nez .ZIP\n",
    "Poznamka:  /ZS a /ZJ lze pouzit, najde-li se ZIP2EXE.EXE\n",
    "\t\t\t\t\t\tDorvanek v. 3.2\n",
};

// What --help adds to the help text: the drive mapping and the manual page.
const char *const help_tail[] = {
    "Jednotky:  DOS_DRIVE_<L>=adresar|obraz|zarizeni jednotky L: (C: jinak /)\n",
    "Navod:     man dorvanek\n",
};

// An empty argument is no switch. After a true result arg[1] may be read, as it is at worst the
// terminator (a lone "/").
bool is_switch(const char *arg) { return arg[0] == '/' || arg[0] == '-'; }

// The [SIZES] key of the capacity of diskette type `letter` (upper case).
OriginKey size_key(char letter) {
  switch (letter) {
    case 'X': return KEY_X;
    case 'A': return KEY_A;
    case 'F': return KEY_F;
    case 'E': return KEY_E;
    // T lands here. The switch loop calls this for X, A, T, F and E only, so a new type letter
    // needs its own case or it would mark KEY_T.
    default: return KEY_T;
  }
}

// Cuts src to size - 1 bytes and always terminates it; callers that must not lose the tail check
// the length first. The two buffers must not overlap.
void copy_field(char *dest, const char *src, size_t size) {
  std::snprintf(dest, size, "%s", src);
}

// The /K switch.
void switch_k(Settings &settings, const char *arg) {
  settings.origin[KEY_K] = ORIGIN_SWITCH;
  // Bare /K and /K- both empty the directory list; whatever follows the minus is not looked at.
  if (arg[2] == '\0' || arg[2] == '-') {
    settings.zip_dirs[0] = '\0';
    settings.zip_dirs_after_cwd = 0;
    return;
  }
  const char *value = arg + 2;
  int after_cwd = 0;
  // A plus in front of the list sets the flag and is not part of the list: /K+C:\ZIPS gives the
  // flag 1 and the list C:\ZIPS.
  if (*value == '+') {
    after_cwd = 1;
    ++value;
  }
  if (*value == '\0') {
    std::printf("V prepinaci /K chybi cesta!\n");
    return;
  }
  // A list too long for its field is not cut into other directories' names.
  if (char_count(value) > size_t(LIST_LIMIT)) {
    std::printf("Neznamy prepinac %s ignorovan.\n", arg);
    return;
  }
  // The list and its flag are stored together, after the checks, so a rejected /K leaves the
  // earlier pair as it was.
  copy_field(settings.zip_dirs, dos::backslashed(value).c_str(), sizeof settings.zip_dirs);
  settings.zip_dirs_after_cwd = after_cwd;
}

// Stores the text after /Z and then has it checked. A bare /Z leaves fill_spec unchanged, though
// the origin mark is already set by then.
void switch_z(Settings &settings, const char *arg) {
  settings.origin[KEY_Z] = ORIGIN_SWITCH;
  const char *value = arg + 2;
  if (*value == '\0') {
    std::printf("Prepinac /z bez dalsiho udaje ignorovan !\n");
    return;
  }
  // The copy must come before the check, because check_fill_spec shortens fill_spec in place when
  // it rejects the value.
  copy_field(settings.fill_spec, value, sizeof settings.fill_spec);
  FillCheck check = check_fill_spec(settings, value);
  if (check == FILL_BAD_START)
    std::printf("Prepinac %s chybne zadan !\n", arg);
  else if (check == FILL_BAD_NUMBER)
    std::printf("Prepinac %s chybne zadan (cislo)!\n", arg);
}

// The /S switch at argv[i]: GO_ON, or EXIT_FAILED after bad values.
ExitStatus switch_s(Settings &settings, int argc, char **argv, int i) {
  // Three values must follow the switch: with /S at index 1, argc has to be at least 5. All three
  // are checked before any is stored, so a failure changes no setting.
  bool ok = i + 3 < argc;
  for (int k = 1; ok && k <= 3; ++k) {
    const char *v = argv[i + k];
    // Nineteen characters and the terminator fill one 20-byte field of size_block.
    ok = member_of(v, "0123456789", 0, 1) != 0 && std::strlen(v) <= 19;
  }
  if (!ok) {
    std::printf("Chybne zadane delky po /S !\n");
    return EXIT_FAILED;
  }
  settings.origin[KEY_P] = settings.origin[KEY_S] = settings.origin[KEY_J] = ORIGIN_SWITCH;
  // Field 0 of the block holds its label, so the values go into fields 1 to 3 in the order
  // PKUNZIP, SFX, Junior. Clearing a field first leaves no bytes of a longer old text behind the
  // new one.
  for (int k = 1; k <= 3; ++k) {
    std::memset(settings.size_block[k], 0, sizeof settings.size_block[k]);
    copy_field(settings.size_block[k], argv[i + k], sizeof settings.size_block[k]);
  }
  return GO_ON;
}

}  // namespace

bool show_help(int argc, char **argv) {
  if (argc < 2) return false;
  const char *first = argv[1];
  // Takes "?" as the first or the second character, so "?", "/?" and "-?" all ask for help. The
  // test for an empty argument keeps first[1] from being read past the terminator.
  if (first[0] != '?' && (first[0] == '\0' || first[1] != '?')) return false;
  for (const char *line : help_lines) std::fputs(line, stdout);
  return true;
}

bool show_program_info(int argc, char **argv) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--version") == 0) {
    std::fputs("dorvanek 3.2\nSoucast balicku dorvanek " PACKAGE_VERSION ": dorvanek, melstor a doscmd.\n",
               stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--help") != 0) return false;
  for (const char *line : help_lines) std::fputs(line, stdout);
  for (const char *line : help_tail) std::fputs(line, stdout);
  return true;
}

// Looks through all arguments, also those behind the file names, and stops at the first /I. Its
// index goes into ini_arg, by which run_switches and check_drives recognise the argument later. An
// empty ini_name means that no initialisation file is read.
void choose_ini_file(int argc, char **argv, Settings &settings) {
  settings.ini_arg = -1;
  copy_field(settings.ini_name, "DORVANEK.INI", sizeof settings.ini_name);
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!is_switch(arg) || (arg[1] != 'i' && arg[1] != 'I')) continue;
    settings.ini_arg = i;
    const char *name = arg + 2;
    if (*name == '\0' || *name == '-') {
      settings.ini_name[0] = '\0';
    } else if (!path_fits(name)) {
      report_name_too_long(name);
      settings.ini_name[0] = '\0';
    } else {
      copy_field(settings.ini_name, dos::backslashed(name).c_str(), sizeof settings.ini_name);
    }
    return;
  }
}

// Expects fill_spec to hold a copy of value already, since it cuts the one at a position found in
// the other. The number may be missing after a letter: "S" is usable as it stands.
FillCheck check_fill_spec(Settings &settings, const char *value) {
  int skip = 0;
  if (member_of(value, "pPsSjJ", 1, 0)) {
    // Length of the letter prefix: 2 for "PP500", 1 for "P500", and 0 for a plain number.
    skip = member_of(value, "pP", 2, 1) ? 2 : 1;
  } else if (!member_of(value, "0123456789", 1, 0)) {
    settings.fill_spec[0] = '\0';
    return FILL_BAD_START;
  }
  const char *number = value + skip;
  if (*number != '\0' && !member_of(number, "0123456789", 0, 1)) {
    // Keeps the prefix and drops the bad number: "P12x" leaves "P". Without a prefix, "12x" leaves
    // an empty fill_spec, which means ask.
    settings.fill_spec[skip] = '\0';
    return FILL_BAD_NUMBER;
  }
  return FILL_USABLE;
}

// Handles switches up to the first argument that is not one and returns that index in first_file;
// it equals argc when no file is named. A repeated switch overwrites the earlier one. Only bad /S
// values end the run, while an unknown switch is reported and passed over.
ExitStatus run_switches(int argc, char **argv, Settings &settings, int &first_file, bool case_map) {
  int i = 1;
  for (; i < argc && is_switch(argv[i]); ++i) {
    const char *arg = argv[i];
    char letter = static_cast<char>(upcase_char(static_cast<unsigned char>(arg[1]), case_map));
    switch (letter) {
      case 'X':
      case 'A':
      case 'T':
      case 'F':
      case 'E': {
        // The letter is kept in the case it was typed.
        settings.disk_type = arg[1];
        char drive = static_cast<char>(upcase_char(static_cast<unsigned char>(arg[2]), case_map));
        // Each type switch sets the drive anew, so /Xb followed by /A ends with type A and drive
        // 0.
        settings.target_drive = (arg[2] != '\0' && (drive == 'A' || drive == 'B')) ? drive : 0;
        settings.origin[size_key(letter)] = ORIGIN_SWITCH;
        break;
      }
      case 'V':
      case 'L':
      case 'D':
      case 'R':
      case 'C': {
        // Only a minus right after the letter turns the setting off; /C, /C+ and /Cx all give 1.
        int value = arg[2] == '-' ? 0 : 1;
        switch (letter) {
          case 'V': settings.confirm_skip = value, settings.origin[KEY_V] = ORIGIN_SWITCH; break;
          case 'L': settings.respect_list = value, settings.origin[KEY_L] = ORIGIN_SWITCH; break;
          case 'D': settings.keep_work_list = value, settings.origin[KEY_D] = ORIGIN_SWITCH; break;
          case 'R': settings.chop_long_auto = value, settings.origin[KEY_R] = ORIGIN_SWITCH; break;
          default: settings.chop = value, settings.origin[KEY_C] = ORIGIN_SWITCH; break;
        }
        break;
      }
      case 'K': switch_k(settings, arg); break;
      case 'Z': switch_z(settings, arg); break;
      case 'S':
        if (switch_s(settings, argc, argv, i) != GO_ON) return EXIT_FAILED;
        // Steps over the three values; the loop's own increment then passes the switch itself.
        i += 3;
        break;
      case 'I':
        // The /I that choose_ini_file took has done its work by now. Any further /I falls through
        // and is reported as unknown.
        if (i == settings.ini_arg) break;
        [[fallthrough]];
      default: std::printf("Neznamy prepinac %s ignorovan.\n", arg); break;
    }
  }
  first_file = i;
  return GO_ON;
}

// Only prints the warning; the settings are const here and keep their values. /C may come from the
// initialisation file or the command line, but /R and /Z count only as switches. When both clash,
// the message names Z.
void check_conflicts(const Settings &settings) {
  if (settings.chop != 1 || settings.origin[KEY_C] == ORIGIN_START) return;
  bool r = settings.origin[KEY_R] == ORIGIN_SWITCH && settings.chop_long_auto == 1;
  bool z = settings.origin[KEY_Z] == ORIGIN_SWITCH && member_of(settings.fill_spec, "SJsj", 1, 0);
  if (!r && !z) return;
  std::printf("Konflikt parametru /C (C=Yes) a %s ! ", z ? "Z" : "R");
  std::printf("Parametr /C ma prednost.\n");
}

ExitStatus check_drives(const Settings &settings, int argc, char **argv, int first_file) {
  // The target, when the type is given too: otherwise the drive is asked for.
  if (settings.disk_type && settings.target_drive &&
      !diskette_drive_ready(settings.target_drive - 'A', true))
    return EXIT_FAILED;
  for (int i = first_file; i < argc; ++i) {
    const char *name = argv[i];
    // The test for an empty name comes first, so name[1] is read only when there is a first
    // character. Names without a drive prefix need no check.
    if (i == settings.ini_arg || !name[0] || name[1] != ':') continue;
    const unsigned char letter = upcase_char(static_cast<unsigned char>(name[0]), false);
    if (letter < 'A' || letter > 'Z') continue;
    if (diskette_letter(letter - 'A') && !diskette_drive_ready(letter - 'A', false)) return EXIT_FAILED;
  }
  return GO_ON;
}

std::string piece_temp_dir() {
  std::string dir;
  // Drive numbers start at 0 for A:, so this is true when the current drive is A: or B:. The
  // directory is then taken from C:, or its root when the current directory there cannot be told.
  if (dos::getdisk() <= 1) {
    std::string c_dir;
    if (dos::getcurdir(2, c_dir) != 0) c_dir.assign(1, '\\');
    dir = "C:" + c_dir;
  } else {
    dir = dos::current_dir();
  }
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

// Tries the names in order until one has no .ZIP file in the piece directory: 0 gives #&@AAAAA, 27
// gives #&@AAABB. The three signs and five letters make eight characters. Only this bare name is
// stored, without directory or extension. False means that all 26^5 names are taken.
bool make_piece_temp_name(RunValues &run) {
  std::string dir = piece_temp_dir();
  char name[16];
  for (int n = 0; n < 26 * 26 * 26 * 26 * 26; ++n) {
    int v = n;
    char letters[5];
    // Writes v in base 26 from the last letter to the first. The array has no terminator, hence
    // the precision in the format below.
    for (int k = 4; k >= 0; --k) letters[k] = char('A' + v % 26), v /= 26;
    std::snprintf(name, sizeof name, "#&@%.5s", letters);
    std::string candidate = dir + name + ".ZIP";
    if (!dos::exists(candidate.c_str())) {
      copy_field(run.piece_temp_name, name, sizeof run.piece_temp_name);
      return true;
    }
  }
  return false;
}

// Runs the start-up steps in order and hands over to main_loop. A step returning GO_ON lets the
// run continue; EXIT_DONE has the same value 0, so no step can end the run with it.
ExitStatus dorvanek_main(int argc, char **argv, const Engines &engines) {
  Settings settings;
  RunValues run;
  if (show_program_info(argc, argv)) return EXIT_DONE;
  bool have_temp_name = make_piece_temp_name(run);
  if (show_help(argc, argv)) return EXIT_HELP;
  dos::catch_interrupts();
  const DosProbe probe = probe_dos();
  run.shell = probe.shell;
  run.case_map = probe.case_map;
  std::printf("\nDorvanek 3.2 - rozdeleni ZIPu na dilci soubory.\n\n");
  // A host path among the arguments is a file name, whatever it begins
  // with: its DOS path from here on.
  DosArguments args;
  if (!args.take(argc, argv)) return EXIT_FAILED;
  // The new argv belongs to args, which therefore has to live until main_loop returns.
  argv = args.argv();
  choose_ini_file(argc, argv, settings);
  // Read before the switches are run, so that a value given on the command line replaces the one
  // from the file.
  if (settings.ini_name[0]) read_ini_file(settings, run.case_map);
  int first_file = argc;
  if (ExitStatus status = run_switches(argc, argv, settings, first_file, run.case_map); status != GO_ON)
    return status;
  check_conflicts(settings);
  if (ExitStatus status = check_drives(settings, argc, argv, first_file); status != GO_ON) return status;
  // The name was sought at the very start, but its failure is reported only here, so the help text
  // and switch errors come first.
  if (!have_temp_name) {
    // No failed call has set errno for this case, so it is set by hand for the message.
    errno = EEXIST;
    dos::print_error("Chyba");
    return EXIT_FAILED;
  }
  // A dialog may return EXIT_INPUT_ENDED, which is no exit status, so the result goes through
  // end_status.
  if (ExitStatus status = choose_disk(settings, run); status != GO_ON) return end_status(status);
  // Built only after choose_disk, because the object copies the drive and type and would not see a
  // later change in settings.
  TargetDisk disk(settings.target_drive, settings.disk_type, run.case_map);
  return main_loop(argc, argv, first_file, settings, run, disk, engines);
}
