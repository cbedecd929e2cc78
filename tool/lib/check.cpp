// check_inputs: the problems of a set of files, found before anything is
// written.

#include "check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>

#include "file_io.h"
#include "rom_format.h"

namespace fyrnpack {

namespace {

// Pages, style sheets and scripts past this size are not scanned for links.
constexpr std::uint64_t kMaxScannedBytes = 16u << 20;

std::string lower(std::string s) {
  for (char &c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool ends_with_ci(const std::string &s, const char *suffix) {
  const std::size_t n = std::char_traits<char>::length(suffix);
  return s.size() >= n && lower(s.substr(s.size() - n)) == suffix;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string trim(const std::string &s) {
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Line numbers of offsets in one text.
class Lines {
 public:
  explicit Lines(const std::string &text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') newlines_.push_back(i);
    }
  }
  unsigned at(std::size_t offset) const {
    return static_cast<unsigned>(std::lower_bound(newlines_.begin(), newlines_.end(), offset) - newlines_.begin()) + 1;
  }

 private:
  std::vector<std::size_t> newlines_;
};

bool starts_ci(const std::string &text, std::size_t at, const char *word) {
  for (std::size_t i = 0; word[i]; ++i) {
    if (at + i >= text.size() || std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

// href= and src= inside tags; comments and the bodies of script and style
// elements are passed over.
void html_references(const std::string &t, const Lines &lines, std::vector<Reference> *out) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (t.compare(i, 4, "<!--") == 0) {
      const std::size_t end = t.find("-->", i + 4);
      i = end == std::string::npos ? t.size() : end + 3;
      continue;
    }
    if (t[i] != '<') {
      ++i;
      continue;
    }
    const bool script = starts_ci(t, i, "<script"), style = starts_ci(t, i, "<style");
    // Inside one tag: attributes until the '>' outside any quotes.
    ++i;
    while (i < t.size() && t[i] != '>') {
      if (t[i] == '"' || t[i] == '\'') {
        const std::size_t end = t.find(t[i], i + 1);
        i = end == std::string::npos ? t.size() : end + 1;
        continue;
      }
      const bool after_space = space(t[i - 1]) || t[i - 1] == '"' || t[i - 1] == '\'' || t[i - 1] == '/';
      std::size_t name_len = 0;
      if (after_space && starts_ci(t, i, "href")) name_len = 4;
      if (after_space && starts_ci(t, i, "src")) name_len = 3;
      std::size_t j = i + name_len;
      if (name_len == 0 || (j < t.size() && (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '-'))) {
        ++i;
        continue;
      }
      while (j < t.size() && space(t[j])) ++j;
      if (j >= t.size() || t[j] != '=') {
        i = j;
        continue;
      }
      ++j;
      while (j < t.size() && space(t[j])) ++j;
      std::size_t vstart = j, vend;
      if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
        vstart = j + 1;
        vend = t.find(t[j], vstart);
        if (vend == std::string::npos) vend = t.size();
        i = std::min(vend + 1, t.size());
      } else {
        vend = j;
        while (vend < t.size() && !space(t[vend]) && t[vend] != '>') ++vend;
        i = vend;
      }
      out->push_back({lines.at(vstart), trim(t.substr(vstart, vend - vstart))});
    }
    if (i < t.size()) ++i;
    if (script || style) {
      std::size_t end = i;
      const char *close = script ? "</script" : "</style";
      while (end < t.size() && !starts_ci(t, end, close)) ++end;
      i = end;
    }
  }
}

// A copy of a style sheet or script with its comments blanked out, line
// ends kept, so offsets and lines stay as they were.
std::string without_comments(const std::string &t, bool line_comments) {
  std::string out = t;
  std::size_t i = 0;
  while (i < out.size()) {
    if (!line_comments && (out[i] == '"' || out[i] == '\'')) {
      const std::size_t end = out.find(out[i], i + 1);
      i = end == std::string::npos ? out.size() : end + 1;
      continue;
    }
    if (out.compare(i, 2, "/*") == 0) {
      std::size_t end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
      for (std::size_t k = i; k < end; ++k) {
        if (out[k] != '\n') out[k] = ' ';
      }
      i = end;
      continue;
    }
    ++i;
  }
  return out;
}

void css_references(const std::string &original, const Lines &lines, std::vector<Reference> *out) {
  const std::string t = without_comments(original, false);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '"' || t[i] == '\'') {  // a string that is not an @import's
      const std::size_t end = t.find(t[i], i + 1);
      if (end == std::string::npos) break;
      i = end;
    } else if (starts_ci(t, i, "url(")) {
      std::size_t j = i + 4;
      while (j < t.size() && space(t[j])) ++j;
      std::size_t vstart = j, vend;
      if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
        vstart = j + 1;
        vend = t.find(t[j], vstart);
      } else {
        vend = t.find(')', j);
      }
      if (vend == std::string::npos) vend = t.size();
      out->push_back({lines.at(vstart), trim(original.substr(vstart, vend - vstart))});
      i = vend;
    } else if (starts_ci(t, i, "@import")) {
      std::size_t j = i + 7;
      while (j < t.size() && space(t[j])) ++j;
      if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
        std::size_t vend = t.find(t[j], j + 1);
        if (vend == std::string::npos) vend = t.size();
        out->push_back({lines.at(j + 1), trim(original.substr(j + 1, vend - j - 1))});
        i = vend;
      }
    }
  }
}

// String literals of a script ('…', "…", `…`), passing over comments.
void js_references(const std::string &t, const Lines &lines, const std::set<std::string> &extensions,
                   std::vector<Reference> *out) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (t.compare(i, 2, "//") == 0) {
      const std::size_t end = t.find('\n', i);
      i = end == std::string::npos ? t.size() : end;
      continue;
    }
    if (t.compare(i, 2, "/*") == 0) {
      const std::size_t end = t.find("*/", i + 2);
      i = end == std::string::npos ? t.size() : end + 2;
      continue;
    }
    const char q = t[i];
    if (q != '"' && q != '\'' && q != '`') {
      ++i;
      continue;
    }
    std::string value;
    std::size_t j = i + 1;
    for (; j < t.size() && t[j] != q && (q == '`' || t[j] != '\n'); ++j) {
      if (t[j] == '\\' && j + 1 < t.size()) ++j;
      value += t[j];
    }
    const std::size_t start = i + 1;
    i = j + 1;
    std::string path = value.substr(0, value.find_first_of("?#"));
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of(" \t\n$") != std::string::npos) continue;
    if (extensions.count(lower(path.substr(dot + 1))) == 0 || path.find('/', dot) != std::string::npos) continue;
    out->push_back({lines.at(start), value});
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

