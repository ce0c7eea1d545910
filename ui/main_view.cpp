#include "ui/main_view.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "process/global_strings.h"
#include "process/process_state.h"
#include "process/exit_codes.h"
#include "comm/printer_access.h"
#include "comm/printer_info.h"
#include "comm/usb_port.h"
#include "menu/scheme_options.h"
#include "platform/message_box.h"
#include "platform/message_pump.h"
#include "platform/program_info.h"
#include "platform/spooler.h"
#include "platform/strings.h"
#include "platform/trace.h"
#include "ui/item_dialogs.h"
#include "ui/qt_platform.h"
#include "ui/tile_icons.h"
#include "maint/time_data.h"
#include "ui/waiting_dialog.h"
#include "ui/warning_dialog.h"

namespace talvoris {
namespace {

// Tiles, in the coordinates of grp1.
constexpr int kTileLeft = 12;
constexpr int kTileRightLeft = 210;
constexpr int kTileTop = 15;
constexpr int kRowGap = 13;
constexpr int kLabelGap = 10;  // tile to title
constexpr int kValueGap = 5;   // title to value
constexpr int kValueWidth = 130;
constexpr int kValueHeight = 50;
constexpr int kRightColumnMaxGlyphWidth = 60;  // wider pictures keep the left column
constexpr int kDesignedGlyphWidth = 46;
constexpr int kDesignedGlyphHeight = 38;
constexpr int kButtonBorder = 6;  // a picture button is its picture plus 6 in each direction

// The mode group sits in the right column of the last row.
constexpr int kModeGroupLeft = 205;
constexpr int kModeGroupRightGap = 8;
constexpr int kModeGroupHeight = 56;
constexpr int kModeGroupBottomGap = 6;
constexpr int kModeLabelGap = 10;

// Frames around the group of tiles and the bar below it, in client coordinates.
constexpr int kGroupMargin = 6;
constexpr int kBottomBarHeight = 40;
constexpr int kCloseButtonWidth = 90;
constexpr int kCloseButtonHeight = 28;
constexpr int kPortBoxWidth = 130;

// Window height on the maintenance and advanced pages: one row pitch per row of tiles plus this.
constexpr int kFormExtraHeight = 110;

constexpr int kMaxQueuedJobsAsked = 10;

int ClientWidth() { return TfrmMainView2::kFormWidth - TfrmMainView2::kFrameWidth; }

QFont FormFont() {
  QFont font("Tahoma");
  font.setPixelSize(11);
  return font;
}

QFont BoldFont() {
  QFont font = FormFont();
  font.setBold(true);
  return font;
}

QString TwoDigits(int k) { return QString::asprintf("%.2d", k); }

// The page the mode button leads to, and the index item that describes it.
uint8_t ModeTarget(uint8_t page) {
  switch (page) {
    case kPageBase: return kPageMaintenance;
    case kPageMaintenance: return kPageAdvance;
    case kPageAdvance: return kPageBase;
    // Any other page shows the advanced look; the button goes where it says.
    default: return kPageAdvance;
  }
}

uint8_t ModeIndexItem(uint8_t page) {
  switch (page) {
    case kPageAdvance: return kIndexItemBase;
    case kPageMaintenance: return kIndexItemAdvance;
    case kPageBase: return kIndexItemMaintenance;
    default: return kIndexItemAdvance;
  }
}

// A value title as a tile shows it: cut after the blank before its first " (" remark.
std::string TileValueTitle(const std::string& title) {
  const size_t cut = title.find(" (");
  return cut == std::string::npos ? title : title.substr(0, cut + 1);
}

std::string DefaultProgramPath() {
  const QString path = QCoreApplication::applicationFilePath();
  if (!path.isEmpty()) return path.toStdString();
  return QDir("/proc/self/exe").canonicalPath().toStdString();
}

// The model every method works on; an empty one stands in before any menu is loaded.
TSchemeOptions2& Model() {
  if (!SchemeOptions) SchemeOptions = std::make_unique<TSchemeOptions2>();
  return *SchemeOptions;
}

}  // namespace

template <typename F>
void TfrmMainView2::Guarded(const char* what, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    Trace("%s: %s", what, e.what());
    ShowMessageBox(e.what(), GlobalStrings.ErrorTitle, MsgIcon::Error, MsgButtons::Ok, isVisible() ? this : nullptr);
  }
}

