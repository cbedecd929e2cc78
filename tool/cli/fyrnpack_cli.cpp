// fyrnpack: packs web files into a ROM image or a C-source pair, and lists
// and checks ROM images, from the command line.
//
// Every command and every option is declared once, in kOptions and
// kCommands below; the parser and the help text are built from them.
//
// Exit status: 0 success, 1 a file or content error, 2 a usage error.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "fyrnpack.h"
#include "inputs.h"
#include "printable.h"
#include "rom_format.h"

namespace {

// Each command's runner returns one of these three values and main hands it on unchanged as the
// exit status. The two ways out that bypass them are on_interrupt, which ends with 128 plus the
// signal's number, and a successful execv in run_serve, after which the server's own status
// counts.
constexpr int kOk = 0;
constexpr int kFileError = 1;
constexpr int kUsageError = 2;

// Option keys: the short letter where there is one, else a number past 255.
enum OptionKey : int {
  // A key below 256 is also the character typed after a single dash, so kOutput being 'o' is what
  // makes -o work. Two options must not share a letter, since the key is what option_spec looks up
  // and what Parsed files the values under.
  kHelp = 'h',
  kForce = 'f',
  kOutput = 'o',
  kTypes = 't',
  kNull = '0',
  kVerbose = 'v',
  kDir = 'C',
  // Counting starts at 256, just past what one byte holds, so key < 256 is the whole test for "has
  // a short form" in option_name, parse and help_text. New long-only options belong after this one
  // and take the next number by themselves.
  kHidden = 256,
  kExclude,
  kFilesFrom,
  kStrict,
  kOutputDir,
  kJson,
  kSummary,
  kFormat,
  kDepfile,
  kShorten,
  kStamp,
  kBudget,
  kFollowOutside,
};

// One row describes an option to both the parser and the help. Whether value is null decides more
// than the help text: parse also takes it to mean that the option is a flag and accepts no
// argument.
struct OptionSpec {
  int key;
  const char *long_name;
  const char *value;  // the value's name in the help, nullptr for a flag
  const char *help;
};

// The order of the rows is the order of the help's Options section. Each key named in a command's
// option list needs a row here, because option_name and parse use the result of option_spec
// without testing it for null.
const OptionSpec kOptions[] = {
    {kOutput, "output", "OUTPUT",
     "write the image to OUTPUT (default " FYRNPACK_DEFAULT_OUTPUT "; '-': standard output)"},
    {kTypes, "types", "TYPES_PATH", "romfs.h includes TYPES_PATH (default " FYRNPACK_DEFAULT_TYPES_PATH ")"},
    {kOutputDir, "output-dir", "DIR",
     "write romfs.h and romfs.c into DIR, a folder that exists (default the current folder)"},
    {kFormat, "format", "FORMAT",
     "bin (the raw image, the default), ihex (Intel HEX) or srec (S-records); the\n"
     "two text forms carry the image's flash address for the programmer"},
    {kDepfile, "depfile", "FILE",
     "also write FILE, a Make-syntax dependency file: the outputs depend on every\n"
     "file read and every folder walked, so Make and Ninja rerun the step exactly\n"
     "when a file is changed, added or removed. It is committed with the outputs.\n"
     "Names are escaped for both; a name that neither escape brings through both\n"
     "(one holding \" & ' * ; < > ? ^ ` | = [ or a control character) refuses the\n"
     "run before anything is written"},
    {kShorten, "shorten", nullptr,
     "pack every file whose entry name is over " K6300_TEXT(
         K6300_ROM_NAME_MAX) " bytes, or also another's that\n"
                             "stands nearer the top of the folders (or as near and earlier), under a short\n"
                             "stable name (the start of its name, '~', four hex digits, its extension),\n"
                             "and rewrite the references to it in the packed copies of\n"
                             ".htm/.html/.css/.js/.mjs files: href, src, srcset and imagesrcset attributes;\n"
                             "url() in style attributes, <style> elements and style sheets; @import;\n"
                             "import/export ... from and import() specifiers and string literals naming a\n"
                             "packed file in scripts (files and <script> elements). A reference is\n"
                             "rewritten when the file it reaches in the folders is packed and the board\n"
                             "would answer it with another file or none; only its last path component\n"
                             "changes. The files on disk are never written. Both the image and the C\n"
                             "pair get the image's names"},
    {kStamp, "stamp", "FILE",
     "after a good run, set FILE's time to now (creating it), and name FILE in the\n"
     "depfile as what depends on the inputs: outputs whose bytes do not change keep\n"
     "their times, so a build tool that wants its step's output new after every\n"
     "run is given FILE as that output"},
    {kBudget, "budget", "BYTES",
     "warn when the pair adds more than BYTES to the firmware's flash (the arrays,\n"
     "records and names on the 32-bit board)"},
    {kHidden, "hidden", nullptr, "also take names beginning with '.' inside folders"},
    {kFollowOutside, "follow-outside", nullptr,
     "also pack files that symbolic links inside a folder lead to outside it;\n"
     "without it they are left out, with a warning"},
    {kExclude, "exclude", "GLOB",
     "leave out files and folders matching GLOB (repeatable); a GLOB without '/'\n"
     "is matched against each name, one with '/' against the path below the\n"
     "folder given ('*' matches '/' too); one ending in '/' matches folders only"},
    {kFilesFrom, "files-from", "LIST", "also take the paths listed in LIST, one per line ('-': standard input)"},
    {kNull, "null", nullptr, "the paths in LIST are separated by NUL bytes, not lines"},
    {kForce, "force", nullptr,
     "replace an output that is read-only (e.g. mode 0444) instead of refusing it,\n"
     "as rm and a new file would"},
    {kStrict, "strict", nullptr,
     "refuse to write anything, with status 1, when the check finds any problem\n"
     "(see check); without it only what the image cannot hold refuses the run"},
    {kVerbose, "verbose", nullptr, "end with the one-line summary even when standard error is no terminal"},
    {kJson, "json", nullptr,
     "list as JSON: one object per record, and the totals; a record's \"name_bytes\"\n"
     "holds its name's bytes in hexadecimal, exact even where \"name\" cannot be"},
    {kSummary, "summary", nullptr, "list the totals and the largest files instead of the records"},
    {kDir, "directory", "DIR", "extract into DIR, which must exist (default the current folder)"},
    {kHelp, "help", nullptr, "show this help"},
};

// Declared ahead of its definition because Runner names it and CommandSpec holds a Runner; a
// reference to an incomplete type is enough for both.
struct Parsed;
using Runner = int (*)(const std::string &command, const Parsed &);

// A command's row ties its name to the options it accepts and the function that carries it out. An
// option outside the row's list is unknown to that command, even when another command takes it.
struct CommandSpec {
  const char *name;
  const char *usage;  // the usage line after the command's name
  const char *help;
  std::vector<int> options;
  Runner run;
};

// The result of one parse call. A key is present in values only if its option was given, and then
// with at least one string, because parse creates the entry and appends to it in the same step;
// last relies on that when it calls back().
struct Parsed {
  std::map<int, std::vector<std::string>> values;  // every value of each option given, in order
  std::vector<std::string> operands;
  bool has(int key) const { return values.count(key) != 0; }
  // When an option is repeated the last value wins, so "-o a.rom -o b.rom" yields b.rom. An option
  // given with an empty value yields the empty string and not the fallback, which lets run_writer
  // refuse an empty output name.
  std::string last(int key, const std::string &fallback) const {
    const auto it = values.find(key);
    return it == values.end() ? fallback : it->second.back();
  }
  // Returns a reference, so the empty case needs an object that outlives the call; the static
  // vector serves for that. The reference into values stays good as long as the Parsed object
  // does.
  const std::vector<std::string> &all(int key) const {
    static const std::vector<std::string> none;
    const auto it = values.find(key);
    return it == values.end() ? none : it->second;
  }
};

// The runners are declared here because kCommands below stores their addresses, while their bodies
// need helpers defined further down.
int run_writer(const std::string &command, const Parsed &parsed);
int run_list(const std::string &command, const Parsed &parsed);
int run_extract(const std::string &command, const Parsed &parsed);

// The options shared by the commands that write something. It has to stand above kCommands: both
// are built at program start in the order they appear, and the table's rows copy from this list.
const std::vector<int> kInputOptions = {kShorten, kHidden, kFollowOutside, kExclude, kFilesFrom,
                                        kNull,    kStrict, kVerbose,       kForce};

// Joins two option lists and adds kHelp, so a command row cannot forget --help. The first list is
// taken by value and extended in place: with({kDir, kVerbose}, {}) gives kDir, kVerbose, kHelp.
std::vector<int> with(std::vector<int> first, const std::vector<int> &more) {
  first.insert(first.end(), more.begin(), more.end());
  first.push_back(kHelp);
  return first;
}

// main takes the first row whose name equals the command word, and the usage and help texts follow
// this order. The command serve has no row, as its arguments go unparsed to another program;
// usage_text and help_text add its lines by hand.
const CommandSpec kCommands[] = {
    {"image", "[-o OUTPUT] [OPTION]... FILE|FOLDER...",
     "write the binary ROM image of the files to OUTPUT, to be programmed into the\n"
     "board's flash region (--version names it). Folders are walked recursively,\n"
     "in bytewise order of their paths. Entry names are the files' names without\n"
     "their folders ('/' and '\\' both separate), lower-cased. The problems check\n"
     "finds are warnings; names over " K6300_TEXT(K6300_ROM_NAME_MAX) " bytes and sizes read as the end marker\n"
                                                                      "refuse the run.",
     with({kOutput, kFormat, kDepfile, kStamp}, kInputOptions), run_writer},
    {"source", "[-t TYPES_PATH] [--output-dir DIR] [OPTION]... FILE|FOLDER...",
     "write romfs.h and romfs.c for the files into the current folder or DIR;\n"
     "entry names keep their case.",
     with({kTypes, kOutputDir, kDepfile, kStamp, kBudget}, kInputOptions), run_writer},
    {"check", "[OPTION]... FILE|FOLDER...",
     "report every problem the files would have in an image, and exit 1 if there\n"
     "is any: names over " K6300_TEXT(
         K6300_ROM_NAME_MAX) " bytes, sizes the board reads as the end marker, two\n"
                             "files with one entry name, an image longer than the board's region, and\n"
                             "references that will not resolve on the board (href and src in .htm/.html,\n"
                             "url() and @import in .css, string literals naming a packed file's extension\n"
                             "in .js), each with its file and line. Absolute URLs, #fragments, mailto:\n"
                             "and data: are not references. A reference is mapped as the board maps a\n"
                             "URL: query and fragment dropped, %XX decoded, the last path component,\n"
                             "lower-cased, a folder its index.htm or index.html; it is told only when no\n"
                             "packed file has that name. With --shorten, prints each renamed file and\n"
                             "each page whose references are rewritten on standard output (--json: as\n"
                             "JSON). Writes nothing.",
     with({kShorten, kJson}, {kHidden, kFollowOutside, kExclude, kFilesFrom, kNull, kVerbose}), run_writer},
    {"list", "[--json | --summary] IMAGE | [--json] [--shorten] FILE|FOLDER...",
     "check the whole image (raw, Intel HEX or S-records, told apart by content),\n"
     "then print one line per record: position, name,\n"
     "size, start offset and flash address, separated by tabs. IMAGE '-' reads\n"
     "standard input. A damaged image prints nothing on standard output: the\n"
     "damage goes to standard error, exit status 1. Given a folder or --shorten,\n"
     "lists what image would pack instead: position, entry name, packed size,\n"
     "the file, and the name it had when --shorten renamed it.",
     with({kJson, kSummary, kShorten}, {kHidden, kExclude}), run_list},
    {"extract", "[-C DIR] IMAGE [NAME...]",
     "write the files of IMAGE ('-': standard input; raw, Intel HEX or S-records)\n"
     "into DIR under their entry\n"
     "names: all of them, or the NAMEs given. A damaged image, or a name that\n"
     "would leave DIR, writes nothing.",
     with({kDir, kVerbose}, {}), run_extract},
};

// A linear search over the table, null for an unknown key. Callers pass keys taken from a
// command's option list.
const OptionSpec *option_spec(int key) {
  for (const OptionSpec &o : kOptions) {
    if (o.key == key) return &o;
  }
  return nullptr;
}

// Gives the short form where there is one: kOutput becomes "-o", kStrict becomes "--strict".
std::string option_name(int key) {
  const OptionSpec &o = *option_spec(key);
  return key < 256 ? std::string("-") + static_cast<char>(key) : std::string("--") + o.long_name;
}

// Builds the usage lines from kCommands. The first starts with "Usage:" and the later ones with
// seven spaces, the width of that word and its blank, so the program names line up.
std::string usage_text() {
  std::string text;
  bool first = true;
  for (const CommandSpec &c : kCommands) {
    text += first ? "Usage: fyrnpack " : "       fyrnpack ";
    first = false;
    text += c.name + std::string(" ") + c.usage + "\n";
  }
  text += "       fyrnpack serve [--port P] [--bind ADDR] [--shorten] IMAGE|FILE|FOLDER...\n";
  text += "       fyrnpack --help | --version\n";
  return text;
}

// Puts pad before the first line and after each newline that has text behind it, then ends with a
// newline. With a pad of two spaces, "a\nb" becomes "  a\n  b\n". A newline at the very end of
// text gets no pad, so no line of bare spaces is made.
std::string indent(const char *text, const std::string &pad) {
  std::string out = pad;
  for (const char *p = text; *p; ++p) {
    out += *p;
    if (*p == '\n' && p[1]) out += pad;
  }
  return out + "\n";
}

std::string help_text() {
  std::string text = usage_text() + "\nPacks web-content files for the K6300-EVB.\n\nCommands:\n";
  for (const CommandSpec &c : kCommands) {
    text += "  " + std::string(c.name) + "\n" + indent(c.help, "      ");
    std::string options;
    for (int key : c.options) {
      // Every command accepts --help, so listing it under each one would say nothing; the Options
      // section still describes it.
      if (key != kHelp) options += " " + option_name(key);
    }
    if (!options.empty()) text += "      options:" + options + "\n";
  }
  text +=
      "  serve\n"
      "      serve the image, or the files packed as image packs them, to a browser on\n"
      "      this machine through the board's own lookup; see fyrnpack serve --help.\n";
  text += "\nOptions:\n";
  for (const OptionSpec &o : kOptions) {
    std::string head = "  ";
    if (o.key < 256) head += std::string("-") + static_cast<char>(o.key) + ", ";
    head += std::string("--") + o.long_name;
    if (o.value) head += std::string(" ") + o.value;
    text += head + "\n" + indent(o.help, "      ");
  }
  text +=
      "\n"
      "Example, a site folder with css/, img/ and a drafts/ folder to leave out:\n"
      "  fyrnpack check --exclude drafts site          every problem, with file and line\n"
      "  fyrnpack image -o site.rom --strict --exclude drafts site\n"
      "  fyrnpack list --summary site.rom              used and free of the region\n"
      "  fyrnpack extract -C back site.rom             the files again, byte for byte\n"
      "  fyrnpack source --output-dir gen --exclude drafts site\n"
      "\n"
      "Outputs appear only when complete: a failed or interrupted run leaves earlier\n"
      "files as they were. An interrupted run exits with 128 + the signal's number.\n"
      "Exit status: 0 success, 1 file or content error, 2 usage error.\n";
  return text;
}

// Every diagnostic goes out through here: the program's name, then the
// message with anything a terminal would act on escaped, on one line.
void message(const std::string &text) { std::fprintf(stderr, "fyrnpack: %s\n", fyrnpack::printable(text).c_str()); }

// Prints the message and then the usage lines, but does not end the program: the caller still has
// to return kUsageError, or false in parse.
void usage_error(const std::string &text) {
  message(text);
  std::fputs(usage_text().c_str(), stderr);
}

// Parses the arguments after the command name against the command's own
// options. Options may come anywhere before "--".
bool parse(const CommandSpec &command, const std::vector<std::string> &args, Parsed *parsed, bool *help) {
  // The leading colon makes getopt_long return ':' for a missing value instead of '?', which is
  // how the two errors below are told apart. For the extract command the string grows to ":C:vh":
  // C takes a value, v and h do not.
  std::string shorts = ":";
  std::vector<option> longs;
  for (int key : command.options) {
    const OptionSpec &o = *option_spec(key);
    if (key < 256) {
      shorts += static_cast<char>(key);
      if (o.value) shorts += ':';
    }
    // With a null flag pointer getopt_long returns the last field, the key, for a long option.
    // Short and long spellings therefore arrive as the same number and are stored under one entry.
    longs.push_back({o.long_name, o.value ? required_argument : no_argument, nullptr, key});
  }
  // getopt_long finds the end of the array by this all-zero row and would read past it otherwise.
  longs.push_back({nullptr, 0, nullptr, 0});

  std::string program = std::string("fyrnpack ") + command.name;
  std::vector<char *> argv;
  argv.push_back(program.data());
  // getopt_long wants writable char pointers, so the arguments are copied. The pointers in argv
  // point into program and copies, so neither may be changed or go away before the operands are
  // read out after the loop.
  std::vector<std::string> copies(args);
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Silences getopt's own messages; errors go through usage_error instead, which escapes what the
  // user typed.
  opterr = 0;
  optind = 0;  // also resets getopt's own state
  const int argc = static_cast<int>(argv.size() - 1);
  for (;;) {
    int index = -1;
    const int key = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &index);
    if (key == -1) break;
    // After each call optind is the index of the next argument to look at, so the one before it is
    // the word just handled. It is used only in messages; the range test keeps the index inside
    // argv.
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (key == '?') {
      // For an unknown short option optopt holds its letter, which matters in a cluster: in "-vx"
      // the message names -x and not the whole word. For an unknown long option optopt is 0 and
      // the word itself is shown.
      usage_error("unknown option " + (optopt && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : given));
      return false;
    }
    if (key == ':') {
      usage_error("option " + given + " needs a value");
      return false;
    }
    // Only noted, and parsing goes on, so a bad option elsewhere on the line is still a usage
    // error. When the line parses, main prints the help before any check for missing operands,
    // which the runners make.
    if (key == kHelp) *help = true;
    // Each occurrence is appended in the order given, which --exclude and --files-from need
    // because they may be repeated. A flag stores an empty string so that has finds it.
    parsed->values[key].push_back(optarg ? optarg : "");
  }
  // GNU getopt_long moves operands behind the options as it goes, so from optind on only operands
  // are left, in their original order; a "--" has been stepped over.
  for (int i = optind; i < argc; ++i) parsed->operands.push_back(argv[i]);
  return true;
}

