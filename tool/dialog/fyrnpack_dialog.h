#ifndef FYRNPACK_DIALOG_H
#define FYRNPACK_DIALOG_H

// The Fyrnpack main dialog on Qt Widgets: the user collects files into a list,
// picks the binary image or the C-source pair, and starts the run. All work is
// done by the engine (fyrnpack.h); the dialog gathers its inputs, shows the
// progress and reports the outcome.

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "fyrnpack.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace fyrnpack {

enum class MessageIcon { None, Exclamation };

// The dialog reaches the file chooser and the message boxes only through these
// hooks, so a test can answer them without a human. desktopHooks() gives the
// real ones (a multi-select open-file chooser and a modal message box).
struct DialogHooks {
  // The full paths of the chosen files in the chooser's order, or nullopt when
  // the user cancels.
  std::function<std::optional<QStringList>(QWidget *parent)> chooseFiles;
  // A modal message box captioned "Fyrnpack" with one OK button.
  std::function<void(QWidget *parent, const QString &text, MessageIcon icon)> showMessage;
};
DialogHooks desktopHooks();

// What the dialog holds; nothing of it is saved between program runs.
struct DialogSettings {
  QStringList files;                                // full paths, in the order added
  QString typesPath = FYRNPACK_DEFAULT_TYPES_PATH;  // include line of romfs.h
  QString outputName = FYRNPACK_DEFAULT_OUTPUT;     // the binary image's file name
  int sourceFile = 0;                               // check box "Source File"
  int imageFile = 1;                                // check box "Rom Image File": selects the run
  // Check box "Shorten Long Names", off at start: names too long for the
  // image, or taken twice, packed under short ones with the links to them
  // rewritten (WriteOptions::shorten), for both outputs.
  int shorten = 0;
  // Where relative output names are resolved: the folder the file chooser
  // last showed, "" (the current folder) until it has been used.
  QString outputFolder;
};

// Dialog-template units to pixels: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont &font);
  int baseX() const { return base_x_; }
  int baseY() const { return base_y_; }
  int x(int units) const;
  int y(int units) const;
  QRect rect(int x, int y, int width, int height) const;

 private:
  int base_x_;
  int base_y_;
};

QFont dialogFont();   // the dialogs' font: a sans face at 8 points
QIcon programIcon();  // the program's icon, for the window and the About box

// "About Fyrnpack": the icon, the version line and an OK button.
class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget *parent = nullptr);
};

class FyrnpackDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FyrnpackDialog(DialogHooks hooks = desktopHooks(), QWidget *parent = nullptr);

  const DialogSettings &settings() const { return settings_; }

  // Appends paths to the file list as "Add Files" does with the chooser's answer.
  void appendFiles(const QStringList &paths);

  // "Exit" and Enter: read the controls into the settings, then close.
  void accept() override;

 public slots:
  void showAbout();

 private slots:
  void addFiles();
  void chooseSourceFile();
  void chooseImageFile();
  void makeImage();

 private:
  void readControls();  // controls -> settings
  void showChoice();    // settings -> the two check boxes
  void report(const QString &text, MessageIcon icon);

  DialogHooks hooks_;
  DialogSettings settings_;
  QTreeWidget *list_ = nullptr;
  QLineEdit *types_path_ = nullptr;
  QCheckBox *source_file_ = nullptr;
  QCheckBox *image_file_ = nullptr;
  QLineEdit *output_name_ = nullptr;
  QCheckBox *shorten_ = nullptr;
  QProgressBar *progress_ = nullptr;
  QLabel *status_ = nullptr;  // below the bar: where the last run wrote
  QPushButton *add_files_ = nullptr;
  QPushButton *make_image_ = nullptr;
  QPushButton *exit_ = nullptr;
  QAction *about_ = nullptr;
};

}  // namespace fyrnpack

#endif
