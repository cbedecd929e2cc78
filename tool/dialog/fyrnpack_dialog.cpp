#include "fyrnpack_dialog.h"

#include "fyrnpack.h"
#include "k6300_contract.h"
#include "printable.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <string>
#include <utility>
#include <vector>

// The icons are compiled into this library; a static library has to register
// them by hand, and the macro only works outside any namespace.
static void registerDialogResources() { Q_INIT_RESOURCE(fyrnpack_dialog); }

namespace fyrnpack {

namespace {

const char kCaption[] = "Fyrnpack";

// Engine text (it names files) as shown in a message: control characters and
// bytes that are not UTF-8 escaped, as the command line shows them.
QString shown(const std::string &text) { return QString::fromStdString(printable(text)); }
QString shownPath(const QString &path) {
  return shown(QFile::encodeName(QDir::toNativeSeparators(path)).toStdString());
}

// Rounds a * b / c to the nearest integer, halves away from zero.
int scale(int a, int b, int c) { return (2 * a * b + c) / (2 * c); }

// A rectangle outlined in black, as the list and the edit fields sit in.
QFrame *blackFrame(QWidget *parent, const char *name, const QRect &geometry) {
  auto *frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameStyle(QFrame::Box | QFrame::Plain);
  frame->setLineWidth(1);
  QPalette palette = frame->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  frame->setPalette(palette);
  frame->setGeometry(geometry);
  return frame;
}

// A filled black rectangle: the rule above the progress bar.
QFrame *blackRect(QWidget *parent, const char *name, const QRect &geometry) {
  auto *rule = new QFrame(parent);
  rule->setObjectName(name);
  QPalette palette = rule->palette();
  palette.setColor(QPalette::Window, Qt::black);
  rule->setPalette(palette);
  rule->setAutoFillBackground(true);
  rule->setGeometry(geometry);
  return rule;
}

QLineEdit *plainEdit(QWidget *parent, const char *name, const QRect &geometry) {
  auto *edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setFrame(false);  // the black frame around it is the border
  edit->setGeometry(geometry);
  return edit;
}

QPushButton *pushButton(QWidget *parent, const char *name, const QString &text, const QRect &geometry) {
  auto *button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setAutoDefault(true);  // Enter presses the focused button
  button->setGeometry(geometry);
  return button;
}

// No minimise or maximise box: a caption, the window menu and the close box.
constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

}  // namespace

DialogHooks desktopHooks() {
  DialogHooks hooks;
  hooks.chooseFiles = [](QWidget *parent) -> std::optional<QStringList> {
    // Several files at once, no type filter, no initial name.
    QStringList chosen = QFileDialog::getOpenFileNames(parent);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
  hooks.showMessage = [](QWidget *parent, const QString &text, MessageIcon icon) {
    QMessageBox box(icon == MessageIcon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon,
                    QString::fromLatin1(kCaption), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);  // file names are shown as they are
    box.exec();
  };
  return hooks;
}

DialogUnits::DialogUnits(const QFont &font) {
  // The average width is taken over the 52 letters, rounded, as dialog
  // templates have always measured it.
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_x_ = (letters / 26 + 1) / 2;
  base_y_ = metrics.height();
}

int DialogUnits::x(int units) const { return scale(units, base_x_, 4); }
int DialogUnits::y(int units) const { return scale(units, base_y_, 8); }

QRect DialogUnits::rect(int x0, int y0, int width, int height) const {
  return QRect(x(x0), y(y0), x(width), y(height));
}

QFont dialogFont() {
  QFont font(QStringLiteral("Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

QIcon programIcon() {
  registerDialogResources();
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addFile(QStringLiteral(":/fyrnpack/fyrnpack-%1.png").arg(size), QSize(size, size));
  return icon;
}

AboutBox::AboutBox(QWidget *parent) : QDialog(parent, kDialogFlags) {
  setObjectName("dlg100");
  setWindowTitle(QStringLiteral("About Fyrnpack"));
  setFont(dialogFont());
  const DialogUnits du(font());
  setFixedSize(du.x(235), du.y(55));

  auto *icon = new QLabel(this);
  icon->setObjectName("icon128");
  icon->setPixmap(programIcon().pixmap(32, 32));
  icon->setGeometry(du.x(11), du.y(17), 32, 32);

  auto *version = new QLabel(QStringLiteral("Fyrnpack Version " K6300_VERSION), this);
  version->setObjectName("aboutVersion");
  version->setTextFormat(Qt::PlainText);
  version->setGeometry(QRect(du.x(40), du.y(17), du.x(119), 32));
  version->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto *ok = pushButton(this, "ctl1", QStringLiteral("OK"), du.rect(178, 7, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

FyrnpackDialog::FyrnpackDialog(DialogHooks hooks, QWidget *parent)
    : QDialog(parent, kDialogFlags), hooks_(std::move(hooks)) {
  setObjectName("dlg102");
  setWindowTitle(QStringLiteral("Fyrnpack rev" K6300_VERSION));
  setWindowIcon(programIcon());
  setFont(dialogFont());
  const DialogUnits du(font());
  setFixedSize(du.x(294), du.y(265));

  // Controls in the order of the template: it is also the tab order.
  blackFrame(this, "frameList", du.rect(7, 7, 280, 122));
  list_ = new QTreeWidget(this);
  list_->setObjectName("ctl1001");
  list_->setGeometry(du.rect(8, 8, 277, 120));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setColumnCount(1);
  list_->setHeaderLabels({QStringLiteral("Selected Files")});
  list_->headerItem()->setTextAlignment(0, Qt::AlignCenter);
  list_->setHeaderHidden(true);
  list_->header()->setStretchLastSection(true);  // the column fills the client area
  list_->setColumnWidth(0, list_->contentsRect().width());
  list_->setRootIsDecorated(false);
  list_->setSortingEnabled(false);
  list_->setUniformRowHeights(true);

  blackFrame(this, "frameTypes", du.rect(133, 142, 152, 16));
  auto *label = new QLabel(QStringLiteral("Relative Path of Type Definition File :"), this);
  label->setObjectName("labelTypes");
  label->setGeometry(du.rect(7, 145, 122, 9));
  types_path_ = plainEdit(this, "ctl1009", du.rect(134, 144, 150, 12));

  auto *group = new QGroupBox(this);
  group->setObjectName("groupOutput");
  group->setGeometry(du.rect(7, 161, 280, 38));
  source_file_ = new QCheckBox(QStringLiteral("Source File"), this);
  source_file_->setObjectName("ctl1010");
  source_file_->setGeometry(du.rect(13, 168, 49, 13));
  image_file_ = new QCheckBox(QStringLiteral("Rom Image File"), this);
  image_file_->setObjectName("ctl1011");
  image_file_->setGeometry(du.rect(13, 183, 64, 13));
  blackFrame(this, "frameOutput", du.rect(132, 179, 152, 16));
  output_name_ = plainEdit(this, "ctl1013", du.rect(133, 181, 150, 12));
  // In the group's free corner above the output name; next after it in the
  // tab order.
  shorten_ = new QCheckBox(QStringLiteral("Shorten Long Names"), this);
  shorten_->setObjectName("checkShorten");
  shorten_->setGeometry(du.rect(132, 165, 150, 12));
  shorten_->setToolTip(QStringLiteral("Pack names over " K6300_TEXT(
      K6300_ROM_NAME_MAX) " bytes, and a name two files share, under short ones, and rewrite the links to "
                          "them in the packed pages, style sheets and scripts (the files on disk stay as they are)"));

  blackRect(this, "lineRule", du.rect(7, 204, 280, 1));
  progress_ = new QProgressBar(this);
  progress_->setObjectName("ctl1004");
  progress_->setGeometry(du.rect(7, 212, 280, 16));
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  status_ = new QLabel(this);
  status_->setObjectName("statusLine");
  status_->setGeometry(du.rect(7, 229, 280, 8));
  status_->setTextFormat(Qt::PlainText);

  add_files_ = pushButton(this, "ctl1003", QStringLiteral("Add Files"), du.rect(35, 238, 72, 19));
  make_image_ = pushButton(this, "ctl1002", QStringLiteral("Make Image"), du.rect(110, 238, 72, 19));
  exit_ = pushButton(this, "ctl1", QStringLiteral("Exit"), du.rect(185, 238, 72, 19));
  exit_->setDefault(true);  // Enter outside the push buttons means Exit

  connect(add_files_, &QPushButton::clicked, this, &FyrnpackDialog::addFiles);
  connect(make_image_, &QPushButton::clicked, this, &FyrnpackDialog::makeImage);
  connect(exit_, &QPushButton::clicked, this, &FyrnpackDialog::accept);
  connect(source_file_, &QCheckBox::clicked, this, &FyrnpackDialog::chooseSourceFile);
  connect(image_file_, &QCheckBox::clicked, this, &FyrnpackDialog::chooseImageFile);

  // The window manager's own menu cannot take another item, so the About
  // command lives in the dialog's context menu and on F1.
  about_ = new QAction(QStringLiteral("&About Fyrnpack..."), this);
  about_->setObjectName("cmd16");
  about_->setShortcut(QKeySequence(Qt::Key_F1));
  connect(about_, &QAction::triggered, this, &FyrnpackDialog::showAbout);
  addAction(about_);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  // Show the settings in their controls.
  types_path_->setText(settings_.typesPath);
  output_name_->setText(settings_.outputName);
  shorten_->setChecked(settings_.shorten == 1);
  showChoice();
  progress_->setValue(0);
  list_->setFocus();
}

void FyrnpackDialog::appendFiles(const QStringList &paths) {
  for (const QString &path : paths) {
    settings_.files.append(path);
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{shownPath(path)}));
  }
}

void FyrnpackDialog::accept() {
  readControls();
  QDialog::accept();
}

void FyrnpackDialog::showAbout() {
  AboutBox about(this);
  about.exec();
}

void FyrnpackDialog::addFiles() {
  // No check for duplicates: a path already listed is listed again.
  if (const std::optional<QStringList> chosen = hooks_.chooseFiles(this)) {
    appendFiles(*chosen);
    // The outputs go where the chooser was last, as they did when choosing
    // files moved the program's current folder.
    if (!chosen->isEmpty()) settings_.outputFolder = QFileInfo(chosen->last()).absolutePath();
  }
}

void FyrnpackDialog::chooseSourceFile() {
  settings_.sourceFile = 1;
  settings_.imageFile = 0;
  showChoice();
}

void FyrnpackDialog::chooseImageFile() {
  settings_.sourceFile = 0;
  settings_.imageFile = 1;
  showChoice();
}

void FyrnpackDialog::makeImage() {
  if (settings_.files.isEmpty()) {
    report(QStringLiteral("Add any file..."), MessageIcon::None);
    return;
  }
  readControls();

  std::vector<std::string> files;
  files.reserve(static_cast<std::size_t>(settings_.files.size()));
  for (const QString &path : settings_.files) files.push_back(QFile::encodeName(path).toStdString());

  // The run stays on this thread, so nothing else of the dialog reacts until it
  // ends; the bar is repainted at once so each step shows.
  const ProgressSink sink = [this](int percent) {
    progress_->setValue(percent);
    progress_->repaint();
  };
  const QDir folder(settings_.outputFolder.isEmpty() ? QDir::currentPath() : settings_.outputFolder);
  WriteOptions options;
  options.output_dir = QFile::encodeName(folder.path()).toStdString();
  options.shorten = settings_.shorten == 1;
  status_->clear();
  const Outcome outcome =
      settings_.imageFile == 1
          ? make_rom_image(files, QFile::encodeName(folder.filePath(settings_.outputName)).toStdString(), sink, options)
          : make_romfs_sources(files, settings_.typesPath.toStdString(), sink, options);

  const auto lines = [](const std::vector<std::string> &texts) {
    QStringList out;
    for (const std::string &text : texts) out.append(shown(text));
    return out.join(QLatin1Char('\n'));
  };
  if (!outcome.ok) {
    progress_->setValue(0);  // nothing was made: the bar does not claim part of it
    status_->setText(QStringLiteral("Nothing new written in %1").arg(shownPath(folder.path())));
    QString text = outcome.errors.empty() ? shown(outcome.error) : lines(outcome.errors);
    if (!outcome.warnings.empty()) text += QLatin1Char('\n') + lines(outcome.warnings);
    report(text, MessageIcon::Exclamation);
    return;
  }
  QStringList written;
  QString writtenIn;
  for (const std::string &path : outcome.written) {
    const QFileInfo info(QFile::decodeName(path.c_str()));
    written.append(shownPath(info.fileName()));
    writtenIn = shownPath(info.absolutePath());
  }
  status_->setText(
      QStringLiteral("Wrote %1 in %2").arg(written.join(QStringLiteral(" and ")), QDir::toNativeSeparators(writtenIn)));
  if (!outcome.warnings.empty()) report(lines(outcome.warnings), MessageIcon::Exclamation);
  report(QStringLiteral("Complete"), MessageIcon::Exclamation);
}

void FyrnpackDialog::readControls() {
  settings_.typesPath = types_path_->text();
  settings_.outputName = output_name_->text();
  settings_.sourceFile = source_file_->isChecked() ? 1 : 0;
  settings_.imageFile = image_file_->isChecked() ? 1 : 0;
  settings_.shorten = shorten_->isChecked() ? 1 : 0;
}

void FyrnpackDialog::showChoice() {
  source_file_->setChecked(settings_.sourceFile == 1);
  image_file_->setChecked(settings_.imageFile == 1);
}

void FyrnpackDialog::report(const QString &text, MessageIcon icon) { hooks_.showMessage(this, text, icon); }

}  // namespace fyrnpack
