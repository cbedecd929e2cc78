// fyrnpack: packs web files into a ROM image or a C-source pair, and lists
// and checks ROM images, from the command line.
//
// Every command and every option is declared once, in kOptions and
// kCommands below; the parser and the help text are built from them.
//
// Exit status: 0 success, 1 a file or content error, 2 a usage error.

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fyrnpack.h"
#include "inputs.h"
#include "rom_format.h"

namespace {

constexpr int kOk = 0;
constexpr int kFileError = 1;
constexpr int kUsageError = 2;

// Option keys: the short letter where there is one, else a number past 255.
enum OptionKey : int {
  kHelp = 'h',
  kOutput = 'o',
  kTypes = 't',
  kNull = '0',
  kHidden = 256,
  kExclude,
  kFilesFrom,
};

struct OptionSpec {
  int key;
  const char *long_name;
  const char *value;  // the value's name in the help, nullptr for a flag
  const char *help;
};

const OptionSpec kOptions[] = {
    {kOutput, "output", "OUTPUT", "write the image to OUTPUT (default " FYRNPACK_DEFAULT_OUTPUT ")"},
    {kTypes, "types", "TYPES_PATH", "romfs.h includes TYPES_PATH (default " FYRNPACK_DEFAULT_TYPES_PATH ")"},
    {kHidden, "hidden", nullptr, "also take names beginning with '.' inside folders"},
    {kExclude, "exclude", "GLOB",
     "leave out files and folders matching GLOB (repeatable); a GLOB without '/'\n"
     "is matched against each name, one with '/' against the path below the\n"
     "folder given ('*' matches '/' too)"},
    {kFilesFrom, "files-from", "LIST", "also take the paths listed in LIST, one per line ('-': standard input)"},
    {kNull, "null", nullptr, "the paths in LIST are separated by NUL bytes, not lines"},
    {kHelp, "help", nullptr, "show this help"},
};

struct Parsed;
using Runner = int (*)(const std::string &command, const Parsed &);

struct CommandSpec {
  const char *name;
  const char *usage;  // the usage line after the command's name
  const char *help;
  std::vector<int> options;
  Runner run;
};

struct Parsed {
  std::map<int, std::vector<std::string>> values;  // every value of each option given, in order
  std::vector<std::string> operands;
  bool has(int key) const { return values.count(key) != 0; }
  std::string last(int key, const std::string &fallback) const {
    const auto it = values.find(key);
    return it == values.end() ? fallback : it->second.back();
  }
  const std::vector<std::string> &all(int key) const {
    static const std::vector<std::string> none;
    const auto it = values.find(key);
    return it == values.end() ? none : it->second;
  }
};

int run_writer(const std::string &command, const Parsed &parsed);
int run_list(const std::string &command, const Parsed &parsed);

const std::vector<int> kInputOptions = {kHidden, kExclude, kFilesFrom, kNull};

std::vector<int> with(std::vector<int> first, const std::vector<int> &more) {
  first.insert(first.end(), more.begin(), more.end());
  first.push_back(kHelp);
  return first;
}

const CommandSpec kCommands[] = {
    {"image", "[-o OUTPUT] [OPTION]... FILE|FOLDER...",
     "write the binary ROM image of the files to OUTPUT, to be programmed into the\n"
     "board's flash region (--version names it). Folders are walked recursively, in\n"
     "bytewise order of their paths.\n"
     "Entry names are the files' names without their folders ('/' and '\\' both\n"
     "separate), lower-cased.",
     with({kOutput}, kInputOptions), run_writer},
    {"source", "[-t TYPES_PATH] [OPTION]... FILE|FOLDER...",
     "write romfs.h and romfs.c for the files into the current directory; entry\n"
     "names keep their case.",
     with({kTypes}, kInputOptions), run_writer},
    {"list", "IMAGE",
     "print one line per record of IMAGE: position, name, size, start offset and\n"
     "flash address, separated by tabs; a damaged image is reported on standard\n"
     "error with exit status 1.",
     with({}, {}), run_list},
};

const OptionSpec *option_spec(int key) {
  for (const OptionSpec &o : kOptions) {
    if (o.key == key) return &o;
  }
  return nullptr;
}

std::string option_name(int key) {
  const OptionSpec &o = *option_spec(key);
  return key < 256 ? std::string("-") + static_cast<char>(key) : std::string("--") + o.long_name;
}

std::string usage_text() {
  std::string text;
  bool first = true;
  for (const CommandSpec &c : kCommands) {
    text += first ? "Usage: fyrnpack " : "       fyrnpack ";
    first = false;
    text += c.name + std::string(" ") + c.usage + "\n";
  }
  text += "       fyrnpack serve [--port P] [--bind ADDR] IMAGE|FILE|FOLDER...\n";
  text += "       fyrnpack --help | --version\n";
  return text;
}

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
      "Example: pack a site folder, skipping drafts, then look at the image:\n"
      "  fyrnpack image -o site.rom --exclude 'drafts' site\n"
      "  fyrnpack list site.rom\n"
      "\n"
      "Outputs appear only when complete: a failed run leaves earlier files as they were.\n"
      "Exit status: 0 success, 1 file or content error, 2 usage error.\n";
  return text;
}

