#ifndef FYRNPACK_PREVIEW_H
#define FYRNPACK_PREVIEW_H

// The preview behind `fyrnpack serve`: an image in the host flash at ROM_BASE,
// and the answer to one HTTP request found through the board's own lookup
// (search_file_rom) over it. Plain values in and out: no sockets, no printing;
// the HTTP front (serve_main.cpp) sends what these functions decide.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "inputs.h"
#include "rom_format.h"

namespace fyrnpack::preview {

// How a request's Host fields stand: 200 when there is one naming
// localhost or one of `addresses` (canonical IP texts), with or without a
// port; 421 when it names anything else (a name that a page of another site
// may have pointed here); 400 when there are several, when an HTTP/1.1
// request (`required`) has none, or when it is malformed.
int host_status(const std::vector<std::string> &hosts, bool required, const std::vector<std::string> &addresses);

// The stored name nearest to `name`: fewest edits with case ignored, then
// fewest with case kept, then the earliest in the directory. Empty when the
// image has no entries.
std::string closest_name(const std::string &name, const std::vector<RomRecord> &entries);

// The short page the board sends with an error: "<h1>404 Not Found</h1>\n".
std::string error_page(int status, const char *reason);

// Text made safe inside HTML element content and attribute values.
std::string html_escape(const std::string &text);

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;     // for HEAD too: the front sends only its length
  std::string entry;    // the name looked up; empty when there is none
  std::string closest;  // on a 404: the stored name nearest to `entry`
  std::string allow;    // on a 405: the methods allowed
};

// Answers `method` on the request `target` (path, query and all) from the
// image now in the host flash, whose directory is `entries` (for the 404
// page and the closest name). The target is mapped to an entry name by the
// board's own rule (webname.h); its Content-Type is the board's too.
Reply answer(const std::string &method, const std::string &target, const std::vector<RomRecord> &entries);

// What the preview serves: one image file as it is, or files and folders
// packed by the image writer. Before each request the inputs are looked at
// again (folders walked, files' sizes and times), and the image is rebuilt
// when one has changed.
class Site {
 public:
  Site() = default;
  Site(const Site &) = delete;
  Site &operator=(const Site &) = delete;
  ~Site();  // removes the private folder the image is packed in

  // `paths`: a single *.rom file is served as an image; anything else is
  // packed as `fyrnpack image` packs it (with `shorten`, as `image --shorten`
  // does). Programs the host flash; false with `error` when the image cannot
  // be made, read, is damaged or does not fit.
  bool open(const std::vector<std::string> &paths, const InputOptions &options, std::string *error,
            bool shorten = false);

  enum class Refresh { Unchanged, Rebuilt, Failed };
  // Rebuilds when an input changed since the last look. Rebuilt and Failed
  // come with a one-line `message`; after a failure the previous image stays
  // in the flash and is served until the inputs change again.
  Refresh refresh(std::string *message);

  const std::vector<RomRecord> &entries() const { return entries_; }
  std::uint64_t image_size() const { return image_.size(); }
  bool is_image() const { return image_file_; }
  // Links below a folder left out of the served image as leading outside it
  // and not returned by an earlier call.
  std::vector<std::string> untold_outside_links();

 private:
  struct Stamp {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool missing = false;
    bool operator==(const Stamp &o) const;
  };
  struct Look {
    std::vector<Stamp> stamps;  // the files, then the folders walked
    bool recent = false;        // an input changed so shortly before the look that a
                                // change in the same clock tick would not show
    InputSet inputs;
    bool operator==(const Look &o) const { return stamps == o.stamps; }
  };
  Look look() const;
  bool make(const Look &look, std::vector<unsigned char> *image, ImageReport *report, std::string *error);

  std::vector<std::string> paths_;
  InputOptions options_;
  bool shorten_ = false;
  bool image_file_ = false;
  std::string scratch_;  // private folder the writer packs into
  Look served_;          // the inputs as the served image saw them
  Look failed_;          // the inputs as the last refused rebuild saw them
  std::string failed_error_;
  bool failing_ = false;
  std::vector<unsigned char> image_;  // the bytes in the flash
  std::vector<RomRecord> entries_;
  std::set<std::string> told_outside_;
};

}  // namespace fyrnpack::preview

#endif