// A bar on standard error, drawn only when it is a terminal.
class ProgressBar {
 public:
  ProgressBar() : active_(isatty(STDERR_FILENO) == 1) {}
  // Redraws only when the number changes, so a sink called many times for one percentage costs
  // nothing. percent must lie in 0 to 100, as the rest of the bar is a string length: 50 gives 20
  // '#' and 20 '.', while a value well above 100 would make that length negative.
  void show(int percent) {
    if (!active_ || percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    // The carriage return takes the cursor back to the start of the line, so each bar overwrites
    // the one before. All bars have the same width, which leaves no remains of an earlier one.
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    std::fprintf(stderr, "%s%3d%%", bar.c_str(), percent);
    std::fflush(stderr);
  }
  // Moves off the bar's line, but only if a bar was drawn. Resetting last_ makes a second call
  // print nothing and lets the object be used for another run.
  void end() {
    if (active_ && last_ >= 0) std::fputc('\n', stderr);
    last_ = -1;
  }

 private:
  bool active_;
  int last_ = -1;
};

// Adds a plain "s" for each count but 1, so zero reads "0 bytes". It suits only words whose plural
// is formed that way.
std::string plural(std::uint64_t n, const char *word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Warnings, then the errors of a failed run: every one of them when a check
// refused the run.
int finish(const fyrnpack::Outcome &outcome, ProgressBar &bar) {
  // Comes before any message, since otherwise the first warning would be printed on the same line
  // as the bar.
  bar.end();
  for (const std::string &w : outcome.warnings) message("warning: " + w);
  if (!outcome.ok) {
    // A failure carries either a list in errors or a single text in error. The single text is used
    // only when the list is empty, and the count is added only for two or more, where it says more
    // than the messages themselves.
    if (outcome.errors.empty()) message(outcome.error);
    for (const std::string &e : outcome.errors) message(e);
    if (outcome.errors.size() > 1) message(plural(outcome.errors.size(), "problem") + "; nothing was written");
    return kFileError;
  }
  return kOk;
}

// The one-line summary of a good run: on a terminal, or with --verbose.
void summary_line(const Parsed &parsed, const std::string &text) {
  if (parsed.has(kVerbose) || isatty(STDERR_FILENO) == 1) message(text);
}

// The comparison comes before the subtraction because the sizes are unsigned and would wrap. An
// image of exactly kRomSize bytes counts as fitting, with "0 bytes free".
std::string region_text(std::uint64_t image_bytes) {
  const std::string region = "the board's " + std::to_string(fyrnpack::kRomSize) + "-byte region";
  if (image_bytes > fyrnpack::kRomSize) return plural(image_bytes - fyrnpack::kRomSize, "byte") + " over " + region;
  return plural(fyrnpack::kRomSize - image_bytes, "byte") + " free of " + region;
}

// The files named on the command line and in --files-from, folders walked;
// `outputs` are left out of the folders.
bool gather_inputs(const Parsed &parsed, const std::vector<std::string> &outputs, fyrnpack::InputSet *set) {
  // Operands come first, then the entries of each list in the order the --files-from options were
  // given. This one vector goes to collect_inputs, so names on the command line and in lists are
  // treated alike.
  std::vector<std::string> paths = parsed.operands;
  std::string error;
  for (const std::string &list : parsed.all(kFilesFrom)) {
    // New paths are appended to those already in the vector. --null applies to every list of the
    // run, not only to the one it stands beside.
    if (!fyrnpack::read_path_list(list, parsed.has(kNull), &paths, &error)) {
      message(error);
      return false;
    }
  }
  fyrnpack::InputOptions options;
  options.hidden = parsed.has(kHidden);
  options.follow_outside = parsed.has(kFollowOutside);
  options.excludes = parsed.all(kExclude);
  options.outputs = outputs;
  *set = fyrnpack::collect_inputs(paths, options);
  if (!set->ok) {
    message(set->error);
    return false;
  }
  for (const std::string &file : set->left_out) {
    message("warning: " + file + " is left out: it is this run's output");
  }
  for (const std::string &link : set->outside) {
    message("warning: " + link +
            " is left out: it is a symbolic link that leads outside its folder "
            "(--follow-outside packs it)");
  }
  // A folder given twice, or a file given beside a folder it is in, takes
  // the file again; it is packed each time, which only costs flash.
  std::map<std::string, int> times;
  for (const std::string &file : set->files) {
    // Testing for exactly 2 gives one warning per file, however often it is repeated: a path that
    // occurs four times is reported at its second occurrence and not again.
    if (++times[file] == 2) message("warning: " + file + " is given more than once and is packed each time");
  }
  return true;
}

// What --shorten did: each renamed file and each rewritten page.
void print_mapping(const fyrnpack::CheckReport &report, const std::vector<std::string> &files) {
  // r.file is an index into files, so files must be the same vector, in the same order, that was
  // passed to check_inputs. The same holds for references_rewritten, which has one count per file.
  for (const fyrnpack::Rename &r : report.renames) {
    std::printf("%s: packed as %s (was %s)\n", fyrnpack::printable(files[r.file]).c_str(),
                fyrnpack::printable(r.to).c_str(), fyrnpack::printable(r.from).c_str());
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (report.references_rewritten[k] == 0) continue;
    std::printf("%s: %s rewritten in the packed copy\n", fyrnpack::printable(files[k]).c_str(),
                plural(report.references_rewritten[k], "reference").c_str());
  }
}

// The same facts as print_mapping, as data. packed_size is the length of the rewritten copy, which
// can differ from the file on disk because the references in it changed.
nlohmann::ordered_json mapping_json(const fyrnpack::CheckReport &report, const std::vector<std::string> &files) {
  // Both start as explicit arrays so that a run with nothing renamed prints [] and not null, and a
  // reader of the output can loop over them without a special case.
  nlohmann::ordered_json renames = nlohmann::ordered_json::array(), rewritten = nlohmann::ordered_json::array();
  for (const fyrnpack::Rename &r : report.renames)
    renames.push_back({{"file", files[r.file]}, {"from", r.from}, {"to", r.to}});
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (report.references_rewritten[k] == 0) continue;
    rewritten.push_back(
        {{"file", files[k]}, {"references", report.references_rewritten[k]}, {"packed_size", report.copy[k].size()}});
  }
  return {{"renames", renames}, {"rewritten", rewritten}};
}

// The third argument of dump writes everything outside ASCII as an escape, so bytes from file
// names cannot reach a terminal raw. The replace handler is needed because the library's default
// throws on text that is not valid UTF-8.
void print_json_doc(const nlohmann::ordered_json &doc) {
  // Names are bytes; any that are not UTF-8 show U+FFFD in JSON.
  std::puts(doc.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// Standard output carries the mapping or the JSON document, and standard error carries the
// problems. The problems go to standard error even with --json, where the document holds them too,
// so redirected output stays parseable.
int run_check(const Parsed &parsed, const std::vector<std::string> &files) {
  const fyrnpack::CheckReport report = fyrnpack::check_inputs(files, fyrnpack::Target::Image, parsed.has(kShorten));
  if (parsed.has(kJson)) {
    nlohmann::ordered_json doc = mapping_json(report, files);
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const fyrnpack::Problem &p : report.problems) problems.push_back(p.text);
    doc["problems"] = problems;
    doc["files"] = files.size();
    doc["image_bytes"] = report.image_bytes;
    print_json_doc(doc);
  } else {
    print_mapping(report, files);
  }
  for (const fyrnpack::Problem &p : report.problems) message(p.text);
  const std::string counted = plural(files.size(), "file") + " checked: ";
  // Any problem at all fails a check. This is stricter than list_inputs, which prints the same
  // problems as warnings and fails only when the report is blocked.
  if (!report.problems.empty()) {
    message(counted + plural(report.problems.size(), "problem"));
    return kFileError;
  }
  summary_line(parsed, counted + "no problems; the image would be " + plural(report.image_bytes, "byte") + ", " +
                           region_text(report.image_bytes));
  return kOk;
}

// `list` of files and folders: what image would pack, and under which names.
int list_inputs(const Parsed &parsed) {
  fyrnpack::InputSet inputs;
  // The list of outputs is empty because nothing is written, so no file in the folders has to be
  // left out.
  if (!gather_inputs(parsed, {}, &inputs)) return kFileError;
  const std::vector<std::string> &files = inputs.files;
  const fyrnpack::CheckReport report = fyrnpack::check_inputs(files, fyrnpack::Target::Image, parsed.has(kShorten));
  // Maps a file's index to the name it had before shortening. Files that were not renamed have no
  // entry, hence the count tests before each lookup.
  std::map<std::size_t, std::string> was;
  for (const fyrnpack::Rename &r : report.renames) was[r.file] = r.from;
  if (parsed.has(kJson)) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < files.size(); ++k) {
      nlohmann::ordered_json r = {
          {"position", k + 1}, {"name", report.names[k]}, {"size", report.packed_size(k)}, {"file", files[k]}};
      if (was.count(k)) r["renamed_from"] = was[k];
      if (report.references_rewritten[k] > 0) r["references_rewritten"] = report.references_rewritten[k];
      records.push_back(r);
    }
    print_json_doc(
        {{"records", records},
         {"totals",
          {{"files", files.size()}, {"image_bytes", report.image_bytes}, {"region_bytes", fyrnpack::kRomSize}}}});
  } else {
    for (std::size_t k = 0; k < files.size(); ++k) {
      // The fifth column stays empty for a file that was not renamed, but its tab is still
      // printed, so each line has five fields and can be split blindly. printable keeps odd bytes
      // in names away from the terminal.
      std::printf("%zu\t%s\t%llu\t%s\t%s\n", k + 1, fyrnpack::printable(report.names[k]).c_str(),
                  static_cast<unsigned long long>(report.packed_size(k)), fyrnpack::printable(files[k]).c_str(),
                  was.count(k) ? fyrnpack::printable(was[k]).c_str() : "");
    }
  }
  // printf only fills a buffer, so a full disk or similar error may show up no earlier than this
  // flush. Without the test a truncated listing could end with status 0.
  if (std::fflush(stdout) != 0) {
    message(std::string("standard output: ") + std::strerror(errno));
    return kFileError;
  }
  for (const fyrnpack::Problem &p : report.problems) message("warning: " + p.text);
  // Problems alone do not fail the command, since image would pack the files and only warn. The
  // status is 1 only when the report says the run would be refused.
  return report.blocked() ? kFileError : kOk;
}

