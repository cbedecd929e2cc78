#ifndef FYRNPACK_CHECK_H
#define FYRNPACK_CHECK_H

// Looks at a set of files before it is packed and finds everything that
// would make the board serve something other than what the user meant:
//
// - empty entry names (a path ending in '/' or '\'), which nothing can find;
// - entry names over 19 bytes, which the image cannot hold;
// - sizes whose low 16 bits are all ones, which the board reads as the end
//   marker, losing that file and every later one;
// - two files with the same entry name: the image's lookup finds the first,
//   the C source's search_file the last;
// - an image longer than the board's region;
// - references in pages, style sheets and scripts (see find_references)
//   that no packed file answers on the board.
//
// A reference is mapped as the board's web server maps a URL
// (App/include/webname.h): query and fragment dropped, %XX decoded, the
// last path component taken, A-Z lowered; a folder ("", "/", "docs/", "..")
// is index.htm, else index.html. It warns only when no packed file has the
// name so found. Absolute URLs (any scheme, e.g. https:, mailto:, data:, and
// //host), fragments ("#top") and the page itself ("?page=2") are not
// references.
//
// With `shorten`, every entry name that is too long for the image, or that a
// file nearer the top of the tree also has, is replaced by a short one, and
// the references to such files in the packed copies of pages, style sheets
// and scripts are rewritten (shorten.h); the check then looks at the names
// and copies as they will be packed.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fyrnpack.h"

namespace fyrnpack {

enum class Target { Image, Source };

struct Problem {
  enum class Kind { Unreadable, EmptyName, LongName, EndMarkerSize, Collision, OverRegion, Link };
  Kind kind;
  bool blocking = false;  // the output cannot be written at all with it
  std::string text;       // the whole message, naming the file(s) and, for a link, the line
};

// A file packed under another name than its own (with shorten).
struct Rename {
  std::size_t file = 0;  // its position in the list
  std::string from;      // the entry name it would have had
  std::string to;        // the name it is packed under
};

struct CheckReport {
  std::vector<Problem> problems;  // names and sizes in file order, then links, then the image's size
  std::uint64_t content_bytes = 0;
  std::uint64_t image_bytes = 0;     // what the image of the files would take (Target::Image)
  std::vector<std::uint64_t> sizes;  // each file's, from its directory entry
  std::vector<bool> sized;           // false where that could not be read
  std::vector<std::string> names;    // each file's entry name as it is packed
  // With shorten: the files renamed, and the packed copies whose references
  // were rewritten (rewritten[k] set, copy[k] their bytes, packed_size[k]
  // their length; sizes[k] stays the file's own).
  std::vector<Rename> renames;
  std::vector<bool> rewritten;
  std::vector<std::string> copy;
  std::vector<std::size_t> references_rewritten;  // per file
  std::uint64_t packed_size(std::size_t k) const { return rewritten[k] ? copy[k].size() : sizes[k]; }
  bool blocked() const;
};

// Checks `files` as they would be packed for `target`. Names and sizes come
// from the directory entries; pages, style sheets and scripts are read.
// For Target::Source the names keep their case and have no length limit,
// so only collisions of exact names and links are looked for; with shorten
// both targets get the image's names.
CheckReport check_inputs(const std::vector<std::string> &files, Target target, bool shorten = false);

// One reference found in a text: where it is and what it says.
struct Reference {
  unsigned line = 0;                   // 1-based
  std::string text;                    // as a browser reads it (a script's escapes undone)
  std::size_t offset = 0, length = 0;  // where its text stands in the content
  bool import = false;                 // a script's import specifier
};

enum class TextKind { None, Html, Css, Js };
TextKind text_kind(const std::string &path);

// The references in `content` of the given kind, in the order they stand:
// - pages (.htm/.html): href, src, srcset and imagesrcset attributes of any
//   element (so <a>, <img>, <source>, <script src>, <link rel=stylesheet|
//   icon|manifest|preload ...>); url() in style attributes; and the bodies
//   of <style> elements as style sheets and of <script> elements as scripts;
// - style sheets (.css): url() and @import;
// - scripts (.js, .mjs): import and export ... from specifiers and
//   import("..."), when they are paths ("./", "../", "/") or URLs; and any
//   other string literal that ends in ".EXT" for an EXT in `extensions`
//   (lower case).
// Comments are passed over.
std::vector<Reference> find_references(TextKind kind, const std::string &content,
                                       const std::set<std::string> &extensions);

// What the board is asked for: false when `reference` is no reference
// (absolute, fragment, the page itself); otherwise *result is the
// webEntryName result (WEB_NAME_FILE, _INDEX, _BAD, _LONG) and *name the
// entry name it looks up (index.htm for a folder, empty for _BAD and _LONG).
bool board_name(const std::string &reference, int *result, std::string *name);

namespace detail {
// Moves a report's problems into a writer's outcome: as errors (the run is
// refused) when any blocks the output, or any at all under `strict`;
// otherwise as warnings.
void apply_check(const CheckReport &report, bool strict, Outcome *outcome);
}  // namespace detail

}  // namespace fyrnpack

#endif
