#pragma once
// TfrmMainView2: the main tile window. One page of the printer menu as up to 15 tiles (picture
// button, bold title, current value read from the printer), a mode button that steps through
// the base, maintenance and advanced pages, and, in the stand-alone run mode 100, a port box
// refreshed every 3500 ms whose USB printer the tiles then read (process_state.h
// StandAlonePrinter). A tile click opens the item's dialog (ui/item_dialogs.h) while the
// window hides. Controls carry the object names the tests and the other forms look for:
// btn01..btn15, lbl01..lbl15, lbl012..lbl152, btnMode, lblMode, grp1, grp2, pnlTop, lblVersion,
// lblPrinter, lblPort, cbbPrinterPort, btnClose, tmrFreshPort.
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "process/options.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

namespace talvoris {

class TfrmWarning;

class TfrmMainView2 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTileCount = 15;
  // Outer window sizes as the layout computes them; the client area is smaller by the frame.
  static constexpr int kFormWidth = 440;
  static constexpr int kDesignedFormHeight = 566;  // eight rows of tiles: the base page
  static constexpr int kFrameWidth = 16;
  static constexpr int kFrameHeight = 39;
  static constexpr int kPortRefreshMs = 3500;
  // Pumping after a good page read: 51 passes of 10 ms.
  static constexpr int kSettlePasses = 51;
  static constexpr int kSettlePassMs = 10;

  struct Options {
    // The program file, beside which run mode 100 finds its options file and menu; empty: the
    // running program.
    std::string programPath;
    // The command-line parameters shown by the diagnostics label; empty: the application's.
    std::vector<std::string> parameters;
    bool parametersGiven = false;
    // The folder whose existence turns the diagnostics labels on; empty: ~/QXDebug.
    std::string diagnosticsFolder;
  };

  explicit TfrmMainView2(QWidget* parent = nullptr);
  explicit TfrmMainView2(Options options, QWidget* parent = nullptr);
  ~TfrmMainView2() override;  // FormDestroy

  // The warning dialog shown before the advanced page (created beside this window).
  void SetWarningDialog(TfrmWarning* warning) { m_frmWarning = warning; }

  // FormCreate asked the program to end (printer not found, jobs queued); the exit code says why.
  bool TerminateRequested() const { return m_iExitCode >= 0; }
  int ExitCode() const { return m_iExitCode; }

  // Reads the page's values where the printer allows it and lays out the tiles and the mode
  // button for CurrentPage. FormCreate passes true; every later call false.
  void BuildPageTiles(bool firstTime);
  // Rebuilds the port box from the local-port options (run mode 100).
  void RefreshPortList();
  // Loads the local-port options and the menu they name (run mode 100).
  void LoadLocalOptions();

  // The window's outer height as the layout computed it (the client height plus the frame).
  int FormHeight() const { return m_iFormHeight; }
  // Whether the last BuildPageTiles read the page's values.
  bool ValuesRead() const { return m_bValuesRead; }

  const std::vector<std::string>& Ports() const { return m_slPorts; }
  const std::vector<std::string>& LocalPortFiles() const { return m_slLocalPortFile; }

  // Event handlers.
  void btnClick(int tag);
  void btnModeClick();
  void btnCloseClick();
  void cbbPrinterPortChange();
  void tmrFreshPortTimer();
  // The user chose a port in the box: CurrentPort and the stand-alone printer follow it, and
  // the tiles show the values of the USB printer now chosen (none for other ports).
  void PortChosen();

 signals:
  // The window was closed: the program ends.
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;  // FormShow
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;  // FormDblClick: nothing

 private:
  struct Tile {
    QPushButton* button = nullptr;
    QLabel* title = nullptr;
    QLabel* value = nullptr;
  };

  void FormCreate();
  void FormShow();
  void FormDestroy();
  void CreateControls();
  void LayoutBottomBar();
  void LayoutModeGroup();
  void SetClientHeight(int formHeight);
  // Runs a handler, turning an escaping error into an error box (nothing may leave an event).
  template <typename F>
  void Guarded(const char* what, F&& body);

  Options m_options;
  std::unique_ptr<TIniOptions> m_IniOptions;
  std::vector<std::string> m_slPorts;
  std::vector<std::string> m_slLocalPortFile;
  std::vector<bool> m_usbEntries;   // per entry: a USB printer of the listing (its path a device)
  std::string m_strTilesPrinter;    // the stand-alone printer the tiles were last built for
  bool m_bTilesBuilt = false;
  TfrmWarning* m_frmWarning = nullptr;
  std::unique_ptr<TfrmWarning> m_ownWarning;

  QWidget* m_pnlTop = nullptr;
  QGroupBox* m_grp1 = nullptr;
  QGroupBox* m_grp2 = nullptr;
  Tile m_tiles[kTileCount];
  QPushButton* m_btnMode = nullptr;
  QLabel* m_lblMode = nullptr;
  QLabel* m_lblVersion = nullptr;
  QLabel* m_lblPrinter = nullptr;
  QLabel* m_lblPort = nullptr;
  QComboBox* m_cbbPrinterPort = nullptr;
  QPushButton* m_btnClose = nullptr;
  QTimer* m_tmrFreshPort = nullptr;

  int m_iExitCode = -1;
  int m_iFormHeight = kDesignedFormHeight;
  bool m_bValuesRead = false;
  bool m_bBusy = false;  // a handler is running (its waits pump messages)
};

}  // namespace talvoris