std::string count_text(std::uint64_t n, const char *unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace

bool CheckReport::blocked() const {
  return std::any_of(problems.begin(), problems.end(), [](const Problem &p) { return p.blocking; });
}

TextKind text_kind(const std::string &path) {
  if (ends_with_ci(path, ".htm") || ends_with_ci(path, ".html")) return TextKind::Html;
  if (ends_with_ci(path, ".css")) return TextKind::Css;
  if (ends_with_ci(path, ".js")) return TextKind::Js;
  return TextKind::None;
}

std::vector<Reference> find_references(TextKind kind, const std::string &content,
                                       const std::set<std::string> &extensions) {
  std::vector<Reference> out;
  const Lines lines(content);
  if (kind == TextKind::Html) html_references(content, lines, &out);
  if (kind == TextKind::Css) css_references(content, lines, &out);
  if (kind == TextKind::Js) js_references(content, lines, extensions, &out);
  return out;
}

bool board_path(const std::string &reference, std::string *path) {
  const std::string ref = trim(reference);
  if (ref.empty() || ref[0] == '#' || ref.compare(0, 2, "//") == 0) return false;
  // A scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  if (std::isalpha(static_cast<unsigned char>(ref[0]))) {
    std::size_t k = 1;
    while (k < ref.size() && (std::isalnum(static_cast<unsigned char>(ref[k])) || ref[k] == '+' || ref[k] == '-' ||
                              ref[k] == '.')) {
      ++k;
    }
    if (k < ref.size() && ref[k] == ':') return false;
  }
  const std::string raw = ref.substr(0, ref.find_first_of("?#"));
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  // Resolved against a page at "/NAME": every relative path starts at the root.
  std::vector<std::string> segments;
  std::size_t at = 0;
  bool folder = false;
  while (at <= decoded.size()) {
    std::size_t end = decoded.find('/', at);
    if (end == std::string::npos) end = decoded.size();
    const std::string seg = decoded.substr(at, end - at);
    folder = seg.empty() || seg == "." || seg == "..";
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    at = end + 1;
  }
  if (segments.empty()) return false;  // the root, or the page itself ("?x=1")
  path->clear();
  for (std::size_t k = 0; k < segments.size(); ++k) *path += (k ? "/" : "") + segments[k];
  if (folder) *path += "/";
  return true;
}

