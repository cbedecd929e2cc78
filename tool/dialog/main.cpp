// fyrnpack-dialog: opens the Fyrnpack dialog and ends when it closes.
//
//   fyrnpack-dialog                          the dialog
//   fyrnpack-dialog --screenshot PNG FILE... shows the dialog with FILE... in its
//                                            list, saves a picture of it to PNG, ends

#include "fyrnpack_dialog.h"

#include "fyrnpack.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// A run ended by a signal removes its temporary files first. Only
// async-signal-safe calls here.
void onInterrupt(int sig) {
  fyrnpack::remove_temporary_files();
  _exit(128 + sig);
}

int takeScreenshot(fyrnpack::FyrnpackDialog &dialog, const QString &png, const QStringList &files) {
  QStringList paths;
  for (const QString &file : files) paths.append(QFileInfo(file).absoluteFilePath());
  dialog.appendFiles(paths);
  dialog.show();
  // Let the window be mapped and painted once before taking its picture.
  const QDeadlineTimer deadline(5000);
  while (!(dialog.windowHandle() && dialog.windowHandle()->isExposed()) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  QCoreApplication::processEvents();
  if (!dialog.grab().save(png, "PNG")) {
    std::fprintf(stderr, "fyrnpack-dialog: cannot write %s\n", qPrintable(png));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // A write past a file-size limit must come back as a file error the dialog
  // shows, not end the program with the temporary output left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, onInterrupt);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Fyrnpack"));
  // The classic three-dimensional control look, where the style is available.
  if (QStyle *classic = QStyleFactory::create(QStringLiteral("Windows"))) QApplication::setStyle(classic);

  QApplication::setApplicationVersion(QStringLiteral(K6300_VERSION));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Packs web files into a ROM image or a C-source pair."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a picture of the dialog, with FILE... listed, and end."),
                                      QStringLiteral("png"));
  parser.addOption(screenshot);
  parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("Files to list (with --screenshot only)."),
                               QStringLiteral("[file...]"));
  // parse, not process: a usage error is status 2 with the program's name, as
  // every program of the project has it.
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "fyrnpack-dialog: %s (see --help)\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(help)) parser.showHelp(0);
  if (parser.isSet(version)) parser.showVersion();

  fyrnpack::FyrnpackDialog dialog;
  if (parser.isSet(screenshot)) return takeScreenshot(dialog, parser.value(screenshot), parser.positionalArguments());
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "fyrnpack-dialog: files can be given only with --screenshot\n");
    return 2;
  }
  dialog.exec();  // the program ends when the dialog closes, whatever its result
  return 0;
}
