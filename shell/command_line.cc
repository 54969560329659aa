// Taking a command line apart and handing it to its command.
#include <cstdio>

#include "shell/commands.h"

char fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool same_text(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

namespace {

// The words of `text` and its redirected names (into out.input and
// out.output), quotes taken off. False with a message in `error`.
bool split_words(const std::string &text, CommandLine &out, std::vector<std::string> &words,
                 std::string &error) {
  std::string word;
  bool in_word = false, quoted = false;
  // 0: the next word is an ordinary word; 1: it names the input; 2: the output.
  int target = 0;
  auto finish = [&]() {
    if (!in_word) return;
    if (target == 1) {
      out.input = word;
    } else if (target == 2) {
      out.output = word;
    } else {
      words.push_back(word);
    }
    target = 0;
    word.clear();
    in_word = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = true;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      finish();
    } else if (c == '<' || c == '>') {
      finish();
      if (target != 0) {
        error = "Syntax error";
        return false;
      }
      target = c == '<' ? 1 : 2;
      if (c == '>' && i + 1 < text.size() && text[i + 1] == '>') {
        error = "Appending output (>>) is not supported";
        return false;
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  // A quote left open would leave the end of the line to guesswork.
  if (quoted) {
    error = "Syntax error";
    return false;
  }
  finish();
  if (target != 0) {
    error = "Syntax error";
    return false;
  }
  return true;
}

// The command name and its words from `words` (not empty), switches glued
// to the name or to each other taken apart.
void arrange_words(std::vector<std::string> words, CommandLine &out) {
  // "sort/R": the command name ends at the first switch character.
  std::string first = words[0];
  size_t slash = first.find('/');
  if (slash != std::string::npos && slash > 0) {
    words[0] = first.substr(slash);
    words.insert(words.begin(), first.substr(0, slash));
  }
  out.name = words[0];
  // Switches may come glued together: "/R/+10".
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (w[0] != '/') {
      out.words.push_back(w);
      continue;
    }
    size_t start = 0;
    while (start < w.size()) {
      size_t next = w.find('/', start + 1);
      if (next == std::string::npos) next = w.size();
      out.words.push_back(w.substr(start, next - start));
      start = next;
    }
  }
}

}  // namespace

bool parse_command_line(const std::string &text, CommandLine &out, std::string &error) {
  out = CommandLine{};
  std::vector<std::string> words;
  if (!split_words(text, out, words, error)) return false;
  if (!words.empty()) arrange_words(std::move(words), out);
  return true;
}

int run_line(const std::string &text) {
  CommandLine line;
  std::string error;
  if (!parse_command_line(text, line, error)) {
    std::printf("%s\n", error.c_str());
    return SHELL_BAD_SYNTAX;
  }
  if (line.name.empty()) {
    if (!line.input.empty() || !line.output.empty()) {
      std::printf("Syntax error\n");
      return SHELL_BAD_SYNTAX;
    }
    return SHELL_DONE;
  }
  struct Entry {
    const char *name;
    int (*run)(const CommandLine &);
    bool redirections;
  };
  static const Entry commands[] = {
      {"SORT", sort_command, true},
      {"COPY", copy_command, false},
      {"REN", ren_command, false},
      {"RENAME", ren_command, false},
      {"MOVE", move_command, false},
  };
  for (const Entry &e : commands) {
    if (!same_text(line.name, e.name)) continue;
    if (!e.redirections && (!line.input.empty() || !line.output.empty())) {
      std::printf("Redirection is not supported with %s\n", e.name);
      return SHELL_BAD_SYNTAX;
    }
    return e.run(line);
  }
  std::printf("Bad command or file name - %s\n", line.name.c_str());
  return SHELL_BAD_SYNTAX;
}
