// Find first and next: the entries of a directory that match a DOS name
// pattern and an attribute mask, delivered one by one.
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/drive.h"
#include "dos/host.h"

namespace dos {
namespace {

// Matches one part (name or extension) as DOS matches 8.3 names: "?" takes
// one character (a whole one of a UTF-8 name) or nothing at the end, "*"
// takes the rest of the part; the rest without regard to case.
bool match_part(const std::string &pattern, const std::string &name) {
  const std::string pat = host::upper(pattern), text = host::upper(name);
  const bool utf8 = valid_utf8(text.c_str());
  size_t t = 0;
  for (size_t p = 0; p < pat.size(); ++p) {
    if (pat[p] == '*') return true;
    if (pat[p] == '?') {
      if (t < text.size()) ++t;
      while (utf8 && t < text.size() && (text[t] & 0xC0) == 0x80) ++t;
      continue;
    }
    if (t >= text.size() || pat[p] != text[t]) return false;
    ++t;
  }
  return t == text.size();
}

void split_name(const std::string &name, std::string &base, std::string &ext) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    base = name;
    ext.clear();
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
}

// `pbase` and `pext` are the pattern as split_name takes it apart.
bool match_name(const std::string &pbase, const std::string &pext, const DirEntry &e) {
  std::string nbase, next;
  if (e.attrib & FA_LABEL) {
    // A label is eleven characters, shown without the dot of 8.3 names.
    nbase = e.name.substr(0, 8);
    while (!nbase.empty() && nbase.back() == ' ') nbase.pop_back();
    next = e.name.size() > 8 ? e.name.substr(8) : "";
    while (!next.empty() && next.back() == ' ') next.pop_back();
  } else {
    split_name(e.name, nbase, next);
  }
  return match_part(pbase, nbase) && match_part(pext, next);
}

bool attrib_matches(const DirEntry &e, int attrib) {
  if (e.attrib & FA_LABEL) return (attrib & FA_LABEL) != 0;
  unsigned need = e.attrib & (FA_HIDDEN | FA_SYSTEM | FA_DIREC);
  return (need & ~unsigned(attrib)) == 0;
}

struct Search {
  std::vector<DirEntry> found;
  size_t next = 0;
};
std::map<int, Search> searches;
int next_search_id = 1;

int deliver(ffblk *blk) {
  auto it = searches.find(blk->search_id);
  if (it == searches.end() || it->second.next >= it->second.found.size()) {
    if (it != searches.end()) searches.erase(it);
    blk->search_id = -1;
    errno = ENOENT;
    return -1;
  }
  const DirEntry &e = it->second.found[it->second.next++];
  blk->ff_name = e.name;
  blk->ff_attrib = e.attrib;
  blk->ff_ftime = e.time;
  blk->ff_fdate = e.date;
  blk->ff_fsize = long(e.size);
  return 0;
}

}  // namespace

void host::end_searches() { searches.clear(); }

int findfirst(const char *pattern, ffblk *blk, int attrib) {
  findclose(blk);
  host::Resolved r;
  if (!host::resolve(pattern, r)) return -1;
  std::string p = pattern;
  size_t cut = p.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? p : p.substr(cut + 1);
  if (name.empty() || r.rel == "\\") {
    errno = ENOENT;
    return -1;
  }
  std::string dir = r.rel.substr(0, r.rel.rfind('\\'));
  if (dir.empty()) dir.assign(1, '\\');
  std::vector<DirEntry> entries;
  const int listed = r.fs->list(dir, entries);
  if (listed < 0) return -1;
  std::string pbase, pext;
  split_name(name, pbase, pext);
  Search s;
  for (const DirEntry &e : entries)
    if (attrib_matches(e, attrib) && match_name(pbase, pext, e)) s.found.push_back(e);
  if (s.found.empty()) {
    // A worn medium: what could not be read may have matched.
    errno = listed > 0 ? EIO : ENOENT;
    return -1;
  }
  blk->search_id = next_search_id++;
  searches[blk->search_id] = std::move(s);
  return deliver(blk);
}

int findnext(ffblk *blk) { return deliver(blk); }

void findclose(ffblk *blk) {
  if (blk->search_id >= 0) searches.erase(blk->search_id);
  blk->search_id = -1;
}

}  // namespace dos
