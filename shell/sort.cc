// SORT [/R] [/+n] <in >out: the lines of a text file in order, compared from
// column n to the end of the line without regard to case.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "shell/commands.h"

namespace {

struct Line {
  size_t start;
  size_t length;  // without the line end
};

// Reads a whole file; false when it cannot be opened or read.
bool read_all(const char *path, std::string &data) {
  dos::Stream *in = dos::fopen(path, "rb");
  if (!in) return false;
  char buf[65536];
  size_t got;
  while ((got = dos::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, got);
  bool ok = !dos::ferror(in);
  dos::fclose(in);
  return ok;
}

// Lines end at LF, with an optional CR before it; a last line without an end
// counts too.
std::vector<Line> split_lines(const std::string &data) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t lf = data.find('\n', pos);
    size_t end = lf == std::string::npos ? data.size() : lf;
    size_t length = end - pos;
    if (lf != std::string::npos && length > 0 && data[end - 1] == '\r') --length;
    lines.push_back({pos, length});
    pos = lf == std::string::npos ? data.size() : lf + 1;
  }
  return lines;
}

// Compares the lines of `folded` (the text with its letters folded to upper
// case) from column `skip` (0-based) on, byte by byte as unsigned values; a
// line shorter than that has an empty key, and a key that is the start of
// another sorts before it.
int compare_from(const std::string &folded, const Line &a, const Line &b, size_t skip) {
  size_t i = std::min(skip, a.length), j = std::min(skip, b.length);
  size_t left = a.length - i, right = b.length - j;
  int c = std::memcmp(folded.data() + a.start + i, folded.data() + b.start + j, std::min(left, right));
  if (c != 0) return c < 0 ? -1 : 1;
  return left == right ? 0 : left > right ? 1 : -1;
}

}  // namespace

int sort_command(const CommandLine &line) {
  bool reverse = false;
  size_t column = 1;
  for (const std::string &w : line.words) {
    if (same_text(w, "/R")) {
      reverse = true;
    } else if (w.size() > 2 && w.size() < 8 && w[0] == '/' && w[1] == '+' &&
               w.find_first_not_of("0123456789", 2) == std::string::npos &&
               std::strtoul(w.c_str() + 2, nullptr, 10) >= 1) {
      column = std::strtoul(w.c_str() + 2, nullptr, 10);
    } else {
      std::printf("Invalid parameter - %s\n", w.c_str());
      return SHELL_BAD_SYNTAX;
    }
  }
  if (line.input.empty()) {
    std::printf("SORT needs its input redirected from a file (<file)\n");
    return SHELL_BAD_SYNTAX;
  }

  std::string data;
  if (!read_all(line.input.c_str(), data)) {
    std::printf("File not found - %s\n", line.input.c_str());
    return SHELL_FAILED;
  }
  std::vector<Line> lines = split_lines(data);
  std::string folded(data);
  for (char &c : folded) c = fold(c);
  std::stable_sort(lines.begin(), lines.end(), [&](const Line &a, const Line &b) {
    int c = compare_from(folded, a, b, column - 1);
    return reverse ? c > 0 : c < 0;
  });

  std::string sorted;
  sorted.reserve(data.size() + lines.size());
  for (const Line &l : lines) {
    sorted.append(data, l.start, l.length);
    sorted += "\r\n";
  }

  if (line.output.empty()) {
    std::fwrite(sorted.data(), 1, sorted.size(), stdout);
    return std::fflush(stdout) == 0 ? SHELL_DONE : SHELL_FAILED;
  }
  // The input is in memory, so the output may name the same file.
  const char *out_path = line.output.c_str();
  dos::Stream *out = dos::fopen(out_path, "wb");
  if (!out) {
    std::printf("Cannot create %s: %s\n", out_path, std::strerror(errno));
    return SHELL_FAILED;
  }
  bool ok = dos::fwrite(sorted.data(), 1, sorted.size(), out) == sorted.size();
  ok = dos::fclose(out) == 0 && ok;
  if (!ok) {
    int err = errno;
    dos::remove(out_path);
    std::printf("%s: %s\n", out_path,
                err == ENOSPC ? "Insufficient disk space" : std::strerror(err));
    return SHELL_FAILED;
  }
  return SHELL_DONE;
}
