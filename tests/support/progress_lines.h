// The progress lines a program drew on its terminal (dos::Progress): each
// drawn behind the cursor between ESC 7 ESC [?7l and ESC [K ESC [?7h ESC 8,
// and taken away by ESC [K.
#pragma once

#include <string>
#include <vector>

namespace test {

struct ProgressLines {
  std::vector<std::string> texts;  // each line drawn, in order ("A:\\X01.ZIP: 45 %")
  std::string rest;                // the output without them and the ESC [K that took them away
};

inline ProgressLines progress_lines(const std::string &out) {
  static const std::string start = "\0337\033[?7l", end = "\033[K\033[?7h\0338", erase = "\033[K";
  ProgressLines lines;
  size_t at = 0;
  while (at < out.size()) {
    if (out.compare(at, start.size(), start) == 0) {
      size_t stop = out.find(end, at);
      if (stop == std::string::npos) break;
      lines.texts.push_back(out.substr(at + start.size(), stop - at - start.size()));
      at = stop + end.size();
    } else if (out.compare(at, erase.size(), erase) == 0) {
      at += erase.size();
    } else {
      lines.rest += out[at++];
    }
  }
  lines.rest += out.substr(at);
  return lines;
}

// The percentages of the lines that begin with `label`, in order.
inline std::vector<int> progress_percents(const ProgressLines &lines, const std::string &label) {
  std::vector<int> out;
  for (const std::string &t : lines.texts)
    if (t.compare(0, label.size(), label) == 0 && t.size() > label.size() + 2)
      out.push_back(std::atoi(t.c_str() + label.size()));
  return out;
}

}  // namespace test
