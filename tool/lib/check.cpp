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
#include "shorten.h"
#include "webname.h"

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

// A reference found at [offset, offset + length) of the whole text.
void add(std::vector<Reference> *out, const std::string &t, std::size_t offset, std::size_t length,
         bool import = false) {
  while (length > 0 && space(t[offset])) ++offset, --length;
  while (length > 0 && space(t[offset + length - 1])) --length;
  Reference r;
  r.text = t.substr(offset, length);
  r.offset = offset;
  r.length = length;
  r.import = import;
  out->push_back(r);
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

// url() and @import in t[begin, end): a style sheet, a <style> body or a
// style attribute.
void css_references(const std::string &whole, std::size_t begin, std::size_t end, std::vector<Reference> *out) {
  const std::string t = without_comments(whole.substr(begin, end - begin), false);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '"' || t[i] == '\'') {  // a string that is not an @import's
      const std::size_t close = t.find(t[i], i + 1);
      if (close == std::string::npos) break;
      i = close;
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
      add(out, whole, begin + vstart, vend - vstart);
      i = vend;
    } else if (starts_ci(t, i, "@import")) {
      std::size_t j = i + 7;
      while (j < t.size() && space(t[j])) ++j;
      if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
        std::size_t vend = t.find(t[j], j + 1);
        if (vend == std::string::npos) vend = t.size();
        add(out, whole, begin + j + 1, vend - j - 1);
        i = vend;
      }
    }
  }
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// Whether the word `w` ends just before `at` in t (after blanks), standing
// alone; *before is set to where it begins.
bool word_before(const std::string &t, std::size_t at, const char *w, std::size_t *before) {
  std::size_t k = at;
  while (k > 0 && space(t[k - 1])) --k;
  const std::size_t n = std::char_traits<char>::length(w);
  if (k < n || t.compare(k - n, n, w) != 0) return false;
  if (k - n > 0 && (word_char(t[k - n - 1]) || t[k - n - 1] == '.')) return false;
  *before = k - n;
  return true;
}

// Whether the string literal opening at `at` is a module specifier:
// import "x", import ... from "x", export ... from "x", import("x").
bool import_specifier(const std::string &t, std::size_t at) {
  std::size_t k = at, w = 0;
  if (word_before(t, k, "from", &w) || word_before(t, k, "import", &w)) return true;
  while (k > 0 && space(t[k - 1])) --k;
  return k > 0 && t[k - 1] == '(' && word_before(t, k - 1, "import", &w);
}

bool path_like(const std::string &s) {
  return s.compare(0, 2, "./") == 0 || s.compare(0, 3, "../") == 0 || (!s.empty() && s[0] == '/');
}

// String literals of a script in t[begin, end) ('…', "…", `…`), passing over
// comments.
void js_references(const std::string &whole, std::size_t begin, std::size_t end,
                   const std::set<std::string> &extensions, std::vector<Reference> *out) {
  const std::string t = whole.substr(begin, end - begin);
  std::size_t i = 0;
  while (i < t.size()) {
    if (t.compare(i, 2, "//") == 0) {
      const std::size_t close = t.find('\n', i);
      i = close == std::string::npos ? t.size() : close;
      continue;
    }
    if (t.compare(i, 2, "/*") == 0) {
      const std::size_t close = t.find("*/", i + 2);
      i = close == std::string::npos ? t.size() : close + 2;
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
    const std::size_t start = i + 1, length = std::min(j, t.size()) - start;
    const bool import = q != '`' && import_specifier(t, i);
    i = j + 1;
    Reference r;
    r.offset = begin + start;
    r.length = length;
    r.text = value;
    r.import = import;
    if (import) {
      // A bare specifier ("router") names a package, not a URL.
      if (path_like(value) || value.find("://") != std::string::npos) out->push_back(r);
      continue;
    }
    std::string path = value.substr(0, value.find_first_of("?#"));
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of(" \t\n$") != std::string::npos) continue;
    if (extensions.count(lower(path.substr(dot + 1))) == 0 || path.find('/', dot) != std::string::npos) continue;
    out->push_back(r);
  }
}

