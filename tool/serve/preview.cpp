// The preview's request answers and the image it serves.

#include "preview.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fyrnpack.h"
#include "host_flash.h"
#include "printable.h"
#include "romnode.h"
#include "webname.h"

namespace fyrnpack::preview {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char &c : s) c = lower(c);
  return s;
}

// Levenshtein distance in one row: before step i, row[j] is the cost of turning the first i-1
// characters of a into the first j of b. For "ab" and "b" the row goes 0 1, then 1 1, then 2 1, so
// the distance is 1.
std::size_t edit_distance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal of the next column and is overwritten on the next line, so
      // it is kept first.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The board's lookup; true with the entry's bytes, read through the
// firmware's bounded flash read.
bool lookup(const std::string &name, std::string *body) {
  // A NUL inside the name would end it early and find a shorter name.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  uint32 address = 0, size = 0;
  if (search_file_rom(reinterpret_cast<const uint8 *>(name.c_str()), &address, &size) == 0) return false;
  // An entry of no bytes is still found: the body is empty and the flash read is skipped.
  body->assign(size, '\0');
  if (size > 0 && read_from_flashbuf(address, reinterpret_cast<uint8 *>(&(*body)[0]), size) != size) {
    // A sound image never points outside the region; say so rather than
    // send what is not there.
    body->clear();
    return false;
  }
  return true;
}

// An empty name stands for a path whose last part was too long, since there is then no name to
// show.
std::string not_found_page(const std::string &name, const std::string &closest, const std::vector<RomRecord> &entries) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head><body>\n"
      "<h1>404 Not Found</h1>\n<p>" +
      (name.empty() ? std::string("The last part of the path is longer than an entry name can be (" K6300_TEXT(
                          K6300_ROM_NAME_MAX) " bytes).")
                    : "The image holds no entry named <code>" + html_escape(name) + "</code>.");
  if (!closest.empty()) {
    page +=
        " The closest is <a href=\"/" + html_escape(url_component(closest)) + "\">" + html_escape(closest) + "</a>.";
  }
  page += "</p>\n<p>Entries are found by the last part of the path, decoded and in lower case:</p>\n<ul>\n";
  for (const RomRecord &r : entries) {
    page += "<li><a href=\"/" + html_escape(url_component(r.name)) + "\">" + html_escape(r.name) + "</a> (" +
            std::to_string(r.len) + " bytes)</li>\n";
  }
  page += "</ul>\n</body></html>\n";
  return page;
}

}  // namespace

// Case differences count only as a tie-break: asked for "A.css" with entries "a.css" and "A.css",
// both are at folded distance 0 and the exact distances 1 and 0 pick the second. On a full tie the
// earlier entry stays, and an empty list gives an empty string.
std::string closest_name(const std::string &name, const std::vector<RomRecord> &entries) {
  const std::string folded = lowered(name);
  const RomRecord *best = nullptr;
  std::size_t best_folded = 0, best_exact = 0;
  for (const RomRecord &r : entries) {
    const std::size_t f = edit_distance(folded, lowered(r.name));
    const std::size_t e = edit_distance(name, r.name);
    if (!best || f < best_folded || (f == best_folded && e < best_exact)) {
      best = &r;
      best_folded = f;
      best_exact = e;
    }
  }
  return best ? best->name : std::string();
}

// Both kinds of quote are replaced, so the result fits attribute values as well as text. Each
// input character is handled once, so the '&' of an entity just written is not escaped again.
std::string html_escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The reason goes into the markup unescaped; the callers here pass literals.
std::string error_page(int status, const char *reason) {
  return "<h1>" + std::to_string(status) + " " + reason + "</h1>\n";
}

// Gives 200 to go on, 400 for a missing required, repeated or malformed Host, and 421 for a
// well-formed one that is not ours. The addresses must be in the form inet_ntop writes, because
// they are compared as strings.
int host_status(const std::vector<std::string> &hosts, bool required, const std::vector<std::string> &addresses) {
  if (hosts.empty()) return required ? 400 : 200;
  if (hosts.size() > 1) return 400;
  const std::string &value = hosts[0];
  // host, host:port, [v6] or [v6]:port
  std::string host, port;
  if (!value.empty() && value[0] == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string::npos) return 400;
    host = value.substr(1, close - 1);
    const std::string rest = value.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return 400;
      port = rest.substr(1);
    }
  } else {
    // An IPv6 address without brackets ends up as 400: "::1" leaves the host empty, and "fe80::1"
    // leaves ":1" as the port.
    const std::size_t colon = value.find(':');
    host = value.substr(0, colon);
    if (colon != std::string::npos) port = value.substr(colon + 1);
  }
  if (host.empty()) return 400;
  // The length limit comes before std::stoul, which then sees at most 99999 and cannot throw for
  // range. An empty port, as in "localhost:", is accepted.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return 400;
  if (!port.empty() && std::stoul(port) > 65535) return 400;
  if (lowered(host) == "localhost") return 200;
  // An address is compared in its canonical text, so 127.0.0.1 and ::1 are
  // found whatever zeros or case the client wrote.
  unsigned char raw[sizeof(in6_addr)];
  char canonical[INET6_ADDRSTRLEN];
  const bool bracketed = value[0] == '[';
  const int family = bracketed ? AF_INET6 : AF_INET;
  // A host name other than localhost does not parse as an address, so it gets 421 here.
  if (inet_pton(family, host.c_str(), raw) != 1 || !inet_ntop(family, raw, canonical, sizeof canonical)) return 421;
  return std::find(addresses.begin(), addresses.end(), canonical) != addresses.end() ? 200 : 421;
}

