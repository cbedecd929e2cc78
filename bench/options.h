#ifndef BENCH_OPTIONS_H
#define BENCH_OPTIONS_H

// The benchmark tools' command lines: one table per tool gives both its
// --help text and its parser, so the two cannot disagree.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Option {
  const char *name;   // "--port"
  const char *value;  // the value's name ("P"), or nullptr for a flag
  const char *help;   // one line
};

struct Command {
  const char *program;   // "k6300-loadgen"
  const char *synopsis;  // the usage line after the program's name
  const char *about;     // what the tool does, or nullptr
  std::vector<Option> options;
  bool dashdash = false;  // "--" ends the options; the rest are operands
  bool operands = false;  // arguments that are no option are operands
};

inline void print_help(const Command &c) {
  std::printf("usage: %s %s\n", c.program, c.synopsis);
  if (c.about) std::printf("\n%s\n", c.about);
  std::printf("\nOptions:\n");
  std::vector<Option> all = c.options;
  all.push_back({"--help", nullptr, "print this help and exit"});
  all.push_back({"--version", nullptr, "print the version and exit"});
  for (const Option &o : all) {
    const std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    if (left.size() < 24) std::printf("%-24s%s\n", left.c_str(), o.help);
    else std::printf("%s\n%24s%s\n", left.c_str(), "", o.help);
  }
}

// Parses argv: each option of the table goes to on(name, value) (value null
// for a flag); operands and what follows "--" go to *rest. --help and
// --version print and exit 0; an unknown option or a missing value exits 2.
inline void parse(const Command &c, int argc, char **argv,
                  const std::function<void(const std::string &, const char *)> &on,
                  std::vector<std::string> *rest = nullptr) {
  const auto refuse = [&](const std::string &why) {
    std::fprintf(stderr, "%s: %s (see --help)\n", c.program, why.c_str());
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      print_help(c);
      std::exit(0);
    }
    if (a == "--version") {
      std::printf("%s %s\n", c.program, K6300_VERSION);
      std::exit(0);
    }
    if (a == "--" && c.dashdash) {
      for (++i; i < argc; ++i) rest->push_back(argv[i]);
      return;
    }
    const Option *found = nullptr;
    for (const Option &o : c.options)
      if (a == o.name) found = &o;
    if (!found) {
      if (c.operands && (a.empty() || a[0] != '-') && rest) {
        rest->push_back(a);
        continue;
      }
      refuse("unknown argument \"" + a + "\"");
    }
    if (found->value) {
      if (i + 1 >= argc) refuse(a + " needs " + found->value);
      on(a, argv[++i]);
    } else {
      on(a, nullptr);
    }
  }
}

}  // namespace bench

#endif