// The candidates of a srcset value: "URL [descriptor], URL [descriptor]".
void srcset_references(const std::string &t, std::size_t begin, std::size_t end, std::vector<Reference> *out) {
  std::size_t i = begin;
  while (i < end) {
    while (i < end && (space(t[i]) || t[i] == ',')) ++i;
    std::size_t u = i;
    while (u < end && !space(t[u])) ++u;
    std::size_t url_end = u;
    const bool last_comma = url_end > i && t[url_end - 1] == ',';
    while (url_end > i && t[url_end - 1] == ',') --url_end;
    if (url_end > i) add(out, t, i, url_end - i);
    i = u;
    if (last_comma) continue;
    // The descriptor runs to the next comma outside parentheses.
    int depth = 0;
    while (i < end && (depth > 0 || t[i] != ',')) {
      if (t[i] == '(') ++depth;
      if (t[i] == ')' && depth > 0) --depth;
      ++i;
    }
  }
}

bool name_char(char c) { return !space(c) && c != '=' && c != '>' && c != '/' && c != '"' && c != '\''; }

// A script body is a script for these types (none given means one).
bool script_type(const std::string &type) {
  const std::string t = lower(trim(type));
  return t.empty() || t == "module" || t == "text/javascript" || t == "application/javascript";
}

// Attributes of every element, and the bodies of <style> and <script>;
// comments are passed over.
void html_references(const std::string &t, const std::set<std::string> &extensions, std::vector<Reference> *out) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (t.compare(i, 4, "<!--") == 0) {
      const std::size_t end = t.find("-->", i + 4);
      i = end == std::string::npos ? t.size() : end + 3;
      continue;
    }
    if (t[i] != '<' || i + 1 >= t.size() || !std::isalpha(static_cast<unsigned char>(t[i + 1]))) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < t.size() && name_char(t[j])) ++j;
    const std::string tag = lower(t.substr(i + 1, j - i - 1));
    std::string type;
    bool has_type = false;
    // The attributes, until the '>' outside any quotes.
    while (j < t.size() && t[j] != '>') {
      if (space(t[j]) || t[j] == '/' || t[j] == '"' || t[j] == '\'' || t[j] == '=') {
        ++j;
        continue;
      }
      const std::size_t nstart = j;
      while (j < t.size() && name_char(t[j])) ++j;
      const std::string name = lower(t.substr(nstart, j - nstart));
      std::size_t k = j;
      while (k < t.size() && space(t[k])) ++k;
      if (k >= t.size() || t[k] != '=') continue;  // an attribute without a value
      ++k;
      while (k < t.size() && space(t[k])) ++k;
      std::size_t vstart = k, vend;
      if (k < t.size() && (t[k] == '"' || t[k] == '\'')) {
        vstart = k + 1;
        vend = t.find(t[k], vstart);
        if (vend == std::string::npos) vend = t.size();
        j = std::min(vend + 1, t.size());
      } else {
        vend = k;
        while (vend < t.size() && !space(t[vend]) && t[vend] != '>') ++vend;
        j = vend;
      }
      if (name == "href" || name == "src") add(out, t, vstart, vend - vstart);
      if (name == "srcset" || name == "imagesrcset") srcset_references(t, vstart, vend, out);
      if (name == "style") css_references(t, vstart, vend, out);
      if (name == "type") {
        type = t.substr(vstart, vend - vstart);
        has_type = true;
      }
    }
    i = j < t.size() ? j + 1 : t.size();
    if (tag == "script" || tag == "style") {
      std::size_t end = i;
      const char *close = tag == "script" ? "</script" : "</style";
      while (end < t.size() && !starts_ci(t, end, close)) ++end;
      if (tag == "style") css_references(t, i, end, out);
      if (tag == "script" && (!has_type || script_type(type))) js_references(t, i, end, extensions, out);
      i = end;
    }
  }
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

}  // namespace

bool CheckReport::blocked() const {
  return std::any_of(problems.begin(), problems.end(), [](const Problem &p) { return p.blocking; });
}

TextKind text_kind(const std::string &path) {
  if (ends_with_ci(path, ".htm") || ends_with_ci(path, ".html")) return TextKind::Html;
  if (ends_with_ci(path, ".css")) return TextKind::Css;
  if (ends_with_ci(path, ".js") || ends_with_ci(path, ".mjs")) return TextKind::Js;
  return TextKind::None;
}

