// Short entry names and the rewriting of references to renamed files.

#include "shorten.h"

#include <algorithm>
#include <cstdio>

#include "printable.h"
#include "rom_format.h"
#include "webname.h"

namespace fyrnpack {

namespace {

constexpr std::size_t kMaxExtension = 12;  // the dot and 11 letters (".webmanifest")

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trim(const std::string &s) {
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char safe(char c) {
  return ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') ? c : '-';
}

// FNV-1a, 32 bits: small, and the same on every machine.
std::uint32_t fnv1a(const std::string &s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// A path's segments with "" and "." dropped and ".." applied where it can
// be; *absolute tells a leading '/'.
std::vector<std::string> segments_of(const std::string &path, bool *absolute) {
  *absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string seg = path.substr(at, end - at);
    if (seg == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!*absolute) {
        out.push_back(seg);
      }
    } else if (!seg.empty() && seg != ".") {
      out.push_back(seg);
    }
    at = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string> &segments, std::size_t from = 0) {
  std::string out;
  for (std::size_t k = from; k < segments.size(); ++k) out += (k > from ? "/" : "") + segments[k];
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded as a server decodes a path; false for a decoded NUL.
bool percent_decoded(const std::string &raw, std::string *out) {
  out->clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    }
    if (c == '\0') return false;
    *out += c;
  }
  return true;
}

// `reference` with its last path component replaced by `name`; a folder's
// reference ("docs/", "..") gets the name after it.
std::string with_name(const std::string &reference, const std::string &name) {
  const std::size_t path_end = std::min(reference.find_first_of("?#"), reference.size());
  const std::string path = reference.substr(0, path_end), rest = reference.substr(path_end);
  const std::string component = url_component(name);
  if (path.empty() || path.back() == '/') return path + component + rest;
  const std::size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last == "." || last == "..") return path + "/" + component + rest;
  return path.substr(0, slash == std::string::npos ? 0 : slash + 1) + component + rest;
}

}  // namespace

std::string short_entry_name(const std::string &name, std::uint32_t code) {
  std::string stem = name, extension;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  char tag[8];
  std::snprintf(tag, sizeof tag, "~%04x", static_cast<unsigned>(code & 0xFFFF));
  const std::size_t room = kMaxNameBytes - extension.size() - 5;
  stem = stem.substr(0, room);
  std::string out;
  for (char c : stem) out += safe(c);
  out += tag;
  for (char c : extension) out += safe(c);
  return out;
}

namespace detail {

std::vector<Rename> shorten_names(const std::vector<std::string> &files, std::vector<std::string> *names) {
  // The paths below the folder every file shares, the stable part of them.
  std::vector<std::vector<std::string>> segments(files.size());
  std::size_t common = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    bool absolute = false;
    segments[k] = segments_of(files[k], &absolute);
    const std::size_t folders = segments[k].empty() ? 0 : segments[k].size() - 1;
    if (k == 0) {
      common = folders;
      continue;
    }
    std::size_t same = 0;
    while (same < common && same < folders && segments[k][same] == segments[0][same]) ++same;
    common = same;
  }

  // Each name belongs to the file nearest the top of the tree that has it
  // and can keep it (the earliest of those), so the site's own index.html
  // keeps its name beside docs/index.html.
  std::map<std::string, std::size_t> owner;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string &name = (*names)[k];
    if (name.empty() || name.size() > kMaxNameBytes) continue;
    const auto o = owner.emplace(name, k);
    if (!o.second && segments[k].size() < segments[o.first->second].size()) o.first->second = k;
  }
  std::set<std::string> taken;
  for (const auto &o : owner) taken.insert(o.first);

  std::vector<Rename> renames;
  std::map<std::string, std::string> renamed_path;  // a path listed twice keeps one name
  for (std::size_t k = 0; k < files.size(); ++k) {
    std::string &name = (*names)[k];
    if (name.empty()) continue;  // refused by the check
    const auto o = owner.find(name);
    if (o != owner.end() && files[o->second] == files[k]) continue;
    const auto again = renamed_path.find(files[k]);
    std::string short_name;
    if (again != renamed_path.end()) {
      short_name = again->second;
    } else {
      const std::string below = joined(segments[k], common);
      for (unsigned attempt = 0;; ++attempt) {
        const std::uint32_t code = fnv1a(attempt == 0 ? below : below + "#" + std::to_string(attempt));
        short_name = short_entry_name(name, code);
        if (taken.insert(short_name).second) break;
      }
      renamed_path.emplace(files[k], short_name);
    }
    renames.push_back({k, name, short_name});
    name = short_name;
  }
  return renames;
}