TfrmMainView2::TfrmMainView2(QWidget* parent) : TfrmMainView2(Options{}, parent) {}

TfrmMainView2::TfrmMainView2(Options options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      m_options(std::move(options)) {
  setObjectName("frmMainView2");
  setFont(FormFont());
  CreateControls();
  Guarded("FormCreate", [this] { FormCreate(); });
}

TfrmMainView2::~TfrmMainView2() { FormDestroy(); }

void TfrmMainView2::CreateControls() {
  m_pnlTop = new QWidget(this);
  m_pnlTop->setObjectName("pnlTop");
  m_grp1 = new QGroupBox(m_pnlTop);
  m_grp1->setObjectName("grp1");

  const int tileWidth = kDesignedGlyphWidth + kButtonBorder;
  const int tileHeight = kDesignedGlyphHeight + kButtonBorder;
  for (int k = 1; k <= kTileCount; ++k) {
    const int i = k - 1;
    Tile& tile = m_tiles[i];
    const int left = (i % 2) ? kTileRightLeft : kTileLeft;
    const int top = (i / 2) * (tileHeight + kRowGap) + kTileTop;
    tile.button = new QPushButton(m_grp1);
    tile.button->setObjectName("btn" + TwoDigits(k));
    tile.button->setProperty("Tag", k);
    tile.button->setGeometry(left, top, tileWidth, tileHeight);
    tile.button->setIconSize(QSize(kDesignedGlyphWidth, kDesignedGlyphHeight));
    connect(tile.button, &QPushButton::clicked, this, [this, k] { btnClick(k); });
    tile.title = new QLabel(m_grp1);
    tile.title->setObjectName("lbl" + TwoDigits(k));
    tile.title->setFont(BoldFont());
    tile.title->setGeometry(left + tileWidth + kLabelGap, top + 3, 150, 18);
    tile.value = new QLabel(m_grp1);
    tile.value->setObjectName("lbl" + TwoDigits(k) + "2");
    tile.value->setWordWrap(true);
    tile.value->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tile.value->setGeometry(left + tileWidth + kLabelGap, top + 26, kValueWidth, kValueHeight);
  }

  m_grp2 = new QGroupBox(m_grp1);
  m_grp2->setObjectName("grp2");
  m_btnMode = new QPushButton(m_grp2);
  m_btnMode->setObjectName("btnMode");
  m_btnMode->setIconSize(QSize(kDesignedGlyphWidth, kDesignedGlyphHeight));
  m_btnMode->setGeometry(8, (kModeGroupHeight - tileHeight) / 2, tileWidth, tileHeight);
  connect(m_btnMode, &QPushButton::clicked, this, [this] { btnModeClick(); });
  m_lblMode = new QLabel(m_grp2);
  m_lblMode->setObjectName("lblMode");
  m_lblMode->setFont(BoldFont());

  m_lblVersion = new QLabel(this);
  m_lblVersion->setObjectName("lblVersion");
  m_lblPrinter = new QLabel(this);
  m_lblPrinter->setObjectName("lblPrinter");
  m_lblPort = new QLabel(this);
  m_lblPort->setObjectName("lblPort");
  m_cbbPrinterPort = new QComboBox(this);
  m_cbbPrinterPort->setObjectName("cbbPrinterPort");
  connect(m_cbbPrinterPort, &QComboBox::currentIndexChanged, this, [this] { PortChosen(); });
  m_btnClose = new QPushButton(this);
  m_btnClose->setObjectName("btnClose");
  connect(m_btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

  m_tmrFreshPort = new QTimer(this);
  m_tmrFreshPort->setObjectName("tmrFreshPort");
  m_tmrFreshPort->setInterval(kPortRefreshMs);
  connect(m_tmrFreshPort, &QTimer::timeout, this, [this] { tmrFreshPortTimer(); });

  SetClientHeight(kDesignedFormHeight);
}

void TfrmMainView2::FormCreate() {
  // The printer and its queue: a printer that cannot be opened, or one with jobs waiting, ends
  // the program. The stand-alone mode has no printer to check.
  if (!PrinterName.empty()) {
    if (!SpoolerQueueExists(PrinterName)) {
      Trace("打开打印机失败 %s", PrinterName.c_str());
      if (GetLastError() == kErrorServerUnavailable) {
        ShowMessageBox(GlobalStrings.SpoolerNotAnswering, GlobalStrings.ErrorTitle, MsgIcon::Error);
      }
      m_iExitCode = kExitPrinterNotFound;
    } else if (SpoolerCountActiveJobs(PrinterName, kMaxQueuedJobsAsked) > 0) {
      ShowMessageBox(GlobalStrings.mPrintQueue, GlobalStrings.HintTitle, MsgIcon::Error);
      m_iExitCode = kExitJobsQueued;
    }
  }

  m_slPorts.clear();
  m_slLocalPortFile.clear();
  if (RunMode == 100) Guarded("LoadLocalOptions", [this] { LoadLocalOptions(); });

  setProperty("Tag", int(CurrentPage));
  setWindowTitle(UiText(PrinterName + " " + GlobalStrings.MainCaption).trimmed());

  std::string port;
  bool online = false;
  GetPrinterPortName(PrinterName, port, online);
  if (online) {
    m_lblPort->setText(QString::fromStdString(port));
    m_lblPort->setStyleSheet("color: black;");
  } else {
    m_lblPort->setText(UiText(GlobalStrings.PrinterNotOnline));
    m_lblPort->setStyleSheet("color: red;");
  }

  std::vector<std::string> parameters = m_options.parameters;
  if (!m_options.parametersGiven) {
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) parameters.push_back(args[i].toStdString());
  }
  QString shown;
  for (const std::string& p : parameters) shown += QString::fromStdString(p) + " ";
  m_lblPrinter->setText(shown);

  const bool standAlone = RunMode == 100;
  m_cbbPrinterPort->setVisible(standAlone);
  if (standAlone) m_tmrFreshPort->start();

  // The program's own version, the one --version and the package show (a menu's DriverVersion
  // names the menu, not the program).
  m_lblVersion->setText("Version:" + QString::fromUtf8(ProgramVersion().data(), int(ProgramVersion().size())));

  const QString diagnostics = m_options.diagnosticsFolder.empty()
                                  ? QDir::home().filePath("QXDebug")
                                  : QString::fromStdString(m_options.diagnosticsFolder);
  if (!QDir(diagnostics).exists()) {
    m_lblPort->hide();
    m_lblPrinter->hide();
  }

  // The stand-alone window reads the printer chosen in its port box, so the box is filled and
  // its first USB printer (else its first entry) chosen before the first read.
  if (standAlone) {
    RefreshPortList();
    if (m_cbbPrinterPort->count() > 0) {
      const auto usb = std::find(m_usbEntries.begin(), m_usbEntries.end(), true);
      const int first = usb == m_usbEntries.end() ? 0 : static_cast<int>(usb - m_usbEntries.begin());
      {
        const QSignalBlocker block(m_cbbPrinterPort);
        m_cbbPrinterPort->setCurrentIndex(first);
      }
      cbbPrinterPortChange();
    }
  }
  BuildPageTiles(true);
  LayoutBottomBar();
}

void TfrmMainView2::LoadLocalOptions() {
  const std::string program = m_options.programPath.empty() ? DefaultProgramPath() : m_options.programPath;
  m_IniOptions = std::make_unique<TIniOptions>();
  m_IniOptions->LoadFromFile(OptionsFilePath(program));
  InstalledMenuFile = SchemeFilePath(program, m_IniOptions->SettingsDefaultScheme());
  auto model = std::make_unique<TSchemeOptions2>();
  model->LoadFromFile(InstalledMenuFile);
  model->LoadPrinterMenu(InstalledMenuFile);
  SchemeOptions = std::move(model);
}

void TfrmMainView2::RefreshPortList() {
  if (!m_IniOptions) return;
  StringList names, files;
  BuildLocalPortList(m_IniOptions->SettingsLocalPorts(), &names, &files);
  // A USB entry reads "maker model - USB001": the box shows the port name. Its port path is the
  // printer's device path: a printer the window can read.
  std::vector<bool> usb(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string& name = names[i];
    if (name.find("USB") == std::string::npos) continue;
    const size_t dash = name.find(" - ");
    if (dash == std::string::npos) continue;
    name = name.substr(dash + 3, 6);
    usb[i] = true;
  }

  const QSignalBlocker block(m_cbbPrinterPort);
  // An unchanged list stays as it is, so an open drop-down is not disturbed every few seconds.
  const bool changed = names != m_slPorts || files != m_slLocalPortFile ||
                       m_cbbPrinterPort->count() != static_cast<int>(names.size());
  if (changed) {
    m_slPorts = std::move(names);
    m_slLocalPortFile = std::move(files);
    m_usbEntries = std::move(usb);
    m_cbbPrinterPort->setUpdatesEnabled(false);
    m_cbbPrinterPort->clear();
    for (const std::string& name : m_slPorts) m_cbbPrinterPort->addItem(QString::fromStdString(name));
  }
  // The choice stays: the port path chosen, else the stand-alone printer (the dialogs keep the
  // port name of the moment in CurrentPort), else LPT1.
  int selected = -1;
  for (const std::string& wanted : {CurrentPort, StandAlonePrinter}) {
    for (size_t i = 0; i < m_slLocalPortFile.size() && selected < 0 && !wanted.empty(); ++i) {
      if (m_slLocalPortFile[i] == wanted) selected = static_cast<int>(i);
    }
  }
  if (selected < 0) {
    for (size_t i = 0; i < m_slPorts.size(); ++i) {
      if (EqualsNoCase(m_slPorts[i], "LPT1")) {
        selected = static_cast<int>(i);
        break;
      }
    }
  }
  m_cbbPrinterPort->setCurrentIndex(selected);
  cbbPrinterPortChange();
  m_cbbPrinterPort->setUpdatesEnabled(true);
  // A chosen printer that left the bus leaves the tiles: they no longer show its values.
  if (PrinterName.empty() && m_bTilesBuilt && !m_bBusy && StandAlonePrinter != m_strTilesPrinter) BuildPageTiles(false);
}

void TfrmMainView2::cbbPrinterPortChange() {
  const int index = m_cbbPrinterPort->currentIndex();
  if (index < 0 || index >= static_cast<int>(m_slLocalPortFile.size())) {
    StandAlonePrinter.clear();
    return;
  }
  const size_t i = static_cast<size_t>(index);
  CurrentPort = m_slLocalPortFile[i];
  StandAlonePrinter = i < m_usbEntries.size() && m_usbEntries[i] ? m_slLocalPortFile[i] : std::string();
}

void TfrmMainView2::PortChosen() {
  cbbPrinterPortChange();
  if (!PrinterName.empty() || !m_bTilesBuilt || m_bBusy || StandAlonePrinter == m_strTilesPrinter) return;
  // The user chose another printer: its values, with the warnings of a first read.
  Guarded("cbbPrinterPortChange", [this] { BuildPageTiles(true); });
}

void TfrmMainView2::tmrFreshPortTimer() {
  // While a dialog works with the printer the window is hidden; the listing is left alone then.
  if (m_bBusy || !isVisible()) return;
  Guarded("RefreshPortList", [this] { RefreshPortList(); });
}

void TfrmMainView2::BuildPageTiles(bool firstTime) {
  TSchemeOptions2& model = Model();
  const bool wasBusy = m_bBusy;
  m_bBusy = true;
  m_btnClose->setText(UiText(GlobalStrings.ParametersBtnReturn));

  // 1. The page's values, over USB, when the printer is an online USB printer and the page is
  // not the ink maintenance page (whose second item is an ink action).
  m_bValuesRead = false;
  // The port and its printer from the queue's URI, in one listing: port names shift.
  PrinterPort port;
  GetPrinterPort(PrinterName, port);
  TSettingItem second;
  model.GetItem(CurrentPage, 1, second);
  const bool inkPage = second.Icon.rfind("Ink", 0) == 0;
  const bool usbPort = port.portName.find("USB") != std::string::npos;
  const uint64_t refusalsBefore = NoPrinterAccessCount();
  if (PrinterName.empty()) m_strTilesPrinter = StandAlonePrinter;
  m_bTilesBuilt = true;
  if (!inkPage && port.online && usbPort) {
    TfrmWaiting waiting(this);  // kept above this window by the window manager
    waiting.show();
    // No other port is chosen while this one is read.
    const bool portBoxEnabled = m_cbbPrinterPort->isEnabled();
    m_cbbPrinterPort->setEnabled(false);
    ProcessMessages();
    m_bValuesRead = model.GetPrinterValues_ForPage(port.usbIndex, CurrentPage);
    if (m_bValuesRead) {
      for (int pass = 0; pass < kSettlePasses; ++pass) SleepWithMessages(kSettlePassMs);
    }
    m_cbbPrinterPort->setEnabled(portBoxEnabled);
    waiting.hide();
  }

  // 2. The mode button shows the page it leads to.
  TSettingItem mode;
  model.GetIndexItem(ModeIndexItem(CurrentPage), mode);
  if (!mode.Icon.empty()) {
    const QPixmap glyph = ModeButtonIcon(mode.Icon);
    m_btnMode->setIcon(glyph);
    m_btnMode->setIconSize(glyph.size());
    m_btnMode->resize(glyph.width() + kButtonBorder, glyph.height() + kButtonBorder);
    m_btnMode->setToolTip(UiText(mode.Note));
    m_lblMode->setText(UiText(mode.Title));
  } else {
    m_btnMode->hide();
    m_lblMode->hide();
    m_grp2->hide();
  }

  // 3. The tiles.
  const int n = model.GetItemLength(CurrentPage);
  for (int k = 1; k <= kTileCount; ++k) {
    const int i = k - 1;
    Tile& tile = m_tiles[i];
    if (i >= n) {
      tile.button->hide();
      tile.title->hide();
      tile.value->hide();
      continue;
    }
    TSettingItem item;
    model.GetItem(CurrentPage, i, item);
    QString value;
    if (m_bValuesRead && item.ValueCurrent != kNoValue) {
      const std::string title = model.GetTitleFromValue(CurrentPage, i, item.ValueCurrent);
      if (!title.empty()) value = UiText(GlobalStrings.CurrentValue + TileValueTitle(title));
    }
    tile.button->show();
    tile.title->show();
    tile.value->show();

    const QPixmap glyph = TileIcon(item.Icon);
    tile.button->setIcon(glyph);
    tile.button->setIconSize(glyph.size());
    tile.button->setToolTip(UiText(item.Note));
    tile.title->setText(UiText(item.Title));
    tile.value->setText(item.Icon.rfind("Ink", 0) == 0 ? QString() : value);

    const int width = glyph.width() + kButtonBorder;
    const int height = glyph.height() + kButtonBorder;
    int left = kTileLeft;
    int top = (i / 2) * (height + kRowGap) + kTileTop;
    if (i % 2 == 1 && glyph.width() < kRightColumnMaxGlyphWidth) {
      left = kTileRightLeft;
    }
    // The maintenance page keeps the right slot of its last row for the mode button.
    if (CurrentPage == kPageMaintenance && i == n - 1 && i % 2 == 1) {
      left = kTileLeft;
      top = ((i + 1) / 2) * (height + kRowGap) + kTileTop;
    }
    tile.button->setGeometry(left, top, width, height);

    const int titleLeft = left + width + kLabelGap;
    // The left column's texts end before the right column (and the mode group) begins.
    const int columnEnd = left == kTileLeft ? std::min(kTileRightLeft, kModeGroupLeft) - 4 : m_grp1->width() - 4;
    const int room = columnEnd - titleLeft;
    tile.title->setWordWrap(false);
    tile.title->adjustSize();
    // A title too long for the column wraps rather than running out of the window.
    if (tile.title->width() > room) {
      tile.title->setWordWrap(true);
      tile.title->setGeometry(titleLeft, top + 3, room, tile.title->heightForWidth(room));
    } else {
      tile.title->move(titleLeft, top + 3);
    }
    tile.value->setGeometry(titleLeft, tile.title->y() + tile.title->height() + kValueGap, kValueWidth,
                            kValueHeight);
  }

  // 4. The window's height: as designed on the base page, by the rows on the others. Rows are
  // counted over the tiles shown (at most 15), so a long page gets no empty rows.
  const int shown = std::min(n, kTileCount);
  const int pitch = m_tiles[2].button->y() - m_tiles[0].button->y();
  int formHeight = kDesignedFormHeight;
  if (CurrentPage == kPageMaintenance) {
    formHeight = pitch * ((shown + 2) / 2) + kFormExtraHeight;
  } else if (CurrentPage == kPageAdvance) {
    // Started on the advanced page, the mode button needs the right slot of the last row too.
    const int rows = (m_grp2->isVisibleTo(this) && shown % 2 == 0) ? (shown + 2) / 2 : (shown + 1) / 2;
    formHeight = pitch * rows + kFormExtraHeight;
  }
  SetClientHeight(formHeight);

  // 5. The first build tells the user when a USB printer did not answer, or that it is there
  // but this user may not open it, and how to fix that.
  const std::string noAccess = firstTime && !m_bValuesRead ? NoPrinterAccessTextSince(refusalsBefore) : std::string();
  if (!noAccess.empty()) {
    ShowMessageBox(noAccess, GlobalStrings.ErrorTitle, MsgIcon::Error, MsgButtons::Ok, isVisible() ? this : nullptr);
  } else if (firstTime && !model.GlobalInfos().AffirmReadDisable && !m_bValuesRead && usbPort && !inkPage) {
    ShowMessageBox(GlobalStrings.ReadTimeout, GlobalStrings.HintTitle, MsgIcon::Warning, MsgButtons::Ok,
                   isVisible() ? this : nullptr);
  }
  m_bBusy = wasBusy;
}

void TfrmMainView2::SetClientHeight(int formHeight) {
  m_iFormHeight = formHeight;
  const int width = ClientWidth();
  const int height = std::max(formHeight - kFrameHeight, kBottomBarHeight + 2 * kGroupMargin);
  setFixedSize(width, height);
  m_pnlTop->setGeometry(0, 0, width, height - kBottomBarHeight);
  m_grp1->setGeometry(kGroupMargin, kGroupMargin / 2, width - 2 * kGroupMargin,
                      m_pnlTop->height() - kGroupMargin / 2);
  LayoutModeGroup();
  LayoutBottomBar();
}

void TfrmMainView2::LayoutModeGroup() {
  // Anchored to the left, right and bottom of grp1.
  const int width = m_grp1->width() - kModeGroupLeft - kModeGroupRightGap;
  m_grp2->setGeometry(kModeGroupLeft, m_grp1->height() - kModeGroupHeight - kModeGroupBottomGap, width, kModeGroupHeight);
  m_btnMode->move(m_btnMode->x(), (kModeGroupHeight - m_btnMode->height()) / 2);
  const int labelLeft = m_btnMode->x() + m_btnMode->width() + kModeLabelGap;
  const int room = m_grp2->width() - labelLeft - 4;
  m_lblMode->setWordWrap(false);
  m_lblMode->adjustSize();
  if (m_lblMode->width() > room) {
    m_lblMode->setWordWrap(true);
    m_lblMode->resize(room, m_lblMode->heightForWidth(room));
  }
  m_lblMode->move(labelLeft, (kModeGroupHeight - m_lblMode->height()) / 2);
}

void TfrmMainView2::LayoutBottomBar() {
  const int width = ClientWidth();
  const int top = height() - kBottomBarHeight;
  m_btnClose->setGeometry(width - kGroupMargin - kCloseButtonWidth, top + (kBottomBarHeight - kCloseButtonHeight) / 2,
                          kCloseButtonWidth, kCloseButtonHeight);
  m_cbbPrinterPort->setGeometry(m_btnClose->x() - 8 - kPortBoxWidth, top + (kBottomBarHeight - 24) / 2,
                                kPortBoxWidth, 24);
  m_lblVersion->adjustSize();
  m_lblVersion->move(12, top + (kBottomBarHeight - m_lblVersion->height()) / 2);
  m_lblPrinter->adjustSize();
  m_lblPrinter->move(m_lblVersion->x() + m_lblVersion->width() + 10, m_lblVersion->y());
  m_lblPort->adjustSize();
  m_lblPort->move(m_lblPrinter->x() + m_lblPrinter->width() + 6, m_lblVersion->y());
}

void TfrmMainView2::btnClick(int tag) {
  if (m_bBusy) return;
  m_bBusy = true;
  hide();
  Guarded("btnClick", [this, tag] {
    CurrentItem = tag - 1;
    TSettingItem item;
    Model().GetItem(CurrentPage, CurrentItem, item);
    const ItemDialogKind kind = ChooseItemDialog(item);
    OpenItemDialog(item, kind, this);
    // Only the item settings dialog changes values that the tiles show.
    if (kind == ItemDialogKind::kSetItem) BuildPageTiles(false);
  });
  show();
  m_bBusy = false;
}

void TfrmMainView2::btnModeClick() {
  if (m_bBusy) return;
  m_bBusy = true;
  Guarded("btnModeClick", [this] {
    const uint8_t target = ModeTarget(CurrentPage);
    if (target == kPageAdvance) {
      if (!m_frmWarning) {
        m_ownWarning = std::make_unique<TfrmWarning>(this);
        m_frmWarning = m_ownWarning.get();
      }
      m_frmWarning->exec();
      if (!m_frmWarning->m_bAffirm) return;
      // The advanced page ends the cycle.
      m_btnMode->hide();
      m_lblMode->hide();
      m_grp2->hide();
    }
    CurrentPage = target;
    setProperty("Tag", int(CurrentPage));
    BuildPageTiles(false);
  });
  m_bBusy = false;
}

void TfrmMainView2::btnCloseClick() { close(); }

void TfrmMainView2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) Guarded("FormShow", [this] { FormShow(); });
}

void TfrmMainView2::FormShow() {
  // The ink wizard counts cleanings in the driver's time data; it must hold a time stamp.
  if (!PrinterName.empty()) EnsureTimeData(PrinterName);
}

void TfrmMainView2::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (event->isAccepted()) emit closed();
}

void TfrmMainView2::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    btnCloseClick();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TfrmMainView2::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TfrmMainView2::FormDestroy() {
  m_tmrFreshPort->stop();
  m_slPorts.clear();
  m_slLocalPortFile.clear();
  if (RunMode == 99 && SchemeOptions) {
    // The window is going away: the export's waits must not deliver events to it.
    MessagePump pump = SetMessagePump({});
    try {
      SchemeOptions->CreatePrinterValuesIni_ForPage(101);
    } catch (const std::exception& e) {
      Trace("FormDestroy: %s", e.what());
    }
    SetMessagePump(std::move(pump));
  }
}

}  // namespace talvoris
