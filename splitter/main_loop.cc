// The loop over the archives: the initial fill of the first diskette, the
// reserve it asks for, the engine call and its result, the continuation menu.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "splitter/front.h"

namespace {

constexpr int FILL_LINE_MAX = 78;

// A line typed at the fill prompt, echoed; Backspace and the left arrow
// delete the last character. false when input ended.
bool read_fill_line(std::string &line) {
  line.clear();
  for (;;) {
    int key = dos::getch();
    if (key == dos::DOS_EOF) return false;
    if (key == KEY_ENTER) return true;
    bool erase = key == KEY_BACKSPACE;
    if (key == KEY_EXTENDED) {
      int scan = dos::getch();
      if (scan == dos::DOS_EOF) return false;
      erase = scan == SCAN_LEFT;
      if (!erase) continue;
    }
    if (erase) {
      if (!line.empty()) {
        line.pop_back();
        std::fputs("\b \b", stdout);
      }
      continue;
    }
    if ((key < 32 && key != '\t') || key == KEY_DELETE || int(line.size()) >= FILL_LINE_MAX) continue;
    line += char(key);
    std::putchar(key);
  }
}

// A decimal number of fill_text; false when none could be read or it does
// not fit 32 bits.
bool read_number(const char *text, int32_t &value) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > 0x7FFFFFFFLL) return false;
  }
  value = int32_t(negative ? -v : v);
  return true;
}

// Value of a digit text, saturated above the 32-bit range.
long long digits_value(const char *text) {
  long long v = 0;
  for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > 0xFFFFFFFFLL) v = 0xFFFFFFFFLL + 1;
  }
  return v;
}

bool sfx_offered(const RunValues &run) { return !run.zip2exe_looked_up || run.zip2exe_found; }

bool accepted_fill(const RunValues &run, int32_t &fill) {
  return read_number(run.fill_text, fill) && fill >= 0 && fill < run.disk_capacity;
}

void print_fill_box(const RunValues &run) {
  const char *stars = "**********************************************************************\n";
  std::fputs(stars, stdout);
  std::fputs("* Napiste pocatecni zaplneni diskety. Pokud stisknete pouze 'Enter', *\n", stdout);
  if (!run.has_carry_fill)
    std::fputs("* bude prevzata nula.                                                *\n", stdout);
  else
    std::fputs("* bude prevzato zaplneni posledni diskety z predchoziho trideni.     *\n", stdout);
  std::fputs("* Napisete-li: - 'p', bude dosazena delka souboru PKUNZIP.EXE,       *\n", stdout);
  std::fputs("*              - 'pp',jako 'p', ale reserva se tyka kazde diskety,   *\n", stdout);
  if (sfx_offered(run)) {
    std::fputs("*              - 's', budou ZIP-soubory prevedeny na samorozbalovaci,*\n", stdout);
    std::fputs("*              - 'j', jako 's', ale pripoji se PKsfx Junior (kratsi).*\n", stdout);
  }
  std::fputs(stars, stdout);
}

// The fill of the previous archive's last diskette, which is the first one
// of this archive when something is on it.
void take_carry_fill(RunValues &run, TargetDisk &disk) {
  std::snprintf(run.fill_text, sizeof run.fill_text, "%ld", long(run.carry_fill));
  if (run.carry_fill != 0) disk.skip_next_prompt();
}

// The fill asked for at the prompt, into `fill`. The result of the last
// resolve_fill (FILL_RESOLVED when none was made), or FILL_INPUT_ENDED.
FillResolved ask_fill(Settings &settings, RunValues &run, TargetDisk &disk, int32_t &fill) {
  char grouped[16];
  FillResolved resolved = FILL_RESOLVED;
  for (;;) {
    print_fill_box(run);
    std::printf("Pocatecni zaplneni diskety (mensi nez %s): ",
                group_digits(run.disk_capacity, grouped));
    std::string line;
    if (!read_fill_line(line)) return FILL_INPUT_ENDED;
    std::printf("\n");
    if (line.empty()) {
      if (!run.has_carry_fill)
        std::snprintf(run.fill_text, sizeof run.fill_text, "0");
      else
        take_carry_fill(run, disk);
    } else {
      std::string allowed = "0123456789pP";
      if (settings.chop == 0 && sfx_offered(run)) allowed += "sSjJ";
      const char *input = line.c_str();
      const char *number = input;
      if (!member_of(input, allowed.c_str(), 1, 0)) {
        std::printf("Udaj chybne zadan !\n");
        run.fill_text[0] = '\0';
      } else if (!member_of(input, "0123456789", 1, 0)) {
        number = input + (member_of(input, "pP", 2, 1) ? 2 : 1);
      }
      if (*number == '\0' || member_of(number, "0123456789", 0, 1)) {
        resolved = resolve_fill(settings, run, input);
        if (resolved == FILL_INPUT_ENDED) return resolved;
      } else {
        std::printf("Udaj chybne zadan (cislo)!\n");
        run.fill_text[0] = '\0';
      }
    }
    if (accepted_fill(run, fill)) return resolved;
    std::printf("Napiste 'p', 'pp'%s nebo cislo 1 az %s !\n",
                settings.chop == 0 && sfx_offered(run) ? ", 's', 'j'" : "",
                group_digits(run.disk_capacity, grouped));
  }
}

