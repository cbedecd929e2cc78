// write_depfile: the dependency file Make and Ninja read to rerun a packing
// step exactly when one of its inputs changes.

#include <set>

#include "file_io.h"
#include "fyrnpack.h"

namespace fyrnpack {

namespace detail {

namespace {

// Characters no depfile can carry for both readers: Make takes ';' for the
// start of a recipe, '=' for an assignment, '|' for order-only inputs and
// '*', '?', '[' for globs; Ninja's reader ends a name at the quotes, '&',
// '<', '>', '^', '`' and those, and no escape brings any of them through both.
// Control characters (line ends, tabs) cannot be written either.
bool unwritable(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::string("\"&'*;<>?^`|=[").find(static_cast<char>(c)) != std::string::npos;
}

bool escaped(char c) { return c == ' ' || c == '#' || c == ':'; }

// One name as both read it: a blank, '#' or ':' behind a backslash, '$'
// doubled; a backslash stays itself unless it ends the name or stands before
// one of those, where neither reader could tell it from an escape. A name
// beginning with '~' is written with "./" before it, since Make would take
// it for a home folder. On failure *bad is the character that cannot be
// written.
bool escape(const std::string &path, bool target, std::string *out, std::string *bad) {
  if (!path.empty() && path[0] == '~') *out += "./";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    std::size_t after = i;
    while (c == '\\' && after < path.size() && path[after] == '\\') ++after;
    const bool backslash_at_edge = c == '\\' && (after == path.size() || escaped(path[after]));
    if (unwritable(static_cast<unsigned char>(c)) || backslash_at_edge || (target && c == '%')) {
      *bad = c == '\n'                                           ? "a line end"
             : c == '\t'                                         ? "a tab"
             : static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? "a control character"
             : backslash_at_edge                                 ? "a backslash before its end, a blank, '#' or ':'"
                                                                 : "'" + std::string(1, c) + "'";
      return false;
    }
    if (escaped(c)) *out += '\\';
    if (c == '$') *out += '$';
    *out += c;
  }
  return true;
}

}  // namespace

bool depfile_text(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, std::string *text,
                  std::string *error) {
  text->clear();
  std::string bad;
  const auto refuse = [&](const std::string &name, const char *what) {
    *error = name + ": the " + what + " holds " + bad +
             ", which a depfile cannot carry for both Make and Ninja; rename it or leave out --depfile";
    return false;
  };
  for (const std::string &t : targets) {
    if (!text->empty()) *text += ' ';
    if (!escape(t, true, text, &bad))
      return refuse(t, bad == "'%'" ? "output name (a pattern for Make)" : "output name");
  }
  *text += ':';
  std::set<std::string> seen;
  for (const std::string &in : inputs) {
    if (!seen.insert(in).second) continue;
    std::string one;
    if (!escape(in, false, &one, &bad)) return refuse(in, "name");
    *text += " \\\n  " + one;
  }
  *text += '\n';
  return true;
}

bool prepare_depfile(const WriteOptions &options, const std::vector<std::string> &targets,
                     const std::vector<std::string> &files, OutputFile *out, std::string *error) {
  if (options.depfile.empty()) return true;
  const std::string input = same_file_among(options.depfile, files);
  if (!input.empty()) {
    *error = options.depfile + ": it is also an input (" + input + "); writing the depfile would replace it";
    return false;
  }
  std::vector<std::string> inputs = files;
  inputs.insert(inputs.end(), options.depfile_folders.begin(), options.depfile_folders.end());
  std::string text;
  const std::vector<std::string> &named = options.depfile_targets.empty() ? targets : options.depfile_targets;
  return depfile_text(named, inputs, &text, error) && out->create(options.depfile, options, error) &&
         out->write(text.data(), text.size(), error) && out->finish(error);
}

}  // namespace detail

Outcome write_depfile(const std::string &path, const std::vector<std::string> &targets,
                      const std::vector<std::string> &inputs) {
  std::string text, error;
  detail::OutputFile out;
  if (!detail::depfile_text(targets, inputs, &text, &error) || !out.create(path, &error) ||
      !out.write(text.data(), text.size(), &error) || !out.commit(&error)) {
    return Outcome::failure(error);
  }
  return Outcome();
}

}  // namespace fyrnpack