// A stamp's time set to now; created, empty, when it does not exist.
bool touch_stamp(const std::string &stamp) {
  // A null time pointer sets both times to the current time. Trying this first means that an
  // existing stamp is not opened and its contents stay as they are.
  if (::utimensat(AT_FDCWD, stamp.c_str(), nullptr, 0) == 0) return true;
  if (errno != ENOENT) return false;
  // There is no O_TRUNC, so if another process creates the file between the two calls its contents
  // survive. Where this returns false, errno still tells why, and run_writer puts that in its
  // message.
  const int fd = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

// Serves image, source and check, told apart by the command's name. Options are validated first,
// then the inputs are gathered, and only then does the work start, so a usage error shows up
// before any folder is walked. outputs collects the files this run will write, for gather_inputs
// to leave out.
int run_writer(const std::string &command, const Parsed &parsed) {
  const bool image = command == "image", check = command == "check";
  if (parsed.operands.empty() && !parsed.has(kFilesFrom)) {
    usage_error("no input files");
    return kUsageError;
  }
  // value means the output file for image and the path of the type definitions for source. For
  // check it is merely the default and has no use, so the test for an empty one skips that
  // command.
  const std::string value =
      image ? parsed.last(kOutput, FYRNPACK_DEFAULT_OUTPUT) : parsed.last(kTypes, FYRNPACK_DEFAULT_TYPES_PATH);
  if (value.empty() && !check) {
    usage_error(image ? "the output name is empty" : "the type-definition path is empty");
    return kUsageError;
  }
  std::string output = value;
  if (image && value == "-") {
    if (isatty(STDOUT_FILENO) == 1) {
      message("standard output is a terminal; the image is written to it only when it is redirected (or give -o FILE)");
      return kFileError;
    }
    // The writer takes a path, so standard output is passed as a device name. value keeps the "-"
    // and is tested again when the summary line is worded.
    output = "/dev/stdout";
  }
  const std::string output_dir = parsed.last(kOutputDir, "");
  if (!output_dir.empty()) {
    struct stat st;
    // The result is kept in found because errno means something only when stat failed. A path that
    // exists but is a regular file gets "not a folder" without a look at errno.
    const bool found = ::stat(output_dir.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
      const std::string why = found                                 ? "not a folder"
                              : errno == ENOENT || errno == ENOTDIR ? "no such folder"
                                                                    : std::string(std::strerror(errno));
      message(output_dir + ": " + why + "; --output-dir takes a folder that exists");
      return kFileError;
    }
  }
  // Adds a slash only where one is missing: "gen" and "gen/" both lead to "gen/romfs.h", and an
  // empty folder name leaves plain "romfs.h" in the current folder.
  const std::string in_dir = output_dir.empty() || output_dir.back() == '/' ? output_dir : output_dir + "/";
  std::vector<std::string> outputs;
  if (image) outputs = {output};
  if (!image && !check) outputs = {in_dir + "romfs.h", in_dir + "romfs.c"};
  fyrnpack::WriteOptions options;
  const std::string format = parsed.last(kFormat, "bin");
  // Commands without a --format option come through here too; for them the fallback "bin" parses,
  // so the test passes.
  if (!fyrnpack::parse_image_format(format, &options.format)) {
    usage_error("unknown format " + format + " (bin, ihex or srec)");
    return kUsageError;
  }
  const std::string depfile = parsed.last(kDepfile, "");
  if (parsed.has(kDepfile)) {
    // Written after the outputs, the depfile would overwrite one of them.
    if (depfile.empty() || !fyrnpack::same_file_among(depfile, outputs).empty()) {
      usage_error(depfile.empty() ? std::string("the depfile name is empty")
                                  : "--depfile " + depfile + " names an output of the run");
      return kUsageError;
    }
    // Joins the list only after the comparison above, where it would have matched itself. Once in
    // the list, a depfile from an earlier run that lies inside an input folder is not packed.
    if (!check) outputs.push_back(depfile);
  }
  const std::string stamp = parsed.last(kStamp, "");
  if (parsed.has(kStamp) && stamp.empty()) {
    usage_error("the stamp name is empty");
    return kUsageError;
  }
  std::uint64_t budget = 0;
  if (parsed.has(kBudget)) {
    const std::string text = parsed.last(kBudget, "");
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the number, so "-1" has to be caught by its first
    // character. "12k" fails because end stops at the k, an empty text because no digit was read,
    // and a number too large for the type because errno becomes ERANGE.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0) {
      usage_error("--budget takes a number of bytes, not " + text);
      return kUsageError;
    }
    budget = n;
  }
  fyrnpack::InputSet inputs;
  if (!gather_inputs(parsed, outputs, &inputs)) return kFileError;
  // Operands or a list were given but held nothing, such as an empty folder. That is a content
  // error with status 1, unlike giving no input at all, which is a usage error.
  if (inputs.files.empty()) {
    message("no input files: the folders and lists given hold none");
    return kFileError;
  }
  // check leaves here, before the write options are filled in, and so never reaches a function
  // that writes.
  if (check) return run_check(parsed, inputs.files);

  options.strict = parsed.has(kStrict);
  options.shorten = parsed.has(kShorten);
  options.output_dir = output_dir;
  options.force = parsed.has(kForce);
  if (parsed.has(kDepfile)) {
    // Written and committed with the outputs: the outputs as named, each
    // depending on every file read and folder walked.
    options.depfile = depfile;
    options.depfile_folders = inputs.folders;
    // With a stamp, the depfile names the stamp alone as the target. Its time is renewed on every
    // good run, while an output with unchanged bytes keeps its old time and would look out of date
    // to the build tool.
    if (!stamp.empty()) options.depfile_targets = {stamp};
  }
  ProgressBar bar;
  // The sink holds a reference to bar, which is declared before it and lives until this function
  // returns, so it stays valid for the whole of the packing call.
  const fyrnpack::ProgressSink sink = [&bar](int percent) { bar.show(percent); };
  fyrnpack::Outcome outcome = image ? fyrnpack::make_rom_image(inputs.files, output, sink, options)
                                    : fyrnpack::make_romfs_sources(inputs.files, value, sink, options);
  // The explicit test for the option matters because budget is 0 without it, and then any pair
  // would be over. Going over is only a warning: with 70000 bytes and a budget of 65536 it reports
  // 4464 bytes over, and the status stays 0.
  if (outcome.ok && !image && parsed.has(kBudget) && outcome.firmware_bytes > budget) {
    outcome.warnings.push_back("the pair adds " + plural(outcome.firmware_bytes, "byte") + " to the firmware, " +
                               plural(outcome.firmware_bytes - budget, "byte") + " over the budget of " +
                               plural(budget, "byte"));
  }
  // Touched last and only after success, so the stamp is not older than the outputs it stands for,
  // and a failed run leaves it with its old time, which makes a build tool try again. If touching
  // fails, the whole run counts as failed.
  if (outcome.ok && !stamp.empty() && !touch_stamp(stamp))
    outcome = fyrnpack::Outcome::failure(stamp + ": " + std::strerror(errno));
  const int status = finish(outcome, bar);
  if (status != kOk) return status;
  if (image) {
    summary_line(parsed, "wrote " + (value == "-" ? std::string("standard output") : value) + ": " +
                             plural(outcome.files, "file") + ", " + plural(outcome.image_bytes, "byte") + ", " +
                             region_text(outcome.image_bytes));
  } else {
    // A good source run names its two files in written, the only place where this code indexes
    // that list; the image branch takes its name from value instead.
    summary_line(parsed, "wrote " + outcome.written[0] + " and " + outcome.written[1] + ": " +
                             plural(outcome.files, "file") + ", " + plural(outcome.content_bytes, "byte") +
                             " of contents; the pair adds " + plural(outcome.firmware_bytes, "byte") +
                             " to the firmware");
  }
  return kOk;
}

