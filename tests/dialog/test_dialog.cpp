// Drives the Fyrnpack dialog as a user would: clicks, keys and the context
// menu. The file chooser and the message boxes are answered through the
// dialog's hooks; the runs write real files, compared with what the engine
// writes for the same inputs.

#include "fyrnpack.h"
#include "fyrnpack_dialog.h"
#include "rom_format.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using fyrnpack::FyrnpackDialog;
using fyrnpack::MessageIcon;

namespace {

// One recorded message box. The icon is kept beside the text because the tests tell a plain notice
// (None) from a warning or completion notice (Exclamation).
struct Message {
  QString text;
  MessageIcon icon;
};

// Stands in for the human: answers the chooser from a queue and records every message.
struct User {
  // Each chooser call takes the first entry. A nullopt entry plays the user cancelling, and so
  // does an empty queue, so a test that opens the chooser once too often gets a cancel and not a
  // crash.
  QList<std::optional<QStringList>> answers;
  int chooserCalls = 0;
  QList<Message> messages;

  // The returned functions hold this User by pointer, so it must stay in place and outlive the
  // dialog that calls them. The tests declare the User before the dialog, so it is destroyed after
  // it.
  fyrnpack::DialogHooks hooks() {
    fyrnpack::DialogHooks hooks;
    hooks.chooseFiles = [this](QWidget *) -> std::optional<QStringList> {
      ++chooserCalls;
      // The counter has already gone up by here, so cancelled calls count as well.
      return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    };
    hooks.showMessage = [this](QWidget *, const QString &text, MessageIcon icon) { messages.append({text, icon}); };
    return hooks;
  }
  // Drops the icons, so that a whole run can be compared with one expected list of texts in a
  // single check.
  QStringList texts() const {
    QStringList all;
    for (const Message &m : messages) all.append(m.text);
    return all;
  }
};

// Looks a control up by object name among the dialog's descendants. A missing name or a wrong type
// ends the test program at once, so callers use the result without a null check.
template <class T>
T *control(const QWidget &dialog, const char *name) {
  T *found = dialog.findChild<T *>(QString::fromLatin1(name));
  if (!found) qFatal("no control %s", name);
  return found;
}

// Sends real mouse events, so a click takes the same path as a user's. A check box reacts only
// over its indicator and label. The middle of a wide box with a short label may lie outside both,
// hence the separate branch.
void click(QAbstractButton *button) {
  if (auto *box = qobject_cast<QCheckBox *>(button)) {
    // Click on the box itself, wherever the style draws it.
    QStyleOptionButton option;
    option.initFrom(box);
    // The style decides where the indicator sits, and initFrom gives it the box's current size,
    // font and direction to work from. Without that the rectangle would not match what is drawn.
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
  } else {
    QTest::mouseClick(button, Qt::LeftButton);
  }
}

// Replaces the text through key events and not setText, so the field behaves as it does under a
// user's typing. Selecting everything before Delete clears the default text first. An empty new
// text would leave the field empty.
void retype(QLineEdit *edit, const QString &text) {
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// An unreadable file gives a marker text, which sets it apart from an empty file. Two missing
// files would compare equal, so the tests verify that the engine's own run succeeded before
// comparing its output with the dialog's.
QByteArray contents(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

// Converts to the byte encoding the platform uses for file names, which is what the engine's
// std::string paths need to open the same files.
std::vector<std::string> paths(const QStringList &list) {
  std::vector<std::string> out;
  for (const QString &p : list) out.push_back(QFile::encodeName(p).toStdString());
  return out;
}

// Reads the visible text of the rows in order, duplicates included. It shows what the user sees,
// which need not equal the stored path when a name holds control characters.
QStringList listedPaths(const QTreeWidget *list) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out.append(list->topLevelItem(i)->text(0));
  return out;
}

// Turns each recorded signal's first argument into text. The progress bar emits valueChanged only
// when the value differs, so a step that repeats the shown value leaves no entry.
QStringList progressValues(const QSignalSpy &spy) {
  QStringList out;
  for (const QList<QVariant> &args : spy) out.append(args.at(0).toString());
  return out;
}

// Polls (for up to 3 s) until a modal window of type T is open, then hands it to act.
template <class T, class Act>
void whenModal(Act act) {
  // The timer has to be started before the call that opens the window, because that call blocks in
  // its own event loop. The timer keeps firing inside that loop and so can reach the window. It
  // lives on the heap because whenModal returns long before the window appears.
  auto *poll = new QTimer;
  // The count is shared through a pointer because the lambda is not mutable and holds its captures
  // by value.
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, act] {
    auto *window = qobject_cast<T *>(QApplication::activeModalWidget());
    if (window && window->isVisible()) act(window);
    // Once a window is found the poll ends, so act runs at most once. Otherwise it gives up after
    // 300 ticks of 10 ms, about 3 s. The pointer is only tested for null here, since act may
    // already have closed the window.
    if (window || ++*tries > 300) poll->deleteLater();
  });
  poll->start(10);
}

