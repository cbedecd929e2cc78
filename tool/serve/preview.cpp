// The preview's request answers and the image it serves.

#include "preview.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fyrnpack.h"
#include "host_flash.h"
#include "romnode.h"

namespace fyrnpack::preview {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char &c : s) c = lower(c);
  return s;
}

std::size_t edit_distance(const std::string &a, const std::string &b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Percent-encodes everything but unreserved characters, for a link's href.
std::string url_escape(const std::string &name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The board's lookup; true with the entry's bytes, read through the
// firmware's bounded flash read.
bool lookup(const std::string &name, std::string *body) {
  // A NUL inside the name would end it early and find a shorter name.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  uint32 address = 0, size = 0;
  if (search_file_rom(reinterpret_cast<const uint8 *>(name.c_str()), &address, &size) == 0) return false;
  body->assign(size, '\0');
  if (size > 0 && read_from_flashbuf(address, reinterpret_cast<uint8 *>(&(*body)[0]), size) != size) {
    // A sound image never points outside the region; say so rather than
    // send what is not there.
    body->clear();
    return false;
  }
  return true;
}

std::string not_found_page(const std::string &name, const std::string &closest,
                           const std::vector<RomRecord> &entries) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404 Not Found</title></head><body>\n"
      "<h1>404 Not Found</h1>\n<p>The image holds no entry named <code>" +
      html_escape(name) + "</code>.";
  if (!closest.empty()) {
    page += " The closest is <a href=\"/" + html_escape(url_escape(closest)) + "\">" + html_escape(closest) +
            "</a>.";
  }
  page += "</p>\n<p>Entries are found by the last part of the path, exactly as stored (lower case):</p>\n<ul>\n";
  for (const RomRecord &r : entries) {
    page += "<li><a href=\"/" + html_escape(url_escape(r.name)) + "\">" + html_escape(r.name) + "</a> (" +
            std::to_string(r.len) + " bytes)</li>\n";
  }
  page += "</ul>\n</body></html>\n";
  return page;
}

}  // namespace

std::string lookup_name(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char *content_type(const std::string &name) {
  struct Type {
    const char *extension, *type;
  };
  static const Type types[] = {
      {"html", "text/html"},         {"htm", "text/html"},      {"css", "text/css"},
      {"js", "text/javascript"},     {"json", "application/json"}, {"png", "image/png"},
      {"gif", "image/gif"},          {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},      {"ico", "image/x-icon"},   {"txt", "text/plain"},
      {"woff2", "font/woff2"},
  };
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = lowered(name.substr(dot + 1));
    for (const Type &t : types) {
      if (extension == t.extension) return t.type;
    }
  }
  return "application/octet-stream";
}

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

Reply answer(const std::string &method, const std::string &path, const std::vector<RomRecord> &entries) {
  Reply reply;
  if (method != "GET" && method != "HEAD") {
    reply.status = 405;
    reply.allow = "GET, HEAD";
    reply.content_type = "text/plain";
    reply.body = "405 Method Not Allowed: the preview answers GET and HEAD only\n";
    return reply;
  }
  std::string name = lookup_name(path);
  bool found = false;
  if (name.empty()) {
    // The folder's index: index.htm first, as the board's server asks for it.
    for (const char *index : {"index.htm", "index.html"}) {
      name = index;
      if ((found = lookup(name, &reply.body))) break;
    }
    if (!found) name = "index.htm";
  } else {
    found = lookup(name, &reply.body);
  }
  reply.entry = name;
  if (found) {
    reply.content_type = content_type(name);
    return reply;
  }
  reply.status = 404;
  reply.closest = closest_name(name, entries);
  reply.content_type = "text/html";
  reply.body = not_found_page(name, reply.closest, entries);
  return reply;
}

// ---------------------------------------------------------------------------

bool Site::Stamp::operator==(const Stamp &o) const {
  return path == o.path && missing == o.missing && dev == o.dev && ino == o.ino && size == o.size &&
         mtime_ns == o.mtime_ns;
}

Site::Stamp Site::stamp_of(const std::string &path) {
  Stamp s;
  s.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    s.missing = true;
    return s;
  }
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

Site::~Site() {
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

}  // namespace

bool Site::open(const std::vector<std::string> &paths, const InputOptions &options, std::string *error) {
  paths_ = paths;
  options_ = options;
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
  return build(&stamps_, error);
}

// Reads the image (the given one, or one packed into the private folder),
// checks it as `fyrnpack list` does and programs it into the flash. Only a
// sound image that fits replaces what the flash holds.
bool Site::build(std::vector<Stamp> *stamps, std::string *error) {
  stamps->clear();
  std::string image_path;
  if (image_file_) {
    image_path = paths_[0];
    stamps->push_back(stamp_of(image_path));
  } else {
    const InputSet inputs = collect_inputs(paths_, options_);
    // Folders are stamped before their files are read, so an edit made while
    // packing shows up as a change at the next look.
    for (const std::string &f : inputs.folders) stamps->push_back(stamp_of(f));
    for (const std::string &f : inputs.files) stamps->push_back(stamp_of(f));
    if (!inputs.ok) {
      *error = inputs.error;
      return false;
    }
    if (inputs.files.empty()) {
      *error = "no files to pack";
      return false;
    }
    image_path = scratch_ + "/preview.rom";
    const Outcome outcome = make_rom_image(inputs.files, image_path, nullptr);
    if (!outcome.ok) {
      *error = outcome.error;
      return false;
    }
  }
  std::vector<unsigned char> image;
  const bool read = read_rom_image(image_path, &image, error);
  if (!image_file_) ::unlink(image_path.c_str());
  if (!read) return false;
  const ImageReport report = check_rom_image(image);
  if (!report.ok()) {
    *error = (image_file_ ? image_path + ": damaged image: " : std::string("the packed image is damaged: ")) +
             report.damage.front();
    return false;
  }
  if (!host_flash_program_image(image.data(), image.size())) {
    *error = "the image is " + std::to_string(image.size()) + " bytes, longer than the board's ROM region of " +
             std::to_string(ROM_SIZE) + " bytes";
    return false;
  }
  entries_ = report.records;
  image_size_ = report.image_size;
  return true;
}

Site::Refresh Site::refresh(std::string *message) {
  const std::vector<Stamp> &seen = failed_.empty() ? stamps_ : failed_;
  const Stamp *changed = nullptr;
  std::vector<Stamp> now;
  for (const Stamp &s : seen) {
    now.push_back(stamp_of(s.path));
    if (!changed && !(now.back() == s)) changed = &s;
  }
  if (!changed) return Refresh::Unchanged;
  const std::string what = changed->path;
  std::vector<Stamp> stamps;
  std::string error;
  if (!build(&stamps, &error)) {
    failed_ = stamps.empty() ? now : stamps;
    *message = what + " changed; the new image was refused, the previous one is still served: " + error;
    return Refresh::Failed;
  }
  stamps_ = std::move(stamps);
  failed_.clear();
  *message = what + " changed; " + (image_file_ ? "re-read " : "re-packed ") + std::to_string(entries_.size()) +
             (entries_.size() == 1 ? " entry, " : " entries, ") + std::to_string(image_size_) + " bytes";
  return Refresh::Rebuilt;
}

}  // namespace fyrnpack::preview
