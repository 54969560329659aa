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
// delete the last character.
std::string read_fill_line() {
  std::string line;
  for (;;) {
    int key = dos::getch();
    if (key == dos::DOS_EOF) dos::input_ended();
    if (key == KEY_ENTER) return line;
    bool erase = key == KEY_BACKSPACE;
    if (key == KEY_EXTENDED) {
      int scan = dos::getch();
      if (scan == dos::DOS_EOF) dos::input_ended();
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

// The fill asked for at the prompt; the result of resolve_fill goes to
// `resolve_result`.
int32_t ask_fill(Settings &settings, RunValues &run, TargetDisk &disk, int &resolve_result) {
  char grouped[16];
  for (;;) {
    print_fill_box(run);
    std::printf("Pocatecni zaplneni diskety (mensi nez %s): ",
                group_digits(run.disk_capacity, grouped));
    std::string line = read_fill_line();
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
        resolve_result = resolve_fill(settings, run, input);
      } else {
        std::printf("Udaj chybne zadan (cislo)!\n");
        run.fill_text[0] = '\0';
      }
    }
    int32_t fill = 0;
    if (accepted_fill(run, fill)) return fill;
    std::printf("Napiste 'p', 'pp'%s nebo cislo 1 az %s !\n",
                settings.chop == 0 && sfx_offered(run) ? ", 's', 'j'" : "",
                group_digits(run.disk_capacity, grouped));
  }
}

// The continuation menu: 'D', 'Q' or 'C'.
char continuation_menu() {
  for (;;) {
    std::printf("Trideni hotovo. Moznosti pokracovani:\n");
    std::printf("  dalsi  (D) - zpracovani dalsiho souboru .ZIP,\n");
    std::printf("  quit   (Q) - normalni ukonceni,\n");
    std::printf("  cancel (C) - ukonceni chybovym kodem.\n");
    std::printf("Stisknete klavesu d/c/q (Dalsi/Quit/Cancel): ");
    int key = dos::getche();
    if (key == dos::DOS_EOF) dos::input_ended();
    if (key == KEY_EXTENDED && dos::getch() == dos::DOS_EOF) dos::input_ended();
    std::printf("\n");
    char c = char(upcase_char(static_cast<unsigned char>(key)));
    if (key != KEY_EXTENDED && std::strchr("DCQ", c)) return c;
    std::printf("Stisknete, prosim, klavesu 'd', 'q', popr. 'c'!\n");
  }
}

}  // namespace

int resolve_fill(Settings &settings, RunValues &run, const char *fill) {
  char first = fill[0];
  if (first == 'p' || first == 'P') {
    if (!run.unzip_looked_up) {
      run.unzip_looked_up = 1;
      locate_program(settings, run, "PKUNZIP.EXE", run.unzip_path, settings.unzip_size_text());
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
    return 0;
  }
  if (first == 's' || first == 'S' || first == 'j' || first == 'J') {
    int result = 0;
    if (!run.zip2exe_looked_up) {
      run.zip2exe_looked_up = 1;
      result = locate_program(settings, run, "ZIP2EXE.EXE", run.zip2exe_path, nullptr);
      run.zip2exe_found = result == 0;
    }
    run.reserve_kind = (first == 's' || first == 'S') ? RESERVE_SFX : RESERVE_JUNIOR;
    run.reserve_every_disk = 0;
    std::snprintf(run.fill_text, sizeof run.fill_text, "%s", fill[1] ? fill + 1 : "0");
    return result;
  }
  std::snprintf(run.fill_text, sizeof run.fill_text, "%s", fill);
  return 0;
}

int main_loop(int argc, char **argv, int first_file, Settings &settings, RunValues &run,
              TargetDisk &disk, const Engines &engines) {
  char state = 'D';
  bool names_given = first_file < argc;
  int next = first_file;
  char grouped[16];
  while (state == 'D') {
    const char *name = nullptr;
    if (names_given) {
      if (next == settings.ini_arg) ++next;
      if (next >= argc) {
        state = 'Q';
        break;
      }
      name = argv[next++];
    }
    if (choose_zip(settings, run, name) == 1) {
      state = 'C';
      break;
    }

    int resolve_result = 0;
    int32_t fill = 0;
    if (settings.fill_spec[0] == '\0') {
      fill = ask_fill(settings, run, disk, resolve_result);
    } else {
      if (!run.has_carry_fill)
        resolve_result = resolve_fill(settings, run, settings.fill_spec);
      else
        take_carry_fill(run, disk);
      if (!accepted_fill(run, fill)) {
        std::printf("Chybna hodnota /z%s !\n", settings.fill_spec);
        return 12;
      }
    }
    if (resolve_result == 1) {
      std::printf("Nebyl nalezen program nutny k vykonani funkce.\n");
      return 8;
    }
    if (settings.chop == 1) run.reserve_every_disk = 0;
    std::printf("Pocatecni zaplneni diskety je %s.\n", group_digits(fill, grouped));
    int32_t unit = run.alloc_unit > 0 ? run.alloc_unit : 1;
    run.disk_fill = int32_t((int64_t(fill) + unit - 1) / unit * unit);
    if (run.reserve_kind != RESERVE_NONE && run.reserve_every_disk && !run.has_carry_fill)
      run.unzip_reserve = run.disk_fill;

    EngineResult result = settings.chop == 1 ? engines.chop(settings, run, disk)
                                             : engines.split(settings, run, disk);
    disk.stop_skipping();
    switch (result) {
      case ENGINE_DONE: break;
      // The answer to the question about an over-long member ends the
      // program at once.
      case ENGINE_QUIT: return 0;
      case ENGINE_CANCELLED: return 4;
      case ENGINE_BAD_FORMAT:
        std::printf("Chybny format souboru %s.ZIP !\n", run.zip_base);
        return 6;
      case ENGINE_FILE_ERROR:
        std::printf("Nedostatek mista pro pracovni soubory!\n");
        return 8;
      case ENGINE_GAVE_UP: state = 'C'; break;
      case ENGINE_SORT_FAILED:
        std::printf("Nezdaril se SORT, nedostatek mista ?!\n");
        return 8;
      default: return 8;
    }
    if (state == 'C') break;
    state = names_given ? 'D' : continuation_menu();
    run.carry_fill = run.disk_capacity - run.disk_fill >= run.full_margin ? run.disk_fill : 0;
    run.has_carry_fill = true;
  }
  std::printf("Program ukoncen - %c.\n", state);
  return state == 'C' ? 4 : 0;
}