// HEAD gets the same reply as GET, body included; nothing in the reply tells them apart.
Reply answer(const std::string &method, const std::string &target, const std::vector<RomRecord> &entries) {
  Reply reply;
  if (method != "GET" && method != "HEAD") {
    reply.status = 405;
    reply.allow = "GET, HEAD";
    reply.content_type = "text/html";
    reply.body = error_page(405, "Method Not Allowed");
    return reply;
  }
  uint8 name[WEB_NAME_SIZE];
  const int32 kind =
      webEntryName(reinterpret_cast<const uint8 *>(target.data()), static_cast<uint32>(target.size()), name);
  if (kind == WEB_NAME_BAD) {
    reply.status = 400;
    reply.content_type = "text/html";
    reply.body = error_page(400, "Bad Request");  // the path holds a NUL byte
    return reply;
  }
  bool found = false;
  if (kind == WEB_NAME_INDEX) {
    // The folder's index: index.htm first, as the board's server asks for it.
    for (uint32 k = 0; !found && webIndexName(k); ++k) {
      reply.entry = webIndexName(k);
      found = lookup(reply.entry, &reply.body);
    }
    // The loop leaves the last index name tried in the entry; the 404 page and the closest match
    // go by the first one instead.
    if (!found) reply.entry = webIndexName(0);
  } else if (kind == WEB_NAME_FILE) {
    reply.entry = reinterpret_cast<const char *>(name);
    found = lookup(reply.entry, &reply.body);
  }
  if (found) {
    reply.content_type = webContentType(reinterpret_cast<const uint8 *>(reply.entry.c_str()));
    return reply;
  }
  reply.status = 404;
  reply.content_type = "text/html";
  if (kind == WEB_NAME_LONG) {
    reply.body = not_found_page("", "", entries);
  } else {
    reply.closest = closest_name(reply.entry, entries);
    reply.body = not_found_page(reply.entry, reply.closest, entries);
  }
  return reply;
}

// ---------------------------------------------------------------------------

bool Site::Stamp::operator==(const Stamp &o) const {
  // The inode catches a file replaced by renaming another over it, even when size and time agree.
  return path == o.path && missing == o.missing && dev == o.dev && ino == o.ino && size == o.size &&
         mtime_ns == o.mtime_ns;
}

Site::~Site() {
  // The folder must be empty before rmdir can remove it, so the image goes first. When an image
  // file is served as given, no folder was made.
  if (!scratch_.empty()) {
    ::unlink((scratch_ + "/preview.rom").c_str());
    ::rmdir(scratch_.c_str());
  }
}