// The text forms are longer than the bytes they hold (Intel HEX about 2.8
// times, S-records 3 times, more with short records): no form of an image
// that fits the board's region needs more than this. Reading stops there, so
// memory stays bounded whatever the file.
constexpr std::size_t kMaxImageFile = 16 * (fyrnpack::kRomSize + 1);

// Declared early because read_image calls it and comes first in the file.
bool read_file(const std::string &path, std::vector<unsigned char> *file, std::uint64_t *size);

// The name shown in messages and in the JSON output, where "-" alone would be hard to understand.
std::string image_name(const std::string &path) { return path == "-" ? "standard input" : path; }

// An image from a file, or from standard input for "-", in any of its three
// forms; a HEX or S-record file must place it at the board's ROM_BASE. Of a
// raw image at most one byte past the board's region is kept (enough to tell
// an image too long for it); *size is its whole length.
bool read_image(const std::string &path, std::vector<unsigned char> *image, std::uint64_t *size) {
  std::vector<unsigned char> file;
  std::uint64_t file_size = 0;
  if (!read_file(path, &file, &file_size)) return false;
  const std::string name = image_name(path);
  // The form is settled from the first bytes before the length is judged, because a file that was
  // cut short is treated differently in each form.
  const fyrnpack::ImageFormat form = fyrnpack::flash_form_of(file);
  // The whole length exceeds what was kept only when reading stopped at kMaxImageFile. A text form
  // cut in the middle cannot be decoded and is refused, while a raw image can still be examined
  // from its start.
  if (file_size > file.size()) {
    if (form != fyrnpack::ImageFormat::bin) {
      message(name + ": " + std::to_string(file_size) +
              " bytes, longer than any Intel HEX or S-record form of an image that fits the board's region");
      return false;
    }
    // This always shrinks the vector: a cut file holds 16 times kRomSize + 1 bytes, and one
    // sixteenth of that is kept. The true length is handed back in *size, so the later check still
    // sees that the image is too long.
    file.resize(fyrnpack::kRomSize + 1);  // a raw image: nothing past the region is needed
    *image = std::move(file);
    *size = file_size;
    return true;
  }
  fyrnpack::FlashImage decoded;
  std::string error;
  if (!fyrnpack::decode_flash_image(file, &decoded, &error)) {
    message(name + ": damaged " + (form == fyrnpack::ImageFormat::ihex ? "Intel HEX" : "S-record") + " file: " + error);
    return false;
  }
  // A raw image carries no address, so only the two text forms are compared. One made for another
  // address would be programmed outside the region, even if its contents were sound.
  if (decoded.format != fyrnpack::ImageFormat::bin && decoded.base != fyrnpack::kRomBase) {
    char where[80];
    std::snprintf(where, sizeof where, "0x%08x, not at the ROM region's 0x%08x", static_cast<unsigned>(decoded.base),
                  static_cast<unsigned>(fyrnpack::kRomBase));
    message(name + ": the image starts at " + where);
    return false;
  }
  *image = std::move(decoded.data);
  *size = image->size();
  return true;
}

