// The splitter's dialogs: diskette type and target drive, the choice of each
// archive, and the search for archives and programs in lists of directories.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/piece_set.h"
#include "common/text.h"
#include "splitter/front.h"

namespace {

// One key without echo; DOS_EOF when input ended.
int key_no_echo() { return dos::getch(); }

// One key with echo, upper-cased; the second byte of an extended key is
// dropped (the key then counts as 0). DOS_EOF when input ended.
int key_echo_upper(bool case_map) {
  int key = dos::getche();
  if (key == dos::DOS_EOF) return key;
  if (key == KEY_EXTENDED) return dos::getch() == dos::DOS_EOF ? dos::DOS_EOF : 0;
  return upcase_char(static_cast<unsigned char>(key), case_map);
}

// A one-key question answered by a or n: 'A' or 'N', or DOS_EOF when input
// ended.
int ask_yes_no(const char *question, bool case_map) {
  for (;;) {
    std::fputs(question, stdout);
    int answer = key_echo_upper(case_map);
    if (answer == dos::DOS_EOF) return answer;
    std::printf("\n");
    if (answer == 'A' || answer == 'N') return answer;
  }
}

bool copy_if_fits(char *dest, const std::string &src) {
  if (!path_fits(src.c_str())) return false;
  std::memcpy(dest, src.c_str(), src.size() + 1);
  return true;
}

// A normal file of that name exists; its length goes to `length`.
bool file_found(const char *path, long *length = nullptr) {
  dos::ffblk blk;
  if (std::strpbrk(path, "*?")) return false;
  if (dos::findfirst(path, &blk, 0) != 0) return false;
  if (length) *length = blk.ff_fsize;
  dos::findclose(&blk);
  return true;
}

// The last component of `path` has an extension: a default one is added
// only to a name without ("..\\SMALL" and "SUB.D\\SMALL" get one).
bool has_extension(const char *path) { return dos::fnsplit(path).flags & dos::EXTENSION; }

// A name or path upper-cased.
std::string upcased(std::string text, bool case_map) {
  upcase_name(text.data(), case_map);
  return text;
}

// What the walk over a directory list does with a match.
enum Pick { PICK_TAKE, PICK_NEXT, PICK_INPUT_ENDED };

// The walk over a directory list shared by find_in_dirs and find_in_path.
// `pick` is asked at each match.
template <typename Picker>
Located search_dirs(const RunValues &run, const char *dirs, const char *name,
                    char path[PATH_FIELD], const char *default_ext, bool dot_rule, Picker pick) {
  std::string list = upcased(dirs, run.case_map);
  int start_drive = dos::getdisk();
  char cwd_drive = run.current_dir[0] ? run.current_dir[0] : char('A' + start_drive);
  Located result = NOT_LOCATED;
  size_t pos = 0;
  while (pos <= list.size() && result == NOT_LOCATED) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    dos::PathParts parts = dos::fnsplit(entry.c_str());
    if (!parts.drive.empty() && parts.drive[0] != cwd_drive &&
        dos::setdisk(parts.drive[0] - 'A') != 0)
      continue;
    std::string candidate = parts.drive.empty() ? std::string(1, cwd_drive) + ":" : parts.drive;
    candidate += parts.dir;
    std::string last = parts.name + parts.ext;
    if (dot_rule && (last == "." || last == "..")) {
      candidate += last + "\\";
    } else if (!parts.name.empty()) {
      candidate += last + "\\";
    }
    candidate += name;
    candidate = upcased(candidate, run.case_map);
    if (default_ext && !has_extension(name)) candidate += default_ext;
    if (!path_fits(candidate.c_str()) || !file_found(candidate.c_str())) continue;
    const Pick picked = pick(candidate);
    if (picked == PICK_INPUT_ENDED) result = LOCATE_INPUT_ENDED;
    if (picked == PICK_TAKE) {
      copy_if_fits(path, candidate);
      result = LOCATED;
    }
  }
  dos::setdisk(start_drive);
  return result;
}

}  // namespace

bool find_in_dirs(const RunValues &run, const char *dirs, const char *name, char path[PATH_FIELD],
                  const char *default_ext) {
  return search_dirs(run, dirs, name, path, default_ext, true,
                     [](const std::string &) { return PICK_TAKE; }) == LOCATED;
}

Located find_in_path(const Settings &settings, const RunValues &run, const char *program,
                     char path[PATH_FIELD]) {
  const char *dirs = dos::getenv("PATH");
  if (!dirs) return NOT_LOCATED;
  return search_dirs(run, dirs, program, path, nullptr, false, [&](const std::string &candidate) {
    if (settings.confirm_skip) return PICK_TAKE;
    char question[PATH_FIELD + 40];
    std::snprintf(question, sizeof question, "Nalezeno %s - hledat dal ? [a/n] ", candidate.c_str());
    const int answer = ask_yes_no(question, run.case_map);
    if (answer == dos::DOS_EOF) return PICK_INPUT_ENDED;
    return answer == 'N' ? PICK_TAKE : PICK_NEXT;
  });
}