// What the About box showed, gathered while it was open.
struct AboutSeen {
  // Stays false when no box was found in time, which is how the test tells a box that never opened
  // from one with wrong contents.
  bool shown = false;
  QString title;
  QString line;
  bool hasIcon = false;
  QSize size;
};

// Notes what the About box shows and presses its OK button.
void answerAboutBox(AboutSeen *seen) {
  // Arms the poll and returns at once, so the AboutSeen passed in must live until the box has been
  // answered. The values are copied out before the click, because the box may be gone after it.
  whenModal<fyrnpack::AboutBox>([seen](fyrnpack::AboutBox *box) {
    seen->shown = true;
    seen->title = box->windowTitle();
    seen->line = control<QLabel>(*box, "aboutVersion")->text();
    seen->hasIcon = !control<QLabel>(*box, "icon128")->pixmap().isNull();
    seen->size = box->size();
    click(control<QPushButton>(*box, "ctl1"));
  });
}

}  // namespace

// Each test builds its own User and dialog, works it through its controls and checks messages,
// files and settings. Functions ending in _data supply the rows for the test of the same name. Qt
// Test calls init and cleanup around each row, so rows share no files.
class DialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  // The directory the test program was started in, kept so that cleanup can go back to it.
  QString startDir_;
  QDir web_;  // the input files, in the folder the chooser shows: the outputs go there too
  QDir out_;  // the current directory during a test: nothing is written there

  // Creates or overwrites an input under web_ and returns its path. The name may include a folder,
  // but that folder must exist already. A failed or short write ends the program, since later
  // comparisons would mean nothing.
  QString write(const QString &name, const QByteArray &data) {
    const QString path = web_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) qFatal("cannot write fixture");
    return path;
  }
  QString tmpPath(const QString &name) const { return QDir(tmp_->path()).filePath(name); }

  // Runs the engine itself on the same inputs, in the folder "expected".
  fyrnpack::Outcome expectedImage(const QStringList &files, const fyrnpack::WriteOptions &options = {}) {
    // Relative output names resolve against the current directory, so the engine's files land here
    // and cannot overwrite or stand in for those the dialog wrote. The inputs are unaffected, as
    // their paths start at the temporary folder.
    if (!QDir::setCurrent(tmpPath("expected"))) qFatal("cannot enter the expected folder");
    fyrnpack::Outcome outcome = fyrnpack::make_rom_image(paths(files), "qorweb.rom", {}, options);
    // Going back to out_ keeps the later checks on that folder meaningful. The outcome is returned
    // for the caller to check.
    QDir::setCurrent(out_.path());
    return outcome;
  }
  // The same arrangement as expectedImage for the C source output. There is no output name to
  // pass, because the tests find the results under the fixed names romfs.h and romfs.c.
  fyrnpack::Outcome expectedSources(const QStringList &files, const std::string &typesPath,
                                    const fyrnpack::WriteOptions &options = {}) {
    if (!QDir::setCurrent(tmpPath("expected"))) qFatal("cannot enter the expected folder");
    fyrnpack::Outcome outcome = fyrnpack::make_romfs_sources(paths(files), typesPath, {}, options);
    QDir::setCurrent(out_.path());
    return outcome;
  }

 private slots:
  void init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    QDir root(tmp_->path());
    QVERIFY(root.mkpath("web") && root.mkpath("out") && root.mkpath("expected"));
    web_ = QDir(root.filePath("web"));
    out_ = QDir(root.filePath("out"));
    startDir_ = QDir::currentPath();
    // Makes an empty folder the current directory. Output written relative to it, and not to the
    // chooser's folder, would then show up in out_, where several tests look for stray files.
    QVERIFY(QDir::setCurrent(out_.path()));
  }
  void cleanup() {
    // Leaves the temporary folder before deleting it, because some platforms refuse to remove a
    // directory that is in use as the current one.
    QDir::setCurrent(startDir_);
    tmp_.reset();
  }

  void startState() {
    User user;
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    // Sizes and focus are settled only once the window is on screen, and the column width and
    // focus checks below depend on both.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), QString("Fyrnpack rev" K6300_VERSION));
    const Qt::WindowFlags flags = dialog.windowFlags();
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!dialog.windowIcon().isNull());

    auto *list = control<QTreeWidget>(dialog, "ctl1001");
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(list->columnCount(), 1);
    QCOMPARE(list->headerItem()->text(0), QString("Selected Files"));
    QVERIFY(list->isHeaderHidden());
    QVERIFY(!list->isSortingEnabled());
    // The single column has to fill the visible area, so a long path gets the full width of the
    // list.
    QCOMPARE(list->columnWidth(0), list->viewport()->width());
    QCOMPARE(dialog.focusWidget(), list);  // so Enter at start means Exit

    QCOMPARE(control<QLineEdit>(dialog, "ctl1009")->text(), QString("../mcu/types.h"));
    QCOMPARE(control<QLineEdit>(dialog, "ctl1013")->text(), QString("qorweb.rom"));
    QCOMPARE(control<QCheckBox>(dialog, "ctl1010")->text(), QString("Source File"));
    QCOMPARE(control<QCheckBox>(dialog, "ctl1011")->text(), QString("Rom Image File"));
    QVERIFY(!control<QCheckBox>(dialog, "ctl1010")->isChecked());
    QVERIFY(control<QCheckBox>(dialog, "ctl1011")->isChecked());
    QCOMPARE(control<QCheckBox>(dialog, "checkShorten")->text(), QString("Shorten Long Names"));
    QVERIFY(!control<QCheckBox>(dialog, "checkShorten")->isChecked());
    QCOMPARE(control<QLabel>(dialog, "labelTypes")->text(), QString("Relative Path of Type Definition File :"));
    QVERIFY(control<QGroupBox>(dialog, "groupOutput")->title().isEmpty());

    auto *bar = control<QProgressBar>(dialog, "ctl1004");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);

    QCOMPARE(control<QPushButton>(dialog, "ctl1003")->text(), QString("Add Files"));
    QCOMPARE(control<QPushButton>(dialog, "ctl1002")->text(), QString("Make Image"));
    QCOMPARE(control<QPushButton>(dialog, "ctl1")->text(), QString("Exit"));
    // The default button takes Enter when the focused control does not use the key itself.
    // Together with the focus on the list this makes Enter close a freshly opened dialog.
    QVERIFY(control<QPushButton>(dialog, "ctl1")->isDefault());
    QVERIFY(user.messages.isEmpty());
  }

  // Recomputes the expected pixel geometry from the font in use, so the test holds on machines
  // whose fonts differ. Only the sizes in dialog units are fixed.
  void layoutFollowsDialogUnits() {
    User user;
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.font().pointSize(), 8);
    const QFontMetrics metrics(dialog.font());
    // The average width over the 52 upper and lower case letters. It is rounded to a whole pixel
    // before use, and the rounding must happen here to reach the same pixel values as the dialog.
    const double letterWidth = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0;
    const int bx = qRound(letterWidth);
    const int by = metrics.height();
    // Guards against a broken font setup. With a width of 0, for example, the expected rectangles
    // would collapse and the comparisons would prove little.
    QVERIFY2(bx >= 4 && bx <= 12 && by >= 8 && by <= 24, "implausible font metrics");
    // A horizontal unit is a quarter of bx and a vertical one an eighth of by. With bx 6 and by
    // 13, the Exit button at 185, 238, 72, 19 becomes 278, 387, 108, 31. Position and size are
    // rounded separately, so rounding the right edge by itself could differ by a pixel.
    const auto px = [&](int x, int y, int w, int h) {
      return QRect(qRound(x * bx / 4.0), qRound(y * by / 8.0), qRound(w * bx / 4.0), qRound(h * by / 8.0));
    };

    QCOMPARE(dialog.size(), px(0, 0, 294, 265).size());
    const struct {
      const char *name;
      int x, y, w, h;
    } table[] = {
        {"frameList", 7, 7, 280, 122},       {"ctl1001", 8, 8, 277, 120},    {"frameTypes", 133, 142, 152, 16},
        {"labelTypes", 7, 145, 122, 9},      {"ctl1009", 134, 144, 150, 12}, {"groupOutput", 7, 161, 280, 38},
        {"ctl1010", 13, 168, 49, 13},        {"ctl1011", 13, 183, 64, 13},   {"frameOutput", 132, 179, 152, 16},
        {"ctl1013", 133, 181, 150, 12},      {"lineRule", 7, 204, 280, 1},   {"ctl1004", 7, 212, 280, 16},
        {"checkShorten", 132, 165, 150, 12}, {"statusLine", 7, 229, 280, 8}, {"ctl1003", 35, 238, 72, 19},
        {"ctl1002", 110, 238, 72, 19},       {"ctl1", 185, 238, 72, 19},
    };
    for (const auto &row : table) {
      QWidget *widget = control<QWidget>(dialog, row.name);
      // Geometry is relative to the parent, so the table's coordinates hold only for direct
      // children of the dialog. A control moved into the group box would need other numbers.
      QVERIFY2(widget->parentWidget() == &dialog, row.name);
      QCOMPARE(widget->geometry(), px(row.x, row.y, row.w, row.h));
    }
  }

  void addFiles() {
    const QString a = write("a.htm", "A"), b = write("b.gif", "B"), c = write("C.TXT", "C");
    User user;
    // Three chooser calls in turn: three files, a cancel, then a file that is in the list already.
    user.answers = {QStringList{a, b, c}, std::nullopt, QStringList{b}};
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    auto *add = control<QPushButton>(dialog, "ctl1003");
    auto *list = control<QTreeWidget>(dialog, "ctl1001");

    click(add);  // several files, in the chooser's order
    QCOMPARE(listedPaths(list), (QStringList{a, b, c}));
    click(add);  // cancelled: nothing changes
    QCOMPARE(listedPaths(list), (QStringList{a, b, c}));
    click(add);  // a path already listed is listed again
    QCOMPARE(listedPaths(list), (QStringList{a, b, c, b}));

    QCOMPARE(user.chooserCalls, 3);
    // The settings follow the list as soon as files are added, with no run or Exit needed. The
    // type path differs in this, as exitAndKeys shows.
    QCOMPARE(dialog.settings().files, (QStringList{a, b, c, b}));
    QVERIFY(user.messages.isEmpty());
  }

  void checkBoxesExclusive() {
    User user;
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    auto *source = control<QCheckBox>(dialog, "ctl1010");
    auto *image = control<QCheckBox>(dialog, "ctl1011");
    const struct {
      QCheckBox *clicked;
      bool sourceChecked;
    } steps[] = {{image, false}, {source, true}, {source, true}, {image, false}};
    for (const auto &step : steps) {
      click(step.clicked);
      QCOMPARE(source->isChecked(), step.sourceChecked);
      QCOMPARE(image->isChecked(), !step.sourceChecked);
    }
  }

  void emptyList_data() {
    QTest::addColumn<bool>("sourceMode");
    QTest::newRow("image") << false;
    QTest::newRow("source") << true;
  }
  void emptyList() {
    QFETCH(bool, sourceMode);
    User user;
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    if (sourceMode) click(control<QCheckBox>(dialog, "ctl1010"));
    click(control<QPushButton>(dialog, "ctl1002"));

    // A run without files ends at this one message. No "Complete" follows, and the bar does not
    // move.
    QCOMPARE(user.messages.size(), 1);
    QCOMPARE(user.messages[0].text, QString("Add any file..."));
    QCOMPARE(user.messages[0].icon, MessageIcon::None);
    // Hidden entries and folders are listed too, so a leftover temporary file would also be
    // noticed.
    QVERIFY(out_.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    QCOMPARE(control<QProgressBar>(dialog, "ctl1004")->value(), 0);
  }

  void imageRun() {
    const QString index = write("Index.HTM", QByteArray(100, 'i'));
    const QString logo = write("logo.gif", QByteArray(300, '\x89'));
    const QString empty = write("empty.txt", QByteArray());
    User user;
    // The second answer repeats the first file. The list then has four entries, one of them an
    // empty file, and both special cases count as full steps in the progress.
    user.answers = {QStringList{index, logo, empty}, QStringList{index}};
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    auto *bar = control<QProgressBar>(dialog, "ctl1004");
    // Attached before the first click, so no change of the bar is missed.
    QSignalSpy spy(bar, &QProgressBar::valueChanged);

    click(control<QPushButton>(dialog, "ctl1003"));
    click(control<QPushButton>(dialog, "ctl1003"));
    click(control<QPushButton>(dialog, "ctl1002"));

    const QStringList files{index, logo, empty, index};
    QVERIFY(expectedImage(files).ok);
    // In the folder the chooser last showed, not the current one.
    QCOMPARE(contents(web_.filePath("qorweb.rom")), contents(tmpPath("expected/qorweb.rom")));
    QVERIFY(out_.entryList(QDir::Files).isEmpty());
    QCOMPARE(control<QLabel>(dialog, "statusLine")->text(), "Wrote qorweb.rom in " + web_.path());

    // One step for each listed entry: with four entries the first gives 100 * 1 / 4 = 25 and the
    // last gives 100.
    QCOMPARE(progressValues(spy), (QStringList{"25", "50", "75", "100"}));  // 0 was already shown
    QCOMPARE(bar->value(), 100);
    // The same path listed twice brings no warning. The name clash reported in engineWarnings
    // comes from two different files.
    QCOMPARE(user.texts(), QStringList{"Complete"});
    QCOMPARE(user.messages.last().icon, MessageIcon::Exclamation);
    QCOMPARE(listedPaths(control<QTreeWidget>(dialog, "ctl1001")), files);  // the run leaves the list alone
  }

  void sourceRun() {
    const QString a = write("A.txt", "abc");
    const QString logo = write("Logo.GIF", QByteArray(17, '\x01'));
    User user;
    user.answers = {QStringList{a, logo, a}};
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    auto *bar = control<QProgressBar>(dialog, "ctl1004");

    click(control<QPushButton>(dialog, "ctl1003"));
    click(control<QCheckBox>(dialog, "ctl1010"));
    // The backslash and the space test that the typed path reaches the include line exactly as
    // entered, with no conversion or escaping.
    retype(control<QLineEdit>(dialog, "ctl1009"), "inc\\my types.h");
    // The image name has no effect in source mode. The exact file list below would show an extra
    // ignored.rom.
    retype(control<QLineEdit>(dialog, "ctl1013"), "ignored.rom");
    click(control<QPushButton>(dialog, "ctl1002"));

    QVERIFY(expectedSources({a, logo, a}, "inc\\my types.h").ok);

    QCOMPARE(web_.entryList(QDir::Files), (QStringList{"A.txt", "Logo.GIF", "romfs.c", "romfs.h"}));  // no image
    QVERIFY(out_.entryList(QDir::Files).isEmpty());
    QCOMPARE(contents(web_.filePath("romfs.h")), contents(tmpPath("expected/romfs.h")));
    QCOMPARE(contents(web_.filePath("romfs.c")), contents(tmpPath("expected/romfs.c")));
    // Checked against literal text as well, because comparing with the engine's output alone would
    // not reveal a change that both runs share.
    QVERIFY(contents(web_.filePath("romfs.h")).contains("#include \"inc\\my types.h\""));
    QCOMPARE(control<QLabel>(dialog, "statusLine")->text(), "Wrote romfs.h and romfs.c in " + web_.path());
    QCOMPARE(bar->value(), 100);
    QCOMPARE(user.texts(), QStringList{"Complete"});
  }

  void engineWarnings() {
    // An image bigger than the board's flash region, holding two files of one
    // entry name, is still written; the user is told both before "Complete".
    // The chooser was last in sub/, so the image goes there.
    const QString big = write("big.bin", QByteArray(120000, '\x5a'));
    QVERIFY(web_.mkpath("sub"));
    // The two names differ only in case. They sit in separate folders, so the test also works on
    // file systems that ignore case.
    const QString again = write("sub/BIG.BIN", "x");
    User user;
    user.answers = {QStringList{big}, QStringList{again}};
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    click(control<QPushButton>(dialog, "ctl1003"));
    click(control<QPushButton>(dialog, "ctl1003"));
    click(control<QPushButton>(dialog, "ctl1002"));

    QVERIFY(expectedImage({big, again}).ok);
    const QString image = web_.filePath("sub/qorweb.rom");
    QCOMPARE(contents(image), contents(tmpPath("expected/qorweb.rom")));
    QCOMPARE(user.messages.size(), 2);
    // Both warnings arrive in one message box, one on each line, with the name clash before the
    // size.
    const QStringList warnings = user.messages[0].text.split('\n');
    QCOMPARE(warnings.size(), 2);
    QVERIFY2(warnings[0].startsWith("entry name \"big.bin\" is given to both " + big + " and " + again),
             qPrintable(warnings[0]));
    // The files hold 120000 + 1 bytes and the image adds 64 around them, giving 120065. Taking off
    // the 8933 bytes of excess leaves a limit of 111132 bytes. The message names the full output
    // path, which confirms the sub folder.
    QVERIFY2(warnings[1].startsWith(image + ": the image is 120065 bytes, 8933 bytes more"), qPrintable(warnings[1]));
    QCOMPARE(user.messages[0].icon, MessageIcon::Exclamation);
    QCOMPARE(user.messages[1].text, QString("Complete"));
    QCOMPARE(control<QProgressBar>(dialog, "ctl1004")->value(), 100);
    QCOMPARE(control<QLabel>(dialog, "statusLine")->text(), "Wrote qorweb.rom in " + web_.filePath("sub"));
  }

  // A site with a name over 19 bytes and a name in two folders: with the
  // box ticked both outputs pack it under short names, the links to them
  // rewritten, as the engine does; with it off the image is refused.
  void shortenRun_data() {
    QTest::addColumn<bool>("sourceMode");
    QTest::addColumn<bool>("shorten");
    QTest::newRow("image") << false << true;
    QTest::newRow("source") << true << true;
    QTest::newRow("image, box off") << false << false;
  }
  void shortenRun() {
    QFETCH(bool, sourceMode);
    QFETCH(bool, shorten);
    QVERIFY(web_.mkpath("css") && web_.mkpath("vendor"));
    const QString vendor = write("vendor/style.css", "h2{color:blue}");
    // This name is 27 characters long and so must be shortened. The two files called style.css are
    // short enough, but they collide.
    const QString grid = write("css/pico-bootstrap-grid.min.css", "p{margin:0}");
    const QString style = write("css/style.css", "h1{color:red}");
    const QString index = write("index.html",
                                "<!DOCTYPE html>\n<link rel=\"stylesheet\" href=\"css/pico-bootstrap-grid.min.css\">\n"
                                "<link rel=\"stylesheet\" href=\"css/style.css\">\n"
                                "<link rel=\"stylesheet\" href=\"vendor/style.css\">\n");
    User user;
    // The order matters twice. The vendor file comes first and keeps the name style.css, while the
    // later one from css gets a new name. The index page comes last, so the output goes to web_
    // itself.
    user.answers = {QStringList{vendor}, QStringList{grid, style}, QStringList{index}};
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    for (int i = 0; i < 3; ++i) click(control<QPushButton>(dialog, "ctl1003"));
    if (sourceMode) click(control<QCheckBox>(dialog, "ctl1010"));
    if (shorten) click(control<QCheckBox>(dialog, "checkShorten"));
    click(control<QPushButton>(dialog, "ctl1002"));

    const QStringList files{vendor, grid, style, index};
    if (!shorten) {
      // The refusal is the only message: it names the file whose name is too long, no "Complete"
      // follows and no image is left behind. The checks further down need an output, so this row
      // ends here.
      QCOMPARE(user.messages.size(), 1);
      QVERIFY2(user.messages[0].text.contains("pico-bootstrap-grid.min.css"), qPrintable(user.messages[0].text));
      QVERIFY(!QFile::exists(web_.filePath("qorweb.rom")));
      return;
    }
    QCOMPARE(user.texts(), QStringList{"Complete"});  // nothing left to warn about
    fyrnpack::WriteOptions options;
    options.shorten = true;
    options.output_dir = tmpPath("expected").toStdString();

    // The names read back from the output, and the packed page's links.
    QStringList names;
    QByteArray page;
    if (sourceMode) {
      QVERIFY(expectedSources(files, "../mcu/types.h", options).ok);
      const QByteArray c = contents(web_.filePath("romfs.c"));
      QCOMPARE(c, contents(tmpPath("expected/romfs.c")));
      QCOMPARE(contents(web_.filePath("romfs.h")), contents(tmpPath("expected/romfs.h")));
      // Captures the quoted text after each u_char pointer cast in romfs.c, which is how entry
      // names appear there. The backslashes escape characters that have a meaning in the pattern.
      const QRegularExpression name("\\(u_char \\*\\)\"([^\"]*)\"");
      for (const QRegularExpressionMatch &m : name.globalMatch(QString::fromLatin1(c))) names.append(m.captured(1));
    } else {
      QVERIFY(expectedImage(files, options).ok);
      const QByteArray image = contents(web_.filePath("qorweb.rom"));
      QCOMPARE(image, contents(tmpPath("expected/qorweb.rom")));
      // Reads the image back through the engine's own checker, so names and positions come from
      // the written bytes and not from what the packer reported.
      const fyrnpack::ImageReport report =
          fyrnpack::check_rom_image(std::vector<unsigned char>(image.begin(), image.end()));
      QVERIFY(report.ok());
      for (const fyrnpack::RomRecord &record : report.records) {
        names.append(QString::fromStdString(record.name));
        // Start and length cut the page as packed out of the image. Source mode leaves page empty,
        // so the link checks below apply to image mode only.
        if (record.name == "index.html") page = image.mid(int(record.start), int(record.len));
      }
    }
    QCOMPARE(names.size(), 4);
    QCOMPARE(names.count("style.css"), 1);
    QVERIFY(names.contains("index.html"));
    // Ten characters of the name, a tilde, four hex digits and .css make exactly 19 characters,
    // the longest name allowed. The digits are matched by pattern and not by value. If nothing
    // matches, value(0) yields an empty string and the next check prints the names found.
    const QString shortGrid = names.filter(QRegularExpression("^pico-boots~[0-9a-f]{4}\\.css$")).value(0);
    const QString shortStyle = names.filter(QRegularExpression("^style~[0-9a-f]{4}\\.css$")).value(0);
    QVERIFY2(!shortGrid.isEmpty() && !shortStyle.isEmpty(), qPrintable(names.join(' ')));
    // Only the last part of a link changes and its folder stays. The vendor link keeps its old
    // text because that file kept its name.
    if (!sourceMode) {
      QVERIFY2(page.contains("href=\"css/" + shortGrid.toLatin1() + "\"") &&
                   page.contains("href=\"css/" + shortStyle.toLatin1() + "\"") &&
                   page.contains("href=\"vendor/style.css\""),
               page.constData());
    }
    QVERIFY(contents(index).contains("css/pico-bootstrap-grid.min.css"));  // the file on disk is unchanged
  }

  // Any failure puts the bar back to 0; a name with terminal controls is
  // shown escaped, in the list and in the message.
  void fileError_data() {
    QTest::addColumn<bool>("sourceMode");
    QTest::addColumn<int>("inputs");      // how many files are listed
    QTest::addColumn<int>("missing");     // which of them is gone at the run, -1 for none
    QTest::addColumn<QString>("output");  // the output name typed in
    QTest::addColumn<QString>("name");    // the inputs' names, %1 their position
    QTest::addColumn<QString>("shown");   // how the missing one is named in the message
    QTest::newRow("image, input gone") << false << 2 << 1 << QString("qorweb.rom") << QString("page%1.htm")
                                       << QString("page1.htm");
    QTest::newRow("image, output folder missing")
        << false << 2 << -1 << QString("no/such/dir/x.rom") << QString("page%1.htm") << QString("x.rom");
    QTest::newRow("source, third of four inputs gone")
        << true << 4 << 2 << QString("qorweb.rom") << QString("page%1.htm") << QString("page2.htm");
    QTest::newRow("source, hostile name gone")
        << true << 2 << 1 << QString("qorweb.rom") << QString("e\x1b]0;X\x07\n%1.htm")
        << QString("e\\x1b]0;X\\x07\\x0a1.htm");
  }
  void fileError() {
    QFETCH(bool, sourceMode);
    QFETCH(int, inputs);
    QFETCH(int, missing);
    QFETCH(QString, output);
    QFETCH(QString, name);
    QFETCH(QString, shown);

    QStringList files;
    // %1 becomes the position counted from 0, so the third of four files is page2.htm. The sizes
    // differ from file to file, starting at 10 bytes.
    for (int i = 0; i < inputs; ++i) files.append(write(name.arg(i), QByteArray(10 + i, 'p')));
    User user;
    user.answers = {files};
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    auto *bar = control<QProgressBar>(dialog, "ctl1004");
    auto *outputField = control<QLineEdit>(dialog, "ctl1013");
    click(control<QPushButton>(dialog, "ctl1003"));
    if (sourceMode) click(control<QCheckBox>(dialog, "ctl1010"));
    retype(outputField, output);
    // The file is deleted after it was added to the list, so the failure appears during the run
    // and not when choosing.
    if (missing >= 0) QVERIFY(QFile::remove(files[missing]));

    click(control<QPushButton>(dialog, "ctl1002"));
    QCOMPARE(user.messages.size(), 1);
    const QString &text = user.messages[0].text;
    QVERIFY2(text.contains(shown), qPrintable(text));
    // Rejects the control ranges below 0x20 and from 0x7F to 0x9F. A newline fails too, so a line
    // break in a file name cannot split the message.
    for (const QChar c : text)
      QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7F || c.unicode() > 0x9F), qPrintable(text));
    for (const QString &item : listedPaths(control<QTreeWidget>(dialog, "ctl1001"))) {
      for (const QChar c : item) QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7F, qPrintable(item));
    }
    QCOMPARE(user.messages[0].icon, MessageIcon::Exclamation);
    // In the row where the third of four inputs is gone, the bar may have moved before the
    // failure. It still has to end at 0, so a failed run does not look partly done.
    QCOMPARE(bar->value(), 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(control<QLabel>(dialog, "statusLine")->text(), "Nothing new written in " + web_.path());

    // The dialog stays usable: mend the cause and run again.
    if (missing >= 0) write(name.arg(missing), "back");
    else retype(outputField, "x.rom");
    // Uses the same dialog and list as before, so this also shows that the failed run left the
    // chosen files and mode in place.
    click(control<QPushButton>(dialog, "ctl1002"));
    QCOMPARE(user.texts().size(), 2);
    QCOMPARE(user.texts().last(), QString("Complete"));
    QCOMPARE(bar->value(), 100);
  }

  void exitAndKeys_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("readsControls");
    QTest::newRow("Exit clicked") << "exit" << true << int(QDialog::Accepted) << true;
    QTest::newRow("Enter in the list") << "enter-list" << true << int(QDialog::Accepted) << true;
    QTest::newRow("Enter in an edit field") << "enter-edit" << true << int(QDialog::Accepted) << true;
    // The dialog stays open in this row, so its result value is only a filler and is not compared.
    QTest::newRow("Enter on Add Files") << "enter-add" << false << int(QDialog::Rejected) << false;
    QTest::newRow("Escape") << "escape" << true << int(QDialog::Rejected) << false;
    QTest::newRow("close box") << "close" << true << int(QDialog::Rejected) << false;
  }
  void exitAndKeys() {
    QFETCH(QString, action);
    QFETCH(bool, closes);
    QFETCH(int, result);
    QFETCH(bool, readsControls);

    User user;
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *types = control<QLineEdit>(dialog, "ctl1009");
    // Typed before the action so the final check can tell whether closing took over the field or
    // left the settings at their default.
    retype(types, "x/types.h");
    click(control<QCheckBox>(dialog, "ctl1010"));

    if (action == "exit") {
      click(control<QPushButton>(dialog, "ctl1"));
    } else if (action == "enter-list") {
      auto *list = control<QTreeWidget>(dialog, "ctl1001");
      list->setFocus();
      QTest::keyClick(list, Qt::Key_Return);
    } else if (action == "enter-edit") {
      types->setFocus();
      QTest::keyClick(types, Qt::Key_Return);
    } else if (action == "enter-add") {
      auto *add = control<QPushButton>(dialog, "ctl1003");
      add->setFocus();
      QTest::keyClick(add, Qt::Key_Return);
      // The focused button takes Enter in place of the default Exit button. The User has no
      // answers queued, so the chooser counts the call and reports a cancel.
      QCOMPARE(user.chooserCalls, 1);
    } else if (action == "escape") {
      QTest::keyClick(types, Qt::Key_Escape);
    } else {
      dialog.close();
    }

    QCOMPARE(dialog.isVisible(), !closes);
    if (closes) QCOMPARE(dialog.result(), result);
    // Only the accepting exits copy the edit field into the settings. Escape, the close box and
    // opening the chooser leave the default path there, although the field shows the new text.
    QCOMPARE(dialog.settings().typesPath, QString(readsControls ? "x/types.h" : "../mcu/types.h"));
  }

  void aboutBox_data() {
    QTest::addColumn<bool>("viaMenu");
    QTest::newRow("F1") << false;
    QTest::newRow("context menu") << true;
  }
  void aboutBox() {
    QFETCH(bool, viaMenu);
    User user;
    FyrnpackDialog dialog(user.hooks());
    dialog.show();
    dialog.activateWindow();
    // Key presses and popups depend on the active window, so the test waits for activation and not
    // just for the window to be drawn.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *list = control<QTreeWidget>(dialog, "ctl1001");

    AboutSeen seen;
    QStringList menuItems;
    if (viaMenu) {
      // Right-click on the list: the dialog's menu opens; pick its item.
      QTimer::singleShot(50, [&menuItems, &seen] {
        // Runs from a timer set before the right-click is sent, because the open menu can hold up
        // that call until it closes. With no menu found the function returns early and the wait
        // for seen.shown fails the test.
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction *item : menu->actions()) menuItems.append(item->text());
        // Armed before the item is picked, since the About box is modal and the Return key press
        // may not come back until the box is closed.
        answerAboutBox(&seen);
        // A freshly opened menu has no item selected. Down moves to the first one and Return
        // triggers it.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
      });
      const QPoint where = list->viewport()->rect().center();
      // The event carries the position both within the viewport and on the screen, as a real
      // right-click does. It goes to the viewport because that is the widget under the mouse in a
      // scrolling list.
      QContextMenuEvent event(QContextMenuEvent::Mouse, where, list->viewport()->mapToGlobal(where));
      QApplication::sendEvent(list->viewport(), &event);
      QTRY_VERIFY(seen.shown);
      QCOMPARE(menuItems, QStringList{"&About Fyrnpack..."});
    } else {
      // As in the menu case, the answer must be waiting before F1 opens the box.
      answerAboutBox(&seen);
      QTest::keyClick(list, Qt::Key_F1);
      QTRY_VERIFY(seen.shown);
    }

    QCOMPARE(seen.title, QString("About Fyrnpack"));
    QCOMPARE(seen.line, QString("Fyrnpack Version " K6300_VERSION));
    QVERIFY(seen.hasIcon);
    const fyrnpack::DialogUnits du(dialog.font());
    // The box measures 235 by 55 dialog units, converted with the main dialog's font.
    QCOMPARE(seen.size, QSize(du.x(235), du.y(55)));
    // The box must be gone before the last checks, which show that closing it left the main dialog
    // open and raised no message.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(dialog.isVisible());
    QVERIFY(user.messages.isEmpty());
  }

  // The real message box: caption, icon, text and a lone OK button.
  void desktopMessageBox_data() {
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("shownIcon");
    QTest::newRow("no icon") << int(MessageIcon::None) << int(QMessageBox::NoIcon);
    QTest::newRow("exclamation") << int(MessageIcon::Exclamation) << int(QMessageBox::Warning);
  }
  void desktopMessageBox() {
    QFETCH(int, icon);
    QFETCH(int, shownIcon);
    QWidget owner;
    owner.show();
    QString title, text;
    // No real icon has this value, so the comparison fails if the box never opened.
    int seenIcon = -1;
    QMessageBox::StandardButtons buttons;
    // The lambda writes to local variables by reference. That works because showMessage blocks
    // until the box is closed, so they are still alive when it runs.
    whenModal<QMessageBox>([&](QMessageBox *box) {
      title = box->windowTitle();
      text = box->text();
      seenIcon = int(box->icon());
      buttons = box->standardButtons();
      // Pressing OK ends the modal loop. Without it showMessage would not return and the test
      // would hang.
      box->button(QMessageBox::Ok)->click();
    });
    fyrnpack::desktopHooks().showMessage(&owner, "a <b>plain</b> text", MessageIcon(icon));
    QCOMPARE(title, QString("Fyrnpack"));
    QCOMPARE(text, QString("a <b>plain</b> text"));
    QCOMPARE(seenIcon, shownIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  // The real chooser: several existing files at once, any type; cancel gives nothing.
  void desktopChooser() {
    const QString a = write("a.htm", "A"), b = write("b.gif", "B");
    QWidget owner;
    owner.show();
    // Starts at a value other than the expected one, so the later check fails if the chooser was
    // never seen.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList filters;
    whenModal<QFileDialog>([&](QFileDialog *chooser) {
      mode = chooser->fileMode();
      filters = chooser->nameFilters();
      // Set before the names are typed, because they are relative and resolve against the folder
      // the chooser shows.
      chooser->setDirectory(web_);
      // This object name belongs to Qt's own file dialog. A native platform dialog has no such
      // child widget, so the test relies on the Qt one being used.
      auto *name = chooser->findChild<QLineEdit *>("fileNameEdit");
      // Several files are entered as quoted names with spaces between them. The chooser must
      // return them as full paths in the same order.
      name->setText("\"a.htm\" \"b.gif\"");
      QTest::keyClick(name, Qt::Key_Return);
    });
    const std::optional<QStringList> chosen = fyrnpack::desktopHooks().chooseFiles(&owner);
    QCOMPARE(mode, QFileDialog::ExistingFiles);
    QVERIFY(filters.isEmpty() || filters == QStringList{"All Files (*)"});
    QVERIFY(chosen.has_value());
    QCOMPARE(*chosen, (QStringList{a, b}));

    // The first poll has ended, so the second chooser needs its own. Escape must give no value at
    // all, not an empty list, as the dialog hooks use nullopt for a cancel.
    whenModal<QFileDialog>([](QFileDialog *chooser) { QTest::keyClick(chooser, Qt::Key_Escape); });
    QVERIFY(!fyrnpack::desktopHooks().chooseFiles(&owner).has_value());
  }
};

// Provides main with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DialogTest)
#include "test_dialog.moc"