namespace {

bool ends_with_rom(const std::string &path) {
  return path.size() > 4 && lowered(path.substr(path.size() - 4)) == ".rom";
}

bool is_regular(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t now_ns() {
  timespec t;
  // The wall clock is used because the result is compared with file modification times.
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// File times come from a clock that ticks every few milliseconds, so an edit
// made in the tick of a look can leave time and size as they were. Inputs
// changed this shortly before a look are looked at again by their contents.
constexpr std::int64_t kRecentNs = 1000000000;

}  // namespace

Site::Look Site::look() const {
  Look l;
  if (image_file_) {
    l.inputs.files = paths_;
  } else {
    l.inputs = collect_inputs(paths_, options_);
  }
  std::vector<std::string> paths = l.inputs.files;
  // Folders are stamped too, since adding or removing an entry changes a folder's modification
  // time.
  paths.insert(paths.end(), l.inputs.folders.begin(), l.inputs.folders.end());
  // Taken before the first stat, so a file written while the loop runs also counts as recent.
  const std::int64_t at = now_ns();
  for (const std::string &path : paths) {
    Stamp s;
    s.path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // A missing input is recorded rather than refused, so its return shows up as a change.
      s.missing = true;
    } else {
      s.dev = st.st_dev;
      s.ino = st.st_ino;
      s.size = st.st_size;
      s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      if (s.mtime_ns > at - kRecentNs) l.recent = true;
    }
    l.stamps.push_back(s);
  }
  return l;
}

bool Site::open(const std::vector<std::string> &paths, const InputOptions &options, std::string *error, bool shorten) {
  paths_ = paths;
  options_ = options;
  shorten_ = shorten;
  // A folder named like an image, or a .rom file listed among other paths, is packed as an
  // ordinary input.
  image_file_ = paths.size() == 1 && ends_with_rom(paths[0]) && is_regular(paths[0]);
  if (!image_file_ && scratch_.empty()) {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fyrnpack-serve.XXXXXX";
    if (::mkdtemp(&templ[0]) == nullptr) {
      *error = templ + ": cannot make a private folder to pack in: " + std::strerror(errno);
      return false;
    }
    scratch_ = templ;
  }
  // The look comes before the packing: an input edited in between has a newer stamp than the one
  // recorded, and the next refresh notices it.
  Look l = look();
  std::vector<unsigned char> image;
  ImageReport report;
  if (!make(l, &image, &report, error)) return false;
  if (!host_flash_program_image(image.data(), image.size())) {
    *error = "the image does not fit the board's ROM region";  // make() has refused it already
    return false;
  }
  served_ = std::move(l);
  failing_ = false;
  image_ = std::move(image);
  entries_ = report.records;
  return true;
}

// Reads the image (the given one, or one packed into the private folder) and
// checks it as `fyrnpack list` does; only a sound image that fits the
// board's region is served.
bool Site::make(const Look &l, std::vector<unsigned char> *image, ImageReport *report, std::string *error) {
  // Results go only to the caller's variables, so a refusal cannot disturb what is being served.
  std::string image_path;
  if (image_file_) {
    image_path = paths_[0];
  } else {
    if (!l.inputs.ok) {
      *error = l.inputs.error;
      return false;
    }
    if (l.inputs.files.empty()) {
      *error = "no files to pack";
      return false;
    }
    image_path = scratch_ + "/preview.rom";
    WriteOptions write;
    write.shorten = shorten_;
    const Outcome outcome = make_rom_image(l.inputs.files, image_path, nullptr, write);
    if (!outcome.ok) {
      *error = outcome.error;
      return false;
    }
  }
  std::uint64_t file_size = 0;
  const bool read = read_rom_image(image_path, image, &file_size, error);
  // Removed before the result of the read is tested, so the packed file goes away on failure too.
  if (!image_file_) ::unlink(image_path.c_str());
  if (!read) return false;
  *report = check_rom_image(*image, file_size);
  if (!report->ok()) {
    // An image longer than the region is damage too, so nothing passed here
    // is refused by the flash.
    *error = image_file_ ? image_path + ": " + report->told(0)
             : report->damage.size() == 1 && report->too_long
                 ? report->damage.front()
                 : "the packed image is damaged: " + report->damage.front();
    return false;
  }
  return true;
}

// The set of told links outlives each refresh: if "a" and "b" were told and a new look finds "b"
// and "c", only "c" is returned. Links of a refused look are not reported, because the served one
// is read.
std::vector<std::string> Site::untold_outside_links() {
  std::vector<std::string> untold;
  for (const std::string &link : served_.inputs.outside) {
    if (told_outside_.insert(link).second) untold.push_back(link);
  }
  return untold;
}

Site::Refresh Site::refresh(std::string *message) {
  // While failing, the comparison is with the refused inputs, so a broken state is not packed
  // again at every call. The reference points at a member that is moved into below, so it is used
  // only before that.
  const Look &seen = failing_ ? failed_ : served_;
  Look now = look();
  // A recent earlier look forces another make even with equal stamps. For a file edited at 0 s,
  // looks at 0.3 s and 0.8 s are both recent; the one at 1.5 s still packs again but is not recent
  // itself, so later calls stop here.
  if (now == seen && !seen.recent) return Refresh::Unchanged;
  // The first input whose stamp differs, for the message.
  std::string what = "an input";
  const std::size_t longest = std::max(now.stamps.size(), seen.stamps.size());
  for (std::size_t k = 0; k < longest; ++k) {
    if (k < now.stamps.size() && k < seen.stamps.size() && now.stamps[k] == seen.stamps[k]) continue;
    what = (k < now.stamps.size() ? now.stamps[k] : seen.stamps[k]).path;
    break;
  }

  std::vector<unsigned char> image;
  ImageReport report;
  std::string error;
  if (!make(now, &image, &report, &error)) {
    // Told once: the same refusal of the same inputs is not repeated.
    const bool told = failing_ && now == failed_ && error == failed_error_;
    failed_ = std::move(now);
    failed_error_ = error;
    failing_ = true;
    if (told) return Refresh::Unchanged;
    *message = what + " changed; the new image was refused, the previous one is still served: " + error;
    return Refresh::Failed;
  }
  const bool recovered = failing_;
  failing_ = false;
  // The new stamps are kept even when the image turns out the same, so a file merely touched is
  // not packed again on each call.
  served_ = std::move(now);
  // A look again by contents that finds the same image says nothing.
  if (image == image_ && !recovered) return Refresh::Unchanged;
  // The flash and the entry list change together, so lookups and the 404 page's list agree. The
  // flash is programmed before the move, which would leave the vector without its bytes.
  host_flash_program_image(image.data(), image.size());
  image_ = std::move(image);
  entries_ = report.records;
  *message = what + " changed; " + (image_file_ ? "re-read " : "re-packed ") + std::to_string(entries_.size()) +
             (entries_.size() == 1 ? " entry, " : " entries, ") + std::to_string(image_.size()) + " bytes";
  return Refresh::Rebuilt;
}

}  // namespace fyrnpack::preview