Located locate_program(const Settings &settings, const RunValues &run, const char *program,
                       char path[PATH_FIELD], char *length_text) {
  const Located along_path = find_in_path(settings, run, program, path);
  if (along_path == LOCATE_INPUT_ENDED) return LOCATE_INPUT_ENDED;
  bool just_found = along_path == LOCATED;
  if (!just_found) {
    path[0] = '\0';
    std::printf("%s nenalezen v PATH !\n", program);
  }
  std::string candidate = just_found ? path : "";
  bool found = false;
  long length = 0;
  for (;;) {
    if (!just_found) {
      std::printf("Napiste novou cestu k souboru %s: ", program);
      dos::flush_console();
      std::string dir;
      if (dos::read_word(dir) == dos::DOS_EOF) return LOCATE_INPUT_ENDED;
      if (!host_path_to_dos(dir)) continue;
      dir = dos::backslashed(dir);
      if (dir.empty() || dir.back() != '\\') dir += '\\';
      candidate = upcased(dir + program, run.case_map);
    }
    just_found = false;
    int answer;
    do {
      const bool fits = path_fits(candidate.c_str());
      found = fits && file_found(candidate.c_str(), &length);
      if (!fits) report_name_too_long(candidate.c_str());
      std::printf("Soubor %s %sbyl nalezen.", candidate.c_str(), found ? "" : "ne");
      if (settings.confirm_skip) {
        answer = 'N';
      } else {
        std::printf(" Pozadujete opakovani volby? [a/n]: ");
        answer = key_echo_upper(run.case_map);
        if (answer == dos::DOS_EOF) return LOCATE_INPUT_ENDED;
      }
      std::printf("\n");
    } while (answer != 'A' && answer != 'N');
    if (answer == 'N') break;
  }
  if (found)
    copy_if_fits(path, candidate);
  else
    path[0] = '\0';
  if (length_text) {
    if (!found) {
      std::printf("Dosazena delka %s B.\n", length_text);
    } else {
      std::snprintf(length_text, 20, "%ld", length);
      std::printf("Delka %s je %s B.\n", program, length_text);
    }
  }
  if (path[0] == '\0') {
    std::printf("Program %s nenalezen !\n", program);
    return NOT_LOCATED;
  }
  return LOCATED;
}

namespace {

// A key of `keys` read without echo, Enter taken as `enter_key`: each other
// key is echoed (an extended key as a new line) and answered by `again`
// until one of `keys` comes. The key as typed, or DOS_EOF.
int read_key_of(const char *keys, int enter_key, const char *again) {
  for (;;) {
    int key = key_no_echo();
    if (key == dos::DOS_EOF) return dos::DOS_EOF;
    if (key == KEY_ENTER) key = enter_key;
    if (key == KEY_EXTENDED) {
      // The scan code of an extended key.
      if (key_no_echo() == dos::DOS_EOF) return dos::DOS_EOF;
      std::printf("\n");
    } else {
      std::printf("%c\n", key);
      if (member_of(std::string(1, char(key)).c_str(), keys, 1, 0)) return key;
    }
    std::printf("%s", again);
  }
}

// The diskette type asked for, into settings.disk_type. GO_ON, or
// EXIT_INPUT_ENDED.
ExitStatus ask_disk_type(Settings &settings) {
  std::printf("Zvolte zpusob rozdeleni podle typu disket:\n  x - XT: 5,25\" 360KB\n");
  std::printf("  a - AT: 5,25\" 1,2MB\n  t - AT: 3,5\" 1,44MB\n");
  std::printf("Typ [x/a/t/Enter(=t)]: ");
  const int key =
      read_key_of("aAxXtT", 'T', "Stisknete, prosim, nekterou z klaves x/a/t/Enter(=t): ");
  if (key == dos::DOS_EOF) return EXIT_INPUT_ENDED;
  settings.disk_type = char(key);
  return GO_ON;
}

// The target drive asked for, into settings.target_drive; a diskette drive
// that is the current drive `current` is taken at the second asking.
// GO_ON, EXIT_FAILED when the diskette drive chosen cannot be used, or
// EXIT_INPUT_ENDED.
ExitStatus ask_target_drive(Settings &settings, char current, bool case_map) {
  std::printf("Pozadujete zapis na disk nebo diskety v A:, B: ? [d/a/b/Enter(=d)]: ");
  bool warned = false;
  for (;;) {
    const int key =
        read_key_of("aAbBdD", 'D', "Stisknete, prosim, nekterou z klaves d/a/b/Enter(=d): ");
    if (key == dos::DOS_EOF) return EXIT_INPUT_ENDED;
    char answer = char(upcase_char(static_cast<unsigned char>(key), case_map));
    if (answer != 'D' && answer == current && !warned) {
      warned = true;
      std::printf("POZOR, na teto jednotce mate aktualni adresar ! Opakujte: ");
      continue;
    }
    settings.target_drive = answer == 'D' ? 0 : answer;
    if (answer != 'D' && !diskette_drive_ready(answer - 'A', true)) return EXIT_FAILED;
    return GO_ON;
  }
}

}  // namespace

