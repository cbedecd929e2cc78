// fyrnpack: packs web files into a ROM image or a C-source pair, and lists
// and checks ROM images, from the command line.
//
// Exit status: 0 success, 1 a file or content error, 2 a usage error.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fyrnpack.h"
#include "rom_format.h"

namespace {

constexpr int kOk = 0;
constexpr int kFileError = 1;
constexpr int kUsageError = 2;

const char kUsage[] =
    "Usage: fyrnpack image [-o OUTPUT] FILE...\n"
    "       fyrnpack source [-t TYPES_PATH] FILE...\n"
    "       fyrnpack list IMAGE\n"
    "       fyrnpack --help | --version\n";

const char kHelp[] =
    "\n"
    "Packs web-content files for the K6300-EVB.\n"
    "\n"
    "  image   write the binary ROM image of FILE... to OUTPUT (default qorweb.rom),\n"
    "          to be programmed into flash at 0x08004de4. Entry names are the files'\n"
    "          names without their folders ('/' and '\\' both separate), lower-cased.\n"
    "  source  write romfs.h and romfs.c for FILE... into the current directory;\n"
    "          romfs.h includes TYPES_PATH (default ../mcu/types.h).\n"
    "  list    print one line per record of IMAGE: position, name, size, start\n"
    "          offset and flash address, separated by tabs; a damaged image is\n"
    "          reported on standard error with exit status 1.\n"
    "\n"
    "Outputs appear only when complete: a failed run leaves earlier files as they were.\n"
    "Exit status: 0 success, 1 file or content error, 2 usage error.\n";

void usage_error(const std::string &message) {
  std::fprintf(stderr, "fyrnpack: %s\n%s", message.c_str(), kUsage);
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

// Collects FILE... and the one option `option` (-o / --output style) that
// takes a value. Options may come anywhere before "--".
bool parse_files(const std::vector<std::string> &args, char short_opt, const std::string &long_opt,
                 std::string *value, std::vector<std::string> *files, bool *help) {
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (!options || a.size() < 2 || a[0] != '-') {
      files->push_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
    } else if (a == "-h" || a == "--help") {
      *help = true;
    } else if (a[1] == short_opt || a == "--" + long_opt) {
      const bool attached = a[1] == short_opt && a.size() > 2;
      if (attached) {
        *value = a.substr(2);
      } else if (i + 1 < args.size()) {
        *value = args[++i];
      } else {
        usage_error("option " + a + " needs a value");
        return false;
      }
    } else if (a.rfind("--" + long_opt + "=", 0) == 0) {
      *value = a.substr(long_opt.size() + 3);
    } else {
      usage_error("unknown option " + a);
      return false;
    }
  }
  return true;
}

int finish(const fyrnpack::Outcome &outcome, ProgressBar &bar) {
  bar.end();
  for (const std::string &w : outcome.warnings) std::fprintf(stderr, "fyrnpack: warning: %s\n", w.c_str());
  if (!outcome.ok) {
    std::fprintf(stderr, "fyrnpack: %s\n", outcome.error.c_str());
    return kFileError;
  }
  return kOk;
}

int run_writer(const std::string &command, const std::vector<std::string> &args) {
  const bool image = command == "image";
  std::string value = image ? "qorweb.rom" : "../mcu/types.h";
  std::vector<std::string> files;
  bool help = false;
  if (!parse_files(args, image ? 'o' : 't', image ? "output" : "types", &value, &files, &help)) return kUsageError;
  if (help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (files.empty()) {
    usage_error("no input files");
    return kUsageError;
  }
  if (value.empty()) {
    usage_error(image ? "the output name is empty" : "the type-definition path is empty");
    return kUsageError;
  }
  ProgressBar bar;
  const fyrnpack::ProgressSink sink = [&bar](int percent) { bar.show(percent); };
  const fyrnpack::Outcome outcome =
      image ? fyrnpack::make_rom_image(files, value, sink) : fyrnpack::make_romfs_sources(files, value, sink);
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

int run_list(const std::vector<std::string> &args) {
  std::vector<std::string> names;
  bool options = true;
  for (const std::string &a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "-h" || a == "--help")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return kOk;
    } else if (options && a.size() > 1 && a[0] == '-') {
      usage_error("unknown option " + a);
      return kUsageError;
    } else {
      names.push_back(a);
    }
  }
  if (names.size() != 1) {
    usage_error(names.empty() ? "no image given" : "list takes one image");
    return kUsageError;
  }
  const std::string &path = names[0];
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
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (command == "--version") {
    std::printf(
        "fyrnpack 3.0\n"
        "Writes binary ROM images: a directory of 31-byte records (length, start, check,\n"
        "flags, 20-byte name), the end marker FF FF and the files' contents, for flash at\n"
        "0x%08x (%u bytes); and romfs.h/romfs.c source pairs.\n",
        static_cast<unsigned>(fyrnpack::kRomBase), static_cast<unsigned>(fyrnpack::kRomSize));
    return kOk;
  }
  if (command == "image" || command == "source") return run_writer(command, rest);
  if (command == "list") return run_list(rest);
  usage_error("unknown command " + command);
  return kUsageError;
}