// The continuation state, named by its letter in the closing line.
enum Continuation : char {
  NEXT_ZIP = 'D',
  QUIT = 'Q',
  CANCEL = 'C',
  MENU_INPUT_ENDED = 0,  // input ended at the menu
};

// The continuation menu: NEXT_ZIP, QUIT or CANCEL, or MENU_INPUT_ENDED.
Continuation continuation_menu(bool case_map) {
  for (;;) {
    std::printf("Trideni hotovo. Moznosti pokracovani:\n");
    std::printf("  dalsi  (D) - zpracovani dalsiho souboru .ZIP,\n");
    std::printf("  quit   (Q) - normalni ukonceni,\n");
    std::printf("  cancel (C) - ukonceni chybovym kodem.\n");
    std::printf("Stisknete klavesu d/c/q (Dalsi/Quit/Cancel): ");
    int key = dos::getche();
    if (key == dos::DOS_EOF) return MENU_INPUT_ENDED;
    if (key == KEY_EXTENDED && dos::getch() == dos::DOS_EOF) return MENU_INPUT_ENDED;
    std::printf("\n");
    char c = char(upcase_char(static_cast<unsigned char>(key), case_map));
    if (key != KEY_EXTENDED && std::strchr("DCQ", c)) return Continuation(c);
    std::printf("Stisknete, prosim, klavesu 'd', 'q', popr. 'c'!\n");
  }
}

// The initial fill of the archive's first diskette, typed or from
// fill_spec or carried over, into `fill`, with the programs it asks for.
// GO_ON; EXIT_BAD_FILL after "Chybna hodnota /z%s !"; EXIT_FAILED when a
// program it needs was not found; EXIT_INPUT_ENDED.
ExitStatus settle_fill(Settings &settings, RunValues &run, TargetDisk &disk, int32_t &fill) {
  FillResolved resolved = FILL_RESOLVED;
  if (settings.fill_spec[0] == '\0') {
    resolved = ask_fill(settings, run, disk, fill);
  } else {
    if (!run.has_carry_fill)
      resolved = resolve_fill(settings, run, settings.fill_spec);
    else
      take_carry_fill(run, disk);
    if (resolved == FILL_INPUT_ENDED) return EXIT_INPUT_ENDED;
    if (!accepted_fill(run, fill)) {
      std::printf("Chybna hodnota /z%s !\n", settings.fill_spec);
      return EXIT_BAD_FILL;
    }
  }
  if (resolved == FILL_INPUT_ENDED) return EXIT_INPUT_ENDED;
  if (resolved == FILL_PROGRAM_MISSING) {
    std::printf("Nebyl nalezen program nutny k vykonani funkce.\n");
    return EXIT_FAILED;
  }
  return GO_ON;
}

// The engine's result for the archive: true when the run ends at once with
// `status` (after its message); false when the loop goes on, or ends by
// `state` CANCEL when the user gave up at a diskette prompt.
bool ends_run(EngineResult result, const RunValues &run, Continuation &state, ExitStatus &status) {
  switch (result) {
    case ENGINE_DONE: return false;
    case ENGINE_GAVE_UP: state = CANCEL; return false;
    // The answer to the question about an over-long member ends the
    // program at once.
    case ENGINE_QUIT: status = EXIT_DONE; break;
    case ENGINE_CANCELLED: status = EXIT_CANCELLED; break;
    case ENGINE_BAD_FORMAT:
      std::printf("Chybny format souboru %s !\n", archive_file_name(run));
      status = EXIT_BAD_ZIP;
      break;
    case ENGINE_NEEDS_ZIP64: status = EXIT_BAD_ZIP; break;
    case ENGINE_FILE_ERROR:
      std::printf("Nedostatek mista pro pracovni soubory!\n");
      status = EXIT_FAILED;
      break;
    case ENGINE_SORT_FAILED:
      std::printf("Nezdaril se SORT, nedostatek mista ?!\n");
      status = EXIT_FAILED;
      break;
    default: status = EXIT_FAILED; break;
  }
  return true;
}