ExitStatus choose_disk(Settings &settings, RunValues &run) {
  std::memset(run.temp_chunk_template + std::strlen(run.temp_chunk_template) - 6, 'X', 6);
  run.full_margin = 4096;
  std::string cwd = dos::current_dir();
  if (!copy_if_fits(run.current_dir, cwd)) {
    report_dir_too_long(cwd.c_str());
    return EXIT_FAILED;
  }
  std::printf("Aktualni jednotka a adresar: %s\n", run.current_dir);

  int drive = dos::getdisk();
  char drive_letter = char('A' + drive);
  std::string temp_dir = piece_temp_dir();
  std::string temp_name = std::string(run.piece_temp_name) + ".ZIP";
  if (!copy_if_fits(run.piece_temp_path, temp_dir + temp_name)) {
    if (temp_dir.size() > 3) temp_dir.pop_back();
    report_dir_too_long(temp_dir.c_str(), temp_name.c_str());
    return EXIT_FAILED;
  }
  dos::remove_on_exit(run.piece_temp_path);

  bool type_given = settings.disk_type != 0;
  if (!type_given && ask_disk_type(settings) == EXIT_INPUT_ENDED) return EXIT_INPUT_ENDED;
  char type = char(upcase_char(static_cast<unsigned char>(settings.disk_type), run.case_map));
  run.disk_capacity = type == 'A'   ? settings.capacity_a
                      : type == 'T' ? settings.capacity_t
                      : type == 'F' ? settings.capacity_f
                      : type == 'E' ? settings.capacity_e
                                    : settings.capacity_x;
  // Blank 360 KB, 720 KB and 2.88 MB diskettes allocate two sectors a
  // cluster, the others one.
  run.alloc_unit = type == 'X' || type == 'F' || type == 'E' ? 1024 : 512;

  if (!type_given) return ask_target_drive(settings, drive_letter, run.case_map);
  if (drive <= 1 && settings.target_drive == 0) {
    std::printf("Vas aktualni adresar je na diskete %c: - ", drive_letter);
    std::printf("dilci soubory se zapisi sem.\n");
    settings.target_drive = drive_letter;
    if (std::strlen(run.current_dir) > 3)
      std::printf("Nezapomente po vyzve vlozit prazdnou disketu !\n");
  }
  return GO_ON;
}