CheckReport check_inputs(const std::vector<std::string> &files, Target target) {
  CheckReport report;
  const bool image = target == Target::Image;
  const auto entry_name = [image](const std::string &p) { return image ? rom_entry_name(p) : path_file_name(p); };

  std::map<std::string, std::size_t> first_with_name;
  std::set<std::string> extensions;
  std::vector<bool> &readable = report.sized;
  std::vector<std::uint64_t> &sizes = report.sizes;
  readable.assign(files.size(), true);
  sizes.assign(files.size(), 0);
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string &file = files[k];
    const std::string name = entry_name(file);
    std::string error;
    if (!detail::regular_file_size(file, &sizes[k], &error)) {
      report.problems.push_back({Problem::Kind::Unreadable, true, error});
      readable[k] = false;
    }
    report.content_bytes += sizes[k];
    // A missing "site/" is reported as missing (above), not as a name.
    struct stat st {};
    if (name.empty() && !(::stat(file.c_str(), &st) != 0 && errno == ENOENT)) {
      report.problems.push_back(
          {Problem::Kind::EmptyName, true, file + ": the entry name is empty (the path ends in a separator)"});
    }
    if (image && name.size() > kMaxNameBytes) {
      report.problems.push_back({Problem::Kind::LongName, true,
                                 file + ": entry name " + quoted(name) + " is " + std::to_string(name.size()) +
                                     " bytes long; an image holds names of at most " +
                                     std::to_string(kMaxNameBytes) + " bytes"});
    }
    if (image && readable[k] && (sizes[k] & 0xFFFF) == 0xFFFF) {
      report.problems.push_back({Problem::Kind::EndMarkerSize, true,
                                 file + ": its size of " + std::to_string(sizes[k]) +
                                     " bytes would read as the end marker (FF FF), so it and every later file "
                                     "could not be found"});
    }
    // The same path listed twice stores the same file twice: both lookups
    // give the same contents, so that is no collision.
    const auto seen = first_with_name.emplace(name, k);
    if (!seen.second && files[seen.first->second] != file) {
      report.problems.push_back(
          {Problem::Kind::Collision, false,
           "entry name " + quoted(name) + " is given to both " + files[seen.first->second] + " and " + file +
               ": the image's lookup finds the first, the C source's search_file the last"});
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size()) extensions.insert(lower(name.substr(dot + 1)));
  }
  report.image_bytes = kRecordSize * static_cast<std::uint64_t>(files.size()) + kEndMarkerSize + report.content_bytes;

  // The names as stored, and lower-cased to tell a reference that differs
  // only in case.
  std::map<std::string, std::string> by_lower;
  for (const auto &entry : first_with_name) by_lower.emplace(lower(entry.first), entry.first);

  for (std::size_t k = 0; k < files.size(); ++k) {
    const TextKind kind = text_kind(files[k]);
    if (kind == TextKind::None || !readable[k] || sizes[k] > kMaxScannedBytes) continue;
    detail::InputFile in;
    std::string error, content;
    if (!in.open(files[k], &error)) {
      report.problems.push_back({Problem::Kind::Unreadable, true, error});
      continue;
    }
    content.resize(static_cast<std::size_t>(in.size()));
    std::size_t have = 0, got = 0;
    bool failed = false;
    while (have < content.size()) {
      if (!in.read(&content[have], content.size() - have, &got, &error)) {
        report.problems.push_back({Problem::Kind::Unreadable, true, error});
        failed = true;
        break;
      }
      if (got == 0) break;
      have += got;
    }
    if (failed) continue;
    content.resize(have);

    for (const Reference &ref : find_references(kind, content, extensions)) {
      std::string path;
      if (!board_path(ref.text, &path) || first_with_name.count(path) != 0) continue;
      const std::string last = path.substr(path.find_last_of('/', path.size() - 2) + 1);
      std::string why;
      const auto folded = by_lower.find(lower(path));
      const auto last_folded = by_lower.find(lower(last));
      if (path.find('/') == std::string::npos && folded != by_lower.end()) {
        why = "the names differ in case; it is stored as " + quoted(folded->second);
      } else if (path.find('/') != std::string::npos && last_folded != by_lower.end()) {
        why = "the board has no folders; the file is stored as " + quoted(last_folded->second);
      } else if (path.back() == '/') {
        why = "the board has no folders";
      } else {
        why = "no file of that name is packed";
      }
      report.problems.push_back({Problem::Kind::Link, false,
                                 files[k] + ":" + std::to_string(ref.line) + ": " + quoted(ref.text) +
                                     " will not resolve: " + why});
    }
  }

  if (image && report.image_bytes > kRomSize) {
    report.problems.push_back({Problem::Kind::OverRegion, false,
                               "the image is " + count_text(report.image_bytes, "byte") + ", " +
                                   count_text(report.image_bytes - kRomSize, "byte") +
                                   " more than the board's ROM region of " + std::to_string(kRomSize) +
                                   " bytes; it does not fit the flash"});
  }
  return report;
}

namespace detail {

void apply_check(const CheckReport &report, bool strict, Outcome *outcome) {
  for (const Problem &p : report.problems) {
    // Without strict, a file that cannot be read is left for the writer to
    // meet, and report, where it stands in the run.
    if (!strict && p.kind == Problem::Kind::Unreadable) continue;
    (strict || p.blocking ? outcome->errors : outcome->warnings).push_back(p.text);
  }
  if (!outcome->errors.empty()) {
    outcome->ok = false;
    outcome->error = outcome->errors.front();
  }
}

}  // namespace detail

}  // namespace fyrnpack