// A file's first kMaxImageFile bytes, or standard input's for "-", and its
// whole length.
bool read_file(const std::string &path, std::vector<unsigned char> *file, std::uint64_t *size) {
  std::string error;
  if (path != "-") {
    if (fyrnpack::read_rom_image(path, file, size, &error, kMaxImageFile)) return true;
    message(error);
    return false;
  }
  // Standard input has no size to look at: it is read up to one byte past
  // what a file is read to, and no further, so an endless stream ends too.
  *size = 0;
  unsigned char buf[65536];
  // The vector must be empty on entry. From then on *size counts the bytes read and the vector
  // holds the first kMaxImageFile of them; the loop ends once the count passes that limit or the
  // stream ends.
  while (*size <= kMaxImageFile) {
    // Asks for one byte beyond the limit at most. Inside the loop the result is at least 1, so a
    // read that returns 0 can only mean the end of the input.
    const std::size_t want = std::min(sizeof buf, kMaxImageFile + 1 - static_cast<std::size_t>(*size));
    const ssize_t got = read(STDIN_FILENO, buf, want);
    // A signal may interrupt the call before any data has arrived; nothing is lost then and the
    // read is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      message(std::string("standard input: ") + std::strerror(errno));
      return false;
    }
    if (got == 0) return true;
    // When the limit is reached room is 0, so the extra byte is counted but not stored. That makes
    // *size larger than file->size(), the very sign by which read_image knows that the input was
    // cut.
    const std::size_t room = kMaxImageFile - file->size();
    file->insert(file->end(), buf, buf + (static_cast<std::size_t>(got) < room ? got : room));
    *size += static_cast<std::uint64_t>(got);
  }
  message("standard input: reading stopped after " + std::to_string(kMaxImageFile) +
          " bytes, more than any image for the board's region needs; the sizes below count only those");
  return true;
}