SiteTree::SiteTree(const std::vector<std::string> &files, const std::vector<std::string> &names)
    : files_(files), names_(names), segments_(files.size()), absolute_(files.size()) {
  for (std::size_t k = 0; k < files.size(); ++k) {
    bool absolute = false;
    segments_[k] = segments_of(files[k], &absolute);
    absolute_[k] = absolute;
    by_path_.emplace((absolute ? "/" : "") + joined(segments_[k]), k);
    by_name_.emplace(names[k], k);
    const std::size_t folders = segments_[k].empty() ? 0 : segments_[k].size() - 1;
    std::size_t same = 0;
    while (k > 0 && same < top_ && same < folders && segments_[k][same] == segments_[0][same]) ++same;
    top_ = k == 0 ? folders : same;
  }
}

bool SiteTree::same_file(std::size_t a, std::size_t b) const {
  return a != npos && b != npos && (a == b || files_[a] == files_[b]);
}

std::size_t SiteTree::tree_target(const std::string &reference, std::size_t from, bool from_top) const {
  int result = 0;
  std::string name;
  if (!board_name(reference, &result, &name)) return npos;
  const std::string ref = trim(reference);
  std::string decoded;
  if (!percent_decoded(ref.substr(0, ref.find_first_of("?#")), &decoded)) return npos;
  const std::size_t slash = decoded.rfind('/');
  const std::string last = slash == std::string::npos ? decoded : decoded.substr(slash + 1);
  const bool folder = last.empty() || last == "." || last == "..";
  bool ignored = false;
  const std::vector<std::string> asked = segments_of(decoded, &ignored);

  std::vector<std::string> candidates;  // the paths tried, in order
  const auto with_index = [&](const std::vector<std::string> &segs, bool absolute) {
    const std::string base = (absolute ? "/" : "") + joined(segs);
    const std::string sep = segs.empty() ? "" : "/";
    if (folder) {
      for (const char *index : {"index.html", "index.htm"}) candidates.push_back(base + sep + index);
    } else {
      candidates.push_back(base);
    }
  };
  if (!decoded.empty() && decoded[0] == '/') {
    // From the site's root, which is not known here: the file whose path
    // ends in these segments, the one nearest the top.
    std::vector<std::string> tail = asked;
    if (folder) tail.push_back("");
    std::size_t best = npos;
    for (const char *index : {"index.html", "index.htm"}) {
      if (folder) tail.back() = index;
      for (std::size_t k = 0; k < files_.size(); ++k) {
        const std::vector<std::string> &s = segments_[k];
        if (s.size() < tail.size() || !std::equal(tail.begin(), tail.end(), s.end() - tail.size())) continue;
        if (best == npos || s.size() < segments_[best].size()) best = k;
      }
      if (best != npos || !folder) break;
    }
    return best;
  }
  std::vector<std::string> here = segments_[from];
  if (!here.empty()) here.pop_back();
  if (from_top) here.resize(top_);
  bool absolute = absolute_[from];
  const std::vector<std::string> resolved =
      segments_of((absolute ? "/" : "") + joined(here) + (here.empty() ? "" : "/") + decoded, &absolute);
  with_index(resolved, absolute);
  for (const std::string &c : candidates) {
    const auto found = by_path_.find(c);
    if (found != by_path_.end()) return found->second;
  }
  return npos;
}

std::size_t SiteTree::board_target(const std::string &reference) const {
  int result = 0;
  std::string name;
  if (!board_name(reference, &result, &name)) return npos;
  if (result == WEB_NAME_FILE) {
    const auto found = by_name_.find(name);
    return found == by_name_.end() ? npos : found->second;
  }
  if (result == WEB_NAME_INDEX) {
    for (std::uint32_t k = 0; webIndexName(k) != nullptr; ++k) {
      const auto found = by_name_.find(webIndexName(k));
      if (found != by_name_.end()) return found->second;
    }
  }
  return npos;
}

std::size_t SiteTree::rewrite(std::size_t from, TextKind kind, const std::string &content,
                              const std::set<std::string> &extensions, std::string *out) const {
  struct Edit {
    std::size_t offset, length;
    std::string text;
  };
  std::vector<Edit> edits;
  std::size_t end_of_last = 0;
  for (const Reference &ref : find_references(kind, content, extensions)) {
    // A script's literal with escapes in it is not rewritten: its text is
    // not the bytes it stands in.
    if (ref.offset < end_of_last || content.compare(ref.offset, ref.length, ref.text) != 0) continue;
    std::size_t target = tree_target(ref.text, from);
    // A script's string other than an import is a URL the browser resolves
    // against the page, which is not known here: the top of the tree, where
    // the pages that load scripts from folders mostly stand, is tried too.
    if (target == npos && kind == TextKind::Js && !ref.import) target = tree_target(ref.text, from, true);
    if (target == npos || same_file(board_target(ref.text), target)) continue;
    const std::string text = with_name(ref.text, names_[target]);
    if (!same_file(board_target(text), target)) continue;
    edits.push_back({ref.offset, ref.length, text});
    end_of_last = ref.offset + ref.length;
  }
  *out = content;
  for (auto e = edits.rbegin(); e != edits.rend(); ++e) out->replace(e->offset, e->length, e->text);
  return edits.size();
}

}  // namespace detail

}  // namespace fyrnpack