namespace {

// The archive choose_zip found: its length, and the parts of its path with
// the drive and directory completed.
struct FoundZip {
  long length = 0;
  std::string drive, dir, name, ext;
  std::string where() const { return drive + dir; }
  std::string full() const { return drive + dir + name + ext; }
};

// Looks up the archive that the upper-cased `word` names. true with `zip`
// filled; false after the message that sends the user back to the name
// prompt.
bool find_zip(const Settings &settings, const RunValues &run, const std::string &word,
              FoundZip &zip) {
  std::string search = word;
  if (!has_extension(word.c_str())) search += ".ZIP";
  bool plain_name = word.find('\\') == std::string::npos && (word.size() < 2 || word[1] != ':');
  if (!path_fits(search.c_str())) {
    report_name_too_long(word.c_str());
    return false;
  }
  char found_path[PATH_FIELD] = {};
  bool found = false;
  // Wildcards name no one file.
  if (search.find_first_of("*?") == std::string::npos) {
    // A plain name is looked for in the /K list: after the name as given
    // with /K+, instead of it otherwise.
    bool in_dirs = settings.zip_dirs[0] && plain_name;
    if (settings.zip_dirs_after_cwd || !in_dirs)
      found = file_found(search.c_str()) && copy_if_fits(found_path, search);
    if (!found && in_dirs)
      found = find_in_dirs(run, settings.zip_dirs, word.c_str(), found_path, ".ZIP");
  }
  // Whichever way it was found, the length is taken from the file itself.
  if (found) zip.length = dos::file_length(found_path);

  dos::PathParts parts = dos::fnsplit(found_path);
  zip.drive = parts.drive.empty() ? dos::current_dir().substr(0, 2) : parts.drive;
  zip.dir = parts.dir;
  if (zip.dir.empty() || zip.dir[0] != '\\') {
    std::string cur;
    if (dos::getcurdir(zip.drive[0] - 'A', cur) != 0) cur = "\\";
    if (cur.back() != '\\') cur += '\\';
    zip.dir = cur + zip.dir;
  }
  zip.name = parts.name;
  zip.ext = parts.ext;
  if (found && !path_fits(zip.full().c_str())) {
    std::string where = zip.where();
    if (where.size() > 3) where.pop_back();
    report_dir_too_long(where.c_str(), (zip.name + zip.ext).c_str());
    return false;
  }
  if (!found || zip.length < 0) {
    std::printf("Soubor %s NEBYL nalezen! Napiste jine jmeno nebo '*'!\n", word.c_str());
    return false;
  }
  if (settings.target_drive && zip.drive[0] == settings.target_drive) {
    std::printf("Jednotku %s jste urcili k zapisu dilcich ZIP-souboru !\n", zip.drive.c_str());
    return false;
  }
  return true;
}

// Whether the pieces of `zip`, written to the current directory, may take
// the name of the archive or of files already there; the warning when so.
void watch_name_clash(const Settings &settings, RunValues &run, const FoundZip &zip) {
  size_t cwd_len = std::strlen(run.current_dir);
  run.name_clash_watch = settings.target_drive == 0 &&
                         zip.where().compare(0, cwd_len, run.current_dir) == 0;
  // An archive named like one of its own pieces.
  if (!(zip.name.size() == STEM_MAX + 2 && piece_number(zip.name.c_str(), STEM_MAX) >= 0))
    run.name_clash_watch = 0;
  if (settings.target_drive == 0) {
    char pattern[PATH_FIELD];
    piece_pattern(pattern, sizeof pattern, zip.name.c_str());
    dos::ffblk blk;
    for (int rc = dos::findfirst(pattern, &blk, 0); rc == 0; rc = dos::findnext(&blk)) {
      if (looks_like_piece(blk.ff_name.c_str())) run.name_clash_watch = 1;
    }
    dos::findclose(&blk);
  }
  if (run.name_clash_watch)
    std::printf("--\n==> POZOR, v akt.adr. muze dojit ke kolizi jmen ! <==\n--\n");
}

// The member list of `zip`, looked for with /L or when the name was
// `asked`, and then offered. GO_ON, or EXIT_INPUT_ENDED.
ExitStatus find_member_list(const Settings &settings, RunValues &run, const FoundZip &zip,
                            bool asked) {
  run.use_member_list = 0;
  run.member_list_path[0] = '\0';
  if (!settings.respect_list && !asked) return GO_ON;
  std::string list;
  bool list_found = false;
  if (settings.zip_dirs_after_cwd) {
    list = zip.name + ".LST";
    list_found = file_found(list.c_str());
  }
  if (!list_found) {
    list = zip.where() + zip.name + ".LST";
    list_found = file_found(list.c_str());
  }
  if (!list_found || !copy_if_fits(run.member_list_path, list)) return GO_ON;
  run.use_member_list = 1;
  std::printf("Nalezen soubor %s.\n", run.member_list_path);
  if (!asked) return GO_ON;
  const int answer = ask_yes_no("Pouzit jako seznam pro 1. dilci soubor ? [a/n] ", run.case_map);
  if (answer == dos::DOS_EOF) return EXIT_INPUT_ENDED;
  if (answer == 'N') run.use_member_list = 0;
  return GO_ON;
}

}  // namespace

ZipChoice choose_zip(Settings &settings, RunValues &run, const char *name) {
  const char *given = name;
  for (;;) {
    std::string word;
    bool asked = false;
    if (given) {
      word = given;
      given = nullptr;
    } else {
      std::printf("Napiste jmeno souboru pripadne i s jednotkou a cestou\n");
      std::printf(" (priponu '.ZIP' lze vynechat), nebo '*' (konec): ");
      dos::flush_console();
      if (dos::read_word(word) == dos::DOS_EOF || word[0] == '*') return ZIP_NONE;
      asked = true;
      if (!host_path_to_dos(word)) continue;
    }
    word = dos::backslashed(word);
    if (word.size() >= 2 && word[0] == '.' && word[1] == '\\') {
      std::string dir = run.current_dir;
      if (dir.back() != '\\') dir += '\\';
      word = dir + word.substr(2);
    }
    word = upcased(word, run.case_map);
    FoundZip zip;
    if (!find_zip(settings, run, word, zip)) continue;
    run.zip_length = int32_t(zip.length);
    copy_if_fits(run.zip_base, zip.name);
    copy_if_fits(run.zip_path, zip.full());
    std::printf("Umisteni souboru k uprave: %s\n", run.zip_path);
    watch_name_clash(settings, run, zip);
    if (find_member_list(settings, run, zip, asked) == EXIT_INPUT_ENDED) return ZIP_INPUT_ENDED;
    return ZIP_CHOSEN;
  }
}