void print_json(const std::string &path, const fyrnpack::ImageReport &report) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  std::uint64_t content = 0;
  for (std::size_t k = 0; k < report.records.size(); ++k) {
    const fyrnpack::RomRecord &r = report.records[k];
    static const char hex[] = "0123456789abcdef";
    std::string name_bytes;
    // The loop variable is unsigned so that bytes above 127 do not turn negative and index outside
    // the table. The byte 0xE9 gives "e9": the upper four bits first, then the lower four.
    for (unsigned char c : r.name) {
      name_bytes += hex[c >> 4];
      name_bytes += hex[c & 15];
    }
    records.push_back({{"position", k + 1},
                       {"name", r.name},
                       {"name_bytes", name_bytes},
                       {"size", r.len},
                       {"start", r.start},
                       {"address", static_cast<std::uint64_t>(fyrnpack::kRomBase) + r.start}});
    content += r.len;
  }
  // Each file costs one record and the directory ends with one marker. With the 31-byte records
  // and the two-byte marker that --version describes, three files take 3 * 31 + 2 = 95 bytes.
  const std::uint64_t directory = report.records.size() * fyrnpack::kRecordSize + fyrnpack::kEndMarkerSize;
  // free_bytes is computed with signed numbers, so an image too long for the region shows a
  // negative value here. print_summary instead switches to a line labelled "over".
  const nlohmann::ordered_json doc = {
      {"image", image_name(path)},
      {"records", records},
      {"totals",
       {{"files", report.records.size()},
        {"directory_bytes", directory},
        {"content_bytes", content},
        {"image_bytes", report.image_size},
        {"region_bytes", fyrnpack::kRomSize},
        {"free_bytes", static_cast<std::int64_t>(fyrnpack::kRomSize) - static_cast<std::int64_t>(report.image_size)}}}};
  // "name_bytes" holds every name exactly, in hexadecimal, where "name"
  // shows U+FFFD for bytes that are not UTF-8.
  print_json_doc(doc);
}