std::vector<Reference> find_references(TextKind kind, const std::string &content,
                                       const std::set<std::string> &extensions) {
  std::vector<Reference> out;
  if (kind == TextKind::Html) html_references(content, extensions, &out);
  if (kind == TextKind::Css) css_references(content, 0, content.size(), &out);
  if (kind == TextKind::Js) js_references(content, 0, content.size(), extensions, &out);
  std::stable_sort(out.begin(), out.end(), [](const Reference &a, const Reference &b) { return a.offset < b.offset; });
  const Lines lines(content);
  for (Reference &r : out) r.line = lines.at(r.offset);
  return out;
}

bool board_name(const std::string &reference, int *result, std::string *name) {
  const std::string ref = trim(reference);
  if (ref.empty() || ref[0] == '#' || ref[0] == '?' || ref.compare(0, 2, "//") == 0) return false;
  // A scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  if (std::isalpha(static_cast<unsigned char>(ref[0]))) {
    std::size_t k = 1;
    while (k < ref.size() &&
           (std::isalnum(static_cast<unsigned char>(ref[k])) || ref[k] == '+' || ref[k] == '-' || ref[k] == '.')) {
      ++k;
    }
    if (k < ref.size() && ref[k] == ':') return false;
  }
  uint8 out[WEB_NAME_SIZE];
  *result = webEntryName(reinterpret_cast<const uint8 *>(ref.data()), static_cast<uint32>(ref.size()), out);
  *name = reinterpret_cast<const char *>(out);
  return true;
}

namespace {

// Why no packed file answers a reference the board maps to (result, name);
// empty when one does.
std::string unanswered(int result, const std::string &name, const std::set<std::string> &names,
                       const std::map<std::string, std::string> &by_lower) {
  switch (result) {
    case WEB_NAME_BAD: return "it holds a NUL byte (%00); the board answers 400";
    case WEB_NAME_LONG:
      return "its name is over " + std::to_string(kMaxNameBytes) +
             " bytes, longer than any entry; the board answers 404";
    case WEB_NAME_INDEX:
      for (std::uint32_t k = 0; webIndexName(k) != nullptr; ++k) {
        if (names.count(webIndexName(k)) != 0) return "";
      }
      return "it names a folder, and neither index.htm nor index.html is packed";
    default: break;
  }
  if (names.count(name) != 0) return "";
  const auto folded = by_lower.find(name);
  if (folded != by_lower.end()) {
    return "the board asks for " + quoted(name) + ", and the file is stored as " + quoted(folded->second);
  }
  return "no file named " + quoted(name) + " is packed";
}

bool read_whole(const std::string &path, std::string *content, std::string *error) {
  detail::InputFile in;
  if (!in.open(path, error)) return false;
  content->resize(static_cast<std::size_t>(in.size()));
  std::size_t have = 0, got = 0;
  while (have < content->size()) {
    if (!in.read(&(*content)[have], content->size() - have, &got, error)) return false;
    if (got == 0) break;
    have += got;
  }
  content->resize(have);
  return true;
}

}  // namespace

