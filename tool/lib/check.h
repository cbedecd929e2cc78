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
// - references in pages (.htm/.html: href and src), style sheets (.css:
//   url() and @import) and scripts (.js: string literals ending in the
//   extension of a packed file) that will not resolve on the board, where
//   every file is served as "/" followed by its flat entry name.
//
// A reference is resolved as a browser would from a page at "/NAME": its
// query and fragment are dropped, %XX escapes decoded, "." and ".." applied;
// what is left must be exactly one stored entry name. Absolute URLs (any
// scheme, e.g. https:, mailto:, data:, and //host), fragments ("#top") and
// the site's root are not references.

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

struct CheckReport {
  std::vector<Problem> problems;  // names and sizes in file order, then links, then the image's size
  std::uint64_t content_bytes = 0;
  std::uint64_t image_bytes = 0;  // what the image of the files would take (Target::Image)
  std::vector<std::uint64_t> sizes;  // each file's, from its directory entry
  std::vector<bool> sized;           // false where that could not be read
  bool blocked() const;
};

// Checks `files` as they would be packed for `target`. Names and sizes come
// from the directory entries; pages, style sheets and scripts are read.
// For Target::Source the names keep their case and have no length limit,
// so only collisions of exact names and links are looked for.
CheckReport check_inputs(const std::vector<std::string> &files, Target target);

// One reference found in a text: where it is and what it says.
struct Reference {
  unsigned line = 0;  // 1-based
  std::string text;
};

enum class TextKind { None, Html, Css, Js };
TextKind text_kind(const std::string &path);

// The references in `content` of the given kind. For scripts, a string
// literal counts only when it ends in ".EXT" for an EXT in `extensions`
// (lower case).
std::vector<Reference> find_references(TextKind kind, const std::string &content,
                                       const std::set<std::string> &extensions);

// What the board would be asked for: false when `reference` is not a
// reference at all (absolute, fragment, root); otherwise *path holds the
// resolved path without its leading "/" (one name when it can resolve).
bool board_path(const std::string &reference, std::string *path);

namespace detail {
// Moves a report's problems into a writer's outcome: as errors (the run is
// refused) when any blocks the output, or any at all under `strict`;
// otherwise as warnings.
void apply_check(const CheckReport &report, bool strict, Outcome *outcome);
}  // namespace detail

}  // namespace fyrnpack

#endif