void usage_error(const std::string &message) {
  std::fprintf(stderr, "fyrnpack: %s\n%s", message.c_str(), usage_text().c_str());
}

// Parses the arguments after the command name against the command's own
// options. Options may come anywhere before "--".
bool parse(const CommandSpec &command, const std::vector<std::string> &args, Parsed *parsed, bool *help) {
  std::string shorts = ":";
  std::vector<option> longs;
  for (int key : command.options) {
    const OptionSpec &o = *option_spec(key);
    if (key < 256) {
      shorts += static_cast<char>(key);
      if (o.value) shorts += ':';
    }
    longs.push_back({o.long_name, o.value ? required_argument : no_argument, nullptr, key});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  std::string program = std::string("fyrnpack ") + command.name;
  std::vector<char *> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (std::string &a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  opterr = 0;
  optind = 0;  // also resets getopt's own state
  const int argc = static_cast<int>(argv.size() - 1);
  for (;;) {
    int index = -1;
    const int key = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), &index);
    if (key == -1) break;
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (key == '?') {
      usage_error("unknown option " + (optopt && optopt < 256 ? std::string("-") + static_cast<char>(optopt) : given));
      return false;
    }
    if (key == ':') {
      usage_error("option " + given + " needs a value");
      return false;
    }
    if (key == kHelp) *help = true;
    parsed->values[key].push_back(optarg ? optarg : "");
  }
  for (int i = optind; i < argc; ++i) parsed->operands.push_back(argv[i]);
  return true;
}