CheckReport check_inputs(const std::vector<std::string> &files, Target target, bool shorten) {
  CheckReport report;
  const bool image = target == Target::Image;
  const std::size_t n = files.size();
  // With shorten, the C source gets the image's names too, so both answer alike.
  std::vector<std::string> &names = report.names;
  names.resize(n);
  for (std::size_t k = 0; k < n; ++k) names[k] = image || shorten ? rom_entry_name(files[k]) : path_file_name(files[k]);
  if (shorten) report.renames = detail::shorten_names(files, &names);
  report.rewritten.assign(n, false);
  report.copy.assign(n, std::string());
  report.references_rewritten.assign(n, 0);

  std::vector<bool> &readable = report.sized;
  std::vector<std::uint64_t> &sizes = report.sizes;
  readable.assign(n, true);
  sizes.assign(n, 0);
  std::vector<Problem> unreadable(n);
  std::vector<bool> failed(n, false);
  for (std::size_t k = 0; k < n; ++k) {
    std::string error;
    if (!detail::regular_file_size(files[k], &sizes[k], &error)) {
      unreadable[k] = {Problem::Kind::Unreadable, true, error};
      readable[k] = false;
    }
  }
  std::set<std::string> extensions, name_set(names.begin(), names.end());
  for (const std::string &name : names) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size()) extensions.insert(lower(name.substr(dot + 1)));
  }

  // Pages, style sheets and scripts: read, and with shorten their packed
  // copies made, before the sizes are judged.
  // The names as stored, by their lower-case form, to tell a reference the
  // board asks for in lower case from a C name that keeps its capitals.
  std::map<std::string, std::string> by_lower;
  for (const std::string &name : names) by_lower.emplace(lower(name), name);

  // Pages, style sheets and scripts, one at a time: with shorten their packed
  // copies made (kept for the writers), then their links looked at as packed.
  std::vector<Problem> read_errors, links;
  const detail::SiteTree tree(files, names);
  for (std::size_t k = 0; k < n; ++k) {
    const TextKind kind = text_kind(files[k]);
    if (kind == TextKind::None || !readable[k] || sizes[k] > kMaxScannedBytes) continue;
    std::string error, content;
    if (!read_whole(files[k], &content, &error)) {
      read_errors.push_back({Problem::Kind::Unreadable, true, error});
      continue;
    }
    if (shorten) {
      std::string copy;
      report.references_rewritten[k] = tree.rewrite(k, kind, content, extensions, &copy);
      if (report.references_rewritten[k] > 0) {
        report.rewritten[k] = true;
        report.copy[k] = std::move(copy);
      }
    }
    for (const Reference &ref : find_references(kind, report.rewritten[k] ? report.copy[k] : content, extensions)) {
      int result = 0;
      std::string name;
      if (!board_name(ref.text, &result, &name)) continue;
      const std::string why = unanswered(result, name, name_set, by_lower);
      if (why.empty()) continue;
      links.push_back(
          {Problem::Kind::Link, false,
           files[k] + ":" + std::to_string(ref.line) + ": " + quoted(ref.text) + " will not resolve: " + why});
    }
  }

  std::map<std::string, std::size_t> first_with_name;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string &file = files[k];
    const std::string &name = names[k];
    if (!readable[k]) report.problems.push_back(unreadable[k]);
    const std::uint64_t size = report.packed_size(k);
    report.content_bytes += size;
    // A missing "site/" is reported as missing (above), not as a name.
    struct stat st {};
    if (name.empty() && !(::stat(file.c_str(), &st) != 0 && errno == ENOENT)) {
      report.problems.push_back(
          {Problem::Kind::EmptyName, true, file + ": the entry name is empty (the path ends in a separator)"});
    }
    if (image && name.size() > kMaxNameBytes) {
      report.problems.push_back({Problem::Kind::LongName, true,
                                 file + ": entry name " + quoted(name) + " is " + std::to_string(name.size()) +
                                     " bytes long; an image holds names of at most " + std::to_string(kMaxNameBytes) +
                                     " bytes (--shorten gives it a short one)"});
    }
    if (image && readable[k] && (size & 0xFFFF) == 0xFFFF) {
      report.problems.push_back({Problem::Kind::EndMarkerSize, true,
                                 file + ": its " + (report.rewritten[k] ? "packed copy's " : "") + "size of " +
                                     std::to_string(size) +
                                     " bytes would read as the end marker (FF FF), so it and every later file "
                                     "could not be found"});
    }
    // The same path listed twice stores the same file twice: both lookups
    // give the same contents, so that is no collision.
    const auto seen = first_with_name.emplace(name, k);
    if (!seen.second && files[seen.first->second] != file) {
      report.problems.push_back({Problem::Kind::Collision, false,
                                 "entry name " + quoted(name) + " is given to both " + files[seen.first->second] +
                                     " and " + file +
                                     ": the image's lookup finds the first, the C source's search_file the last"});
    }
  }
  report.image_bytes = kRecordSize * static_cast<std::uint64_t>(n) + kEndMarkerSize + report.content_bytes;
  report.problems.insert(report.problems.end(), read_errors.begin(), read_errors.end());

  report.problems.insert(report.problems.end(), links.begin(), links.end());

  if (image && report.image_bytes > kRomSize) {
    report.problems.push_back({Problem::Kind::OverRegion, false, over_region_text(report.image_bytes)});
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