void print_summary(const fyrnpack::ImageReport &report) {
  std::uint64_t content = 0;
  for (const fyrnpack::RomRecord &r : report.records) content += r.len;
  const std::uint64_t directory = report.records.size() * fyrnpack::kRecordSize + fyrnpack::kEndMarkerSize;
  std::printf("files            %zu\n", report.records.size());
  std::printf("directory bytes  %llu\n", static_cast<unsigned long long>(directory));
  std::printf("content bytes    %llu\n", static_cast<unsigned long long>(content));
  std::printf("used             %llu of %u bytes (%.1f%%)\n", static_cast<unsigned long long>(report.image_size),
              static_cast<unsigned>(fyrnpack::kRomSize),
              100.0 * static_cast<double>(report.image_size) / fyrnpack::kRomSize);
  // The sizes are unsigned, so the larger one has to come first in the subtraction; the two
  // branches see to that.
  if (report.image_size > fyrnpack::kRomSize) {
    std::printf("over             %llu bytes\n",
                static_cast<unsigned long long>(report.image_size - fyrnpack::kRomSize));
  } else {
    std::printf("free             %llu bytes\n",
                static_cast<unsigned long long>(fyrnpack::kRomSize - report.image_size));
  }
  // Positions are sorted instead of the records, since the report is const. The stable sort keeps
  // files of equal size in directory order, which makes the output the same on each run.
  std::vector<std::size_t> order(report.records.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return report.records[a].len > report.records[b].len; });
  // Cuts the list to the five largest; with fewer files all of them are shown.
  if (order.size() > 5) order.resize(5);
  std::printf("largest files\n");
  for (std::size_t k : order) {
    std::printf("  %10u  %s\n", static_cast<unsigned>(report.records[k].len),
                fyrnpack::printable(report.records[k].name).c_str());
  }
}