// The loop proper; EXIT_INPUT_ENDED when input ended at a dialog.
ExitStatus run_loop(int argc, char **argv, int first_file, Settings &settings, RunValues &run,
                    TargetDisk &disk, const Engines &engines) {
  Continuation state = NEXT_ZIP;
  bool names_given = first_file < argc;
  int next = first_file;
  char grouped[16];
  while (state == NEXT_ZIP) {
    const char *name = nullptr;
    if (names_given) {
      if (next == settings.ini_arg) ++next;
      if (next >= argc) {
        state = QUIT;
        break;
      }
      name = argv[next++];
    }
    const ZipChoice chosen = choose_zip(settings, run, name);
    if (chosen == ZIP_INPUT_ENDED) return EXIT_INPUT_ENDED;
    if (chosen == ZIP_NONE) {
      state = CANCEL;
      break;
    }

    int32_t fill = 0;
    if (ExitStatus status = settle_fill(settings, run, disk, fill); status != GO_ON) return status;
    if (settings.chop == 1) run.reserve_every_disk = 0;
    std::printf("Pocatecni zaplneni diskety je %s.\n", group_digits(fill, grouped));
    int32_t unit = run.alloc_unit > 0 ? run.alloc_unit : 1;
    run.disk_fill = int32_t((int64_t(fill) + unit - 1) / unit * unit);
    if (run.reserve_kind != RESERVE_NONE && run.reserve_every_disk && !run.has_carry_fill)
      run.unzip_reserve = run.disk_fill;

    EngineResult result = settings.chop == 1 ? engines.chop(settings, run, disk)
                                             : engines.split(settings, run, disk);
    disk.stop_skipping();
    if (ExitStatus status = GO_ON; ends_run(result, run, state, status)) return status;
    if (state == CANCEL) break;
    state = names_given ? NEXT_ZIP : continuation_menu(run.case_map);
    if (state == MENU_INPUT_ENDED) return EXIT_INPUT_ENDED;
    run.carry_fill = run.disk_capacity - run.disk_fill >= run.full_margin ? run.disk_fill : 0;
    run.has_carry_fill = true;
  }
  std::printf("Program ukoncen - %c.\n", char(state));
  return state == CANCEL ? EXIT_CANCELLED : EXIT_DONE;
}

}  // namespace

FillResolved resolve_fill(Settings &settings, RunValues &run, const char *fill) {
  char first = fill[0];
  if (first == 'p' || first == 'P') {
    if (!run.unzip_looked_up) {
      run.unzip_looked_up = 1;
      // A PKUNZIP.EXE that is not found is no error: its assumed length
      // stays.
      const Located located =
          locate_program(settings, run, "PKUNZIP.EXE", run.unzip_path, settings.unzip_size_text());
      if (located == LOCATE_INPUT_ENDED) return FILL_INPUT_ENDED;
    }
    run.reserve_kind = RESERVE_UNZIP;
    long long reserve = digits_value(settings.unzip_size_text());
    const char *number = fill + 1;
    run.reserve_every_disk = 0;
    if (fill[1] == 'p' || fill[1] == 'P') {
      run.reserve_every_disk = 1;
      number = fill + 2;
    }
    if (*number) reserve += digits_value(number);
    std::snprintf(run.fill_text, sizeof run.fill_text, "%lld", reserve);
    return FILL_RESOLVED;
  }
  if (first == 's' || first == 'S' || first == 'j' || first == 'J') {
    FillResolved result = FILL_RESOLVED;
    if (!run.zip2exe_looked_up) {
      run.zip2exe_looked_up = 1;
      const Located located =
          locate_program(settings, run, "ZIP2EXE.EXE", run.zip2exe_path, nullptr);
      if (located == LOCATE_INPUT_ENDED) return FILL_INPUT_ENDED;
      run.zip2exe_found = located == LOCATED;
      if (!run.zip2exe_found) result = FILL_PROGRAM_MISSING;
    }
    run.reserve_kind = (first == 's' || first == 'S') ? RESERVE_SFX : RESERVE_JUNIOR;
    run.reserve_every_disk = 0;
    std::snprintf(run.fill_text, sizeof run.fill_text, "%s", fill[1] ? fill + 1 : "0");
    return result;
  }
  std::snprintf(run.fill_text, sizeof run.fill_text, "%s", fill);
  return FILL_RESOLVED;
}

ExitStatus end_status(ExitStatus status) {
  if (status != EXIT_INPUT_ENDED) return status;
  dos::report_input_ended();
  return EXIT_CANCELLED;
}

ExitStatus main_loop(int argc, char **argv, int first_file, Settings &settings, RunValues &run,
                     TargetDisk &disk, const Engines &engines) {
  return end_status(run_loop(argc, argv, first_file, settings, run, disk, engines));
}