// A bar on standard error, drawn only when it is a terminal.
class ProgressBar {
 public:
  ProgressBar() : active_(isatty(STDERR_FILENO) == 1) {}
  void show(int percent) {
    if (!active_ || percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    std::string bar = "\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    std::fprintf(stderr, "%s%3d%%", bar.c_str(), percent);
    std::fflush(stderr);
  }
  void end() {
    if (active_ && last_ >= 0) std::fputc('\n', stderr);
    last_ = -1;
  }

 private:
  bool active_;
  int last_ = -1;
};

int finish(const fyrnpack::Outcome &outcome, ProgressBar &bar) {
  bar.end();
  for (const std::string &w : outcome.warnings) std::fprintf(stderr, "fyrnpack: warning: %s\n", w.c_str());
  if (!outcome.ok) {
    std::fprintf(stderr, "fyrnpack: %s\n", outcome.error.c_str());
    return kFileError;
  }
  return kOk;
}

// The files named on the command line and in --files-from, folders walked.
bool gather_inputs(const Parsed &parsed, fyrnpack::InputSet *set) {
  std::vector<std::string> paths = parsed.operands;
  std::string error;
  for (const std::string &list : parsed.all(kFilesFrom)) {
    if (!fyrnpack::read_path_list(list, parsed.has(kNull), &paths, &error)) {
      std::fprintf(stderr, "fyrnpack: %s\n", error.c_str());
      return false;
    }
  }
  fyrnpack::InputOptions options;
  options.hidden = parsed.has(kHidden);
  options.excludes = parsed.all(kExclude);
  *set = fyrnpack::collect_inputs(paths, options);
  if (!set->ok) {
    std::fprintf(stderr, "fyrnpack: %s\n", set->error.c_str());
    return false;
  }
  return true;
}

int run_writer(const std::string &command, const Parsed &parsed) {
  const bool image = command == "image";
  if (parsed.operands.empty() && !parsed.has(kFilesFrom)) {
    usage_error("no input files");
    return kUsageError;
  }
  const std::string value = image ? parsed.last(kOutput, FYRNPACK_DEFAULT_OUTPUT)
                                  : parsed.last(kTypes, FYRNPACK_DEFAULT_TYPES_PATH);
  if (value.empty()) {
    usage_error(image ? "the output name is empty" : "the type-definition path is empty");
    return kUsageError;
  }
  fyrnpack::InputSet inputs;
  if (!gather_inputs(parsed, &inputs)) return kFileError;
  if (inputs.files.empty()) {
    std::fprintf(stderr, "fyrnpack: no input files: the folders and lists given hold none\n");
    return kFileError;
  }
  ProgressBar bar;
  const fyrnpack::ProgressSink sink = [&bar](int percent) { bar.show(percent); };
  const fyrnpack::Outcome outcome = image ? fyrnpack::make_rom_image(inputs.files, value, sink)
                                          : fyrnpack::make_romfs_sources(inputs.files, value, sink);
  return finish(outcome, bar);
}

// Control bytes in a name are shown as \xHH so each record stays one line.
std::string printable(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int run_list(const std::string &, const Parsed &parsed) {
  if (parsed.operands.size() != 1) {
    usage_error(parsed.operands.empty() ? "no image given" : "list takes one image");
    return kUsageError;
  }
  const std::string &path = parsed.operands[0];
  std::vector<unsigned char> image;
  std::string error;
  if (!fyrnpack::read_rom_image(path, &image, &error)) {
    std::fprintf(stderr, "fyrnpack: %s\n", error.c_str());
    return kFileError;
  }
  const fyrnpack::ImageReport report = fyrnpack::check_rom_image(image);
  for (std::size_t k = 0; k < report.records.size(); ++k) {
    const fyrnpack::RomRecord &r = report.records[k];
    std::printf("%zu\t%s\t%u\t%u\t0x%08llx\n", k + 1, printable(r.name).c_str(), static_cast<unsigned>(r.len),
                static_cast<unsigned>(r.start),
                static_cast<unsigned long long>(fyrnpack::kRomBase) + r.start);
  }
  if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "fyrnpack: standard output: %s\n", std::strerror(errno));
    return kFileError;
  }
  for (const std::string &w : report.warnings) std::fprintf(stderr, "fyrnpack: %s: warning: %s\n", path.c_str(), w.c_str());
  for (const std::string &d : report.damage) std::fprintf(stderr, "fyrnpack: %s: damaged image: %s\n", path.c_str(), d.c_str());
  return report.ok() ? kOk : kFileError;
}

// The preview server is a program of its own beside this one: only it maps
// the board's flash into its process and links the HTTP library.
int run_serve(char **argv) {
  std::string dir = ".";
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    const std::string exe(self);
    dir = exe.substr(0, exe.rfind('/'));
  }
  std::string server = dir + "/fyrnpack-serve";
  argv[1] = server.data();
  execv(server.c_str(), argv + 1);
  std::fprintf(stderr, "fyrnpack: %s: cannot start the preview server: %s\n", server.c_str(), std::strerror(errno));
  return kFileError;
}

}  // namespace

int main(int argc, char **argv) {
  // Past a file-size limit a write should fail with an error, so the run can
  // clean up, instead of the signal ending the process.
  std::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    usage_error("no command given");
    return kUsageError;
  }
  const std::string &command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h") {
    std::fputs(help_text().c_str(), stdout);
    return kOk;
  }
  if (command == "--version") {
    std::printf(
        "fyrnpack " K6300_VERSION "\n"
        "Writes binary ROM images: a directory of 31-byte records (length, start, check,\n"
        "flags, 20-byte name), the end marker FF FF and the files' contents, for flash at\n"
        "0x%08x (%u bytes); and romfs.h/romfs.c source pairs.\n",
        static_cast<unsigned>(fyrnpack::kRomBase), static_cast<unsigned>(fyrnpack::kRomSize));
    return kOk;
  }
  if (command == "serve") return run_serve(argv);
  for (const CommandSpec &c : kCommands) {
    if (command != c.name) continue;
    Parsed parsed;
    bool help = false;
    if (!parse(c, rest, &parsed, &help)) return kUsageError;
    if (help) {
      std::fputs(help_text().c_str(), stdout);
      return kOk;
    }
    return c.run(command, parsed);
  }
  usage_error("unknown command " + command);
  return kUsageError;
}