// Handles two kinds of input under one command. It first decides whether the operands are an image
// or files to pack, then refuses the options that do not fit that kind, which the parser had to
// accept because they belong to the same command.
int run_list(const std::string &, const Parsed &parsed) {
  if (parsed.operands.empty()) {
    usage_error("no image given");
    return kUsageError;
  }
  if (parsed.has(kJson) && parsed.has(kSummary)) {
    usage_error("--json and --summary do not go together");
    return kUsageError;
  }
  // An image is one file (or standard input); folders, or --shorten, are
  // what an image would be packed from.
  bool inputs = parsed.has(kShorten);
  for (const std::string &operand : parsed.operands) {
    struct stat st {};
    // One folder among the operands is enough to treat all of them as files to pack. A path that
    // stat cannot find does not count as a folder, so it goes on as an image name and the read
    // reports the error. "-" is standard input even if a file of that name exists.
    if (operand != "-" && ::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) inputs = true;
  }
  if (inputs) {
    if (parsed.has(kSummary)) {
      usage_error("--summary lists an image, not files and folders");
      return kUsageError;
    }
    return list_inputs(parsed);
  }
  if (parsed.operands.size() != 1) {
    usage_error("list takes one image");
    return kUsageError;
  }
  if (parsed.has(kHidden) || parsed.has(kExclude)) {
    usage_error("--hidden and --exclude go with files and folders, not an image");
    return kUsageError;
  }
  const std::string &path = parsed.operands[0];
  std::vector<unsigned char> image;
  std::uint64_t size = 0;
  if (!read_image(path, &image, &size)) return kFileError;
  // The whole length is passed beside the bytes because read_image may have cut a long raw image;
  // the vector's own size would then make it look shorter than it is.
  const fyrnpack::ImageReport report = fyrnpack::check_rom_image(image, size);
  const std::string name = image_name(path);
  // A directory that does not hold together is not listed at all; one that
  // does is listed even when the image is too long for the board.
  if (report.readable()) {
    if (parsed.has(kJson)) {
      print_json(path, report);
    } else if (parsed.has(kSummary)) {
      print_summary(report);
    } else {
      for (std::size_t k = 0; k < report.records.size(); ++k) {
        const fyrnpack::RomRecord &r = report.records[k];
        std::printf("%zu\t%s\t%u\t%u\t0x%08llx\n", k + 1, fyrnpack::printable(r.name).c_str(),
                    static_cast<unsigned>(r.len), static_cast<unsigned>(r.start),
                    static_cast<unsigned long long>(fyrnpack::kRomBase) + r.start);
      }
    }
  }
  // Flushing here shows write errors in time to fail the run, and also puts the listing out before
  // the warnings when both streams go to the same place.
  if (std::fflush(stdout) != 0) {
    message(std::string("standard output: ") + std::strerror(errno));
    return kFileError;
  }
  for (const std::string &w : report.warnings) message(name + ": warning: " + w);
  for (std::size_t k = 0; k < report.damage.size(); ++k) message(name + ": " + report.told(k));
  // Depends on ok and not on readable, so an image that could be listed but is too long for the
  // board still ends with status 1.
  return report.ok() ? kOk : kFileError;
}

int run_extract(const std::string &, const Parsed &parsed) {
  if (parsed.operands.empty()) {
    usage_error("no image given");
    return kUsageError;
  }
  const std::string &path = parsed.operands[0];
  std::vector<unsigned char> image;
  std::uint64_t size = 0;
  // An image longer than the board's region is refused as damaged, so what
  // is past it need not be read.
  if (!read_image(path, &image, &size)) return kFileError;
  const std::string dir = parsed.last(kDir, "");
  // The operands after the image name. An empty list asks for every file in the image.
  const std::vector<std::string> names(parsed.operands.begin() + 1, parsed.operands.end());
  const fyrnpack::Outcome outcome = fyrnpack::extract_rom_image(image, image_name(path), dir, names);
  // finish needs a bar, but extracting shows no progress. This one is never drawn, so its end
  // prints nothing.
  ProgressBar no_bar;
  const int status = finish(outcome, no_bar);
  if (status == kOk) {
    summary_line(parsed, "extracted " + plural(outcome.files, "file") + " (" + plural(outcome.content_bytes, "byte") +
                             ") into " + (dir.empty() ? std::string(".") : dir));
  }
  return status;
}

// The preview server is a program of its own beside this one: only it maps
// the board's flash into its process and links the HTTP library.
int run_serve(char **argv) {
  std::string dir = ".";
  char self[4096];
  // readlink does not end its result with a zero byte, so one byte of the buffer is held back and
  // the terminator is set from the returned length. If the call fails, dir stays "." and the
  // server is looked for in the current folder.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    const std::string exe(self);
    // Keeps what stands before the last slash: "/usr/bin/fyrnpack" gives "/usr/bin". The server is
    // thus found beside this program whatever folder the user is in.
    dir = exe.substr(0, exe.rfind('/'));
  }
  std::string server = dir + "/fyrnpack-serve";
  // Replaces the word "serve" by the server's path, so argv + 1 is a complete argument list for
  // the new program: its own name first, then the user's arguments untouched.
  argv[1] = server.data();
  // On success this does not return, so the lines after it run only when the server could not be
  // started. Handlers set by install_interrupt_handlers do not survive the call; the new program
  // starts with the default actions for those signals.
  execv(server.c_str(), argv + 1);
  message(server + ": cannot start the preview server: " + std::strerror(errno));
  return kFileError;
}

// An interrupted run removes its temporary files and ends with 128 + the
// signal's number, as shells report a process a signal ended. Only
// async-signal-safe calls here.
void on_interrupt(int sig) {
  fyrnpack::remove_temporary_files();
  // _exit skips exit handlers and the flushing of stdio buffers, which are not allowed in a signal
  // handler. SIGINT is 2 on Linux, so Ctrl-C gives status 130.
  _exit(128 + sig);
}

void install_interrupt_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // All four signals are blocked while a handler runs, so a SIGTERM that arrives during the
  // clean-up for a SIGINT cannot start a second clean-up halfway through the first.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&sa.sa_mask, sig);  // one handler at a time
  // SIGPIPE is among them so that writing to a pipe whose reader has gone also removes the
  // temporary files before the program ends.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

}  // namespace

int main(int argc, char **argv) {
  // Past a file-size limit a write should fail with an error, so the run can
  // clean up, instead of the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Set up before the arguments are looked at, so no runner can create a temporary file while a
  // signal would still end the process without clean-up.
  install_interrupt_handlers();

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage_error("no command given");
    return kUsageError;
  }
  const std::string &command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // --help and --version count as such only in first place. After a command name the options go to
  // parse, which knows --help for each command but not --version.
  if (command == "--help" || command == "-h") {
    std::fputs(help_text().c_str(), stdout);
    return kOk;
  }
  if (command == "--version") {
    std::printf("fyrnpack " K6300_VERSION
                "\n"
                "Writes binary ROM images: a directory of 31-byte records (length, start, check,\n"
                "flags, 20-byte name), the end marker FF FF and the files' contents, for flash at\n"
                "0x%08x (%u bytes); and romfs.h/romfs.c source pairs.\n",
                static_cast<unsigned>(fyrnpack::kRomBase), static_cast<unsigned>(fyrnpack::kRomSize));
    return kOk;
  }
  // Handled before the table because the server has options of its own. It gets the raw argv and
  // not the copied strings, since execv needs the pointer array with its closing null.
  if (command == "serve") return run_serve(argv);
  for (const CommandSpec &c : kCommands) {
    if (command != c.name) continue;
    Parsed parsed;
    bool help = false;
    if (!parse(c, rest, &parsed, &help)) return kUsageError;
    // Prints the same full text as the global --help, whichever command was named. It goes to
    // standard output with status 0, unlike the usage lines after an error.
    if (help) {
      std::fputs(help_text().c_str(), stdout);
      return kOk;
    }
    // The command's name is passed along because three rows share run_writer, which decides by it
    // what to do.
    return c.run(command, parsed);
  }
  usage_error("unknown command " + command);
  return kUsageError;
}
