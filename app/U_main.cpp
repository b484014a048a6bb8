#include "U_main.h"

#include "Application.h"
#include "BoxImageReporter.h"
#include "DriveTable.h"
#include "HandOver.h"
#include "ImageBuilder.h"
#include "MessageBoxes.h"
#include "ProgramFolder.h"
#include "SettingsFile.h"
#include "SourceDialogs.h"
#include "SourceFile.h"
#include "TextCase.h"
#include "TransferEngine.h"
#include "U_about.h"
#include "U_compileoption.h"
#include "Vexlar_unicode.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <functional>

namespace {

constexpr int kClientWidth = 546;
constexpr int kClientHeight = 231;
constexpr int kStatusBarHeight = 24;
// The progress text shrinks no further than this; below it, it would not be read.
constexpr int kSmallestProgressPixels = 8;
// The check box's design place; it keeps its left edge and grows to the right.
constexpr QRect kImageFileDesign(328, 24, 137, 17);
// The status Start and the build leave when they stop with an error.
constexpr QLatin1String kErrorStatus("Error occured ");
// About 25 progress updates a second: more cannot be read, and each costs a
// repaint and a round trip to the display server.
constexpr int kProgressRefreshMs = 40;

bool sameSwitch(const QString& argument, const char* name)
{
    return platform::equalsIgnoringAsciiCase(argument, QString::fromLatin1(name));
}

QByteArrayList encodedNames(const QStringList& arguments)
{
    QByteArrayList names;
    for (const QString& argument : arguments)
        names.append(QFile::encodeName(argument));
    return names;
}

// The window's client area. A child whose text changes asks its parent for a
// new layout; the window then fits its texts.
class ClientArea : public QWidget {
public:
    ClientArea(std::function<void()> fitTexts, QWidget* parent)
        : QWidget(parent)
        , m_fitTexts(std::move(fitTexts))
    { }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange)
            m_fitTexts();
        return QWidget::event(event);
    }

private:
    std::function<void()> m_fitTexts;
};

} // namespace

int operatingModeFor(const QStringList& arguments)
{
    const qsizetype count = arguments.size();
    const QString first = arguments.value(0);
    if (count == 1 && sameSwitch(first, "/sys"))
        return kModeSystem;
    if (count == 3 && sameSwitch(first, "/sys"))
        return kModeHandOver;
    if (count == 1 && sameSwitch(first, "/email"))
        return kModeEmail;
    return kModeNormal;
}

TfmMain::TfmMain(const QStringList& arguments, const EngineSettings& engine, QWidget* parent)
    : TfmMain(arguments, encodedNames(arguments), engine, parent)
{ }

TfmMain::TfmMain(const QStringList& arguments, const QByteArrayList& nativeArguments,
    const EngineSettings& engine, QWidget* parent)
    : QMainWindow(parent)
    , FormComponents(this, QStringLiteral("fmMain"))
    , m_arguments(arguments)
    , m_nativeArguments(nativeArguments)
{
    setWindowTitle(QStringLiteral("Zorvane"));
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPixelSize(13);
    setFont(formFont);
    createComponents();
    createMenu();
    m_engine
        = std::make_unique<TransferEngine>(*this, engine.localPort, engine.devicePort, engine.timeoutInterval,
            engine.awaitAnswersOnSocket ? TransferEngine::AnswerWait::OnSocket
                                        : TransferEngine::AnswerWait::EventLoop);
    connect(btStart, &QPushButton::clicked, this, &TfmMain::btStartClick);
    connect(btGetDirectory, &QPushButton::clicked, this, &TfmMain::btGetDirectoryClick);
    connect(miCompile, &QAction::triggered, this, &TfmMain::btCompileClick);
    // Raised whenever the state changes, by the user or by the program.
    connect(cbImageFile, &QCheckBox::toggled, this, &TfmMain::cbImageFileClick);

    // A fixed-size window: the client area holds the controls and the status bar.
    centralWidget()->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        move(desktop.center() - QPoint(kClientWidth / 2, kClientHeight / 2));
    }
}

TfmMain::~TfmMain()
{
    // A failure while the window goes is shown; the window still goes.
    try {
        FormDestroy();
    } catch (...) {
        platform::showCurrentException();
    }
}

namespace {

// Makes a component's widget of its member's type and keeps it there.
template <class Widget> std::function<QWidget*(QWidget*)> into(Widget*& member)
{
    return [&member](QWidget* parent) { return member = new Widget(parent); };
}

} // namespace

void TfmMain::createComponents()
{
    auto* client = new ClientArea([this] { fitTextsToFont(); }, this);
    setCentralWidget(client);

    enum Placing { Design, RightAnchored, WindowBottom };
    // The window's components in creation order. Tab order -1: not in the tab chain.
    const struct {
        const char* name;
        const char* className;
        std::function<QWidget*(QWidget*)> make;
        Placing placing;
        QRect geometry;
        const char* caption; // the widget's text; none for nullptr
        int tabOrder;
    } table[] = {
        { "lbTmoCnt", "TLabel", into(lbTmoCnt), Design, { 140, 164, 7, 16 }, "0", -1 },
        { "lbProgress", "TLabel", into(lbProgress), RightAnchored, { 532, 128, 4, 16 }, nullptr, -1 },
        { "lbHost", "TTntLabel", into(lbHost), RightAnchored, { 70, 24, 45, 16 }, "Host IP:", -1 },
        { "lbFile", "TTntLabel", into(lbFile), RightAnchored, { 17, 61, 100, 16 }, "Host File System:", -1 },
        { "lbPassword", "TTntLabel", into(lbPassword), RightAnchored, { 56, 93, 60, 16 }, "Password:", -1 },
        { "lbDrive", "TTntLabel", into(lbDrive), RightAnchored, { 376, 92, 34, 16 }, "Drive:", -1 },
        { "edHost", "TEdit", into(edHost), Design, { 120, 21, 169, 24 }, "192.168.2.33", 0 },
        { "edRootDirectory", "TEdit", into(edRootDirectory), Design, { 121, 56, 376, 24 }, nullptr, 1 },
        { "btGetDirectory", "TButton", into(btGetDirectory), Design, { 505, 53, 23, 25 }, "..", 2 },
        { "pbProgress", "TProgressBar", into(pbProgress), Design, { 122, 128, 313, 17 }, nullptr, 3 },
        { "sbStatus", "TStatusBar", into(sbStatus), WindowBottom, {}, nullptr, -1 },
        { "edPassword", "TEdit", into(edPassword), Design, { 121, 88, 216, 24 }, nullptr, 5 },
        { "cbDrive", "TComboBox", into(cbDrive), Design, { 416, 88, 81, 24 }, nullptr, 6 },
        { "btStart", "TTntButton", into(btStart), Design, { 232, 168, 113, 25 }, "Start Download", 7 },
        { "cbImageFile", "TTntCheckBox", into(cbImageFile), Design, kImageFileDesign, "Image File Transfer",
            8 },
    };
    QMap<int, QWidget*> tabChain;
    for (const auto& c : table) {
        QWidget* widget
            = addComponent(c.make(c.placing == WindowBottom ? static_cast<QWidget*>(this) : client),
                QString::fromLatin1(c.name), QString::fromLatin1(c.className));
        if (c.caption)
            widget->setProperty("text", QString::fromLatin1(c.caption));
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setTextFormat(Qt::PlainText);
        if (c.placing == RightAnchored)
            placeRightAnchored(static_cast<QLabel*>(widget), c.geometry);
        else if (c.placing == Design)
            widget->setGeometry(c.geometry);
        if (c.tabOrder >= 0)
            tabChain.insert(c.tabOrder, widget);
    }
    // Tab order as designed.
    for (auto it = tabChain.cbegin(); std::next(it) != tabChain.cend(); ++it)
        QWidget::setTabOrder(it.value(), std::next(it).value());

    lbTmoCnt->setVisible(false);

    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);

    sbStatus->setSizeGripEnabled(false);
    sbStatus->setFixedHeight(kStatusBarHeight);
    const int panelWidths[2] = { 70, 50 };
    for (int i = 0; i < 2; ++i) {
        m_statusPanels[i] = new QLabel(sbStatus);
        m_statusPanels[i]->setAlignment(Qt::AlignCenter);
        m_statusPanels[i]->setMinimumWidth(panelWidths[i]);
        m_statusPanels[i]->setTextFormat(Qt::PlainText);
        sbStatus->addWidget(m_statusPanels[i], i == 1 ? 1 : 0);
    }
    m_statusPanels[0]->setText(QStringLiteral("Status:"));
    setStatusBar(sbStatus);

    edPassword->setEchoMode(QLineEdit::Password);

    cbDrive->setEditable(true);
    // Typed text never becomes an item: the index always names a drive.
    cbDrive->setInsertPolicy(QComboBox::NoInsert);
    cbDrive->addItems({ QStringLiteral("User"), QStringLiteral("System") });
    cbDrive->setCurrentIndex(-1);
    cbDrive->setEditText(QStringLiteral("cbDrive"));
}

TfmAbout* TfmMain::createAboutDialog()
{
    m_about = new TfmAbout(this);
    return m_about;
}

TfmCompileOption* TfmMain::createCompileOptionDialog()
{
    m_compileOption = new TfmCompileOption(this);
    return m_compileOption;
}

void TfmMain::createMenu()
{
    QMenuBar* bar
        = addComponent(new QMenuBar(this), QStringLiteral("MainMenu2"), QStringLiteral("TTntMainMenu"));
    setMenuBar(bar);
    // The menu bar keeps the desktop's menu font, as its menus do: the form's
    // font, which each language names, must not change the window's height.
    QFont menuFont = QApplication::font(bar);
    menuFont.setResolveMask(QFont::AllPropertiesResolved);
    bar->setFont(menuFont);

    const QString menuItem = QStringLiteral("TTntMenuItem");
    miFile = bar->addMenu(QStringLiteral("File"));
    addComponent(miFile->menuAction(), QStringLiteral("miFile"), menuItem);
    miExit = addComponent(miFile->addAction(QStringLiteral("Exit")), QStringLiteral("miExit"), menuItem);
    connect(miExit, &QAction::triggered, this, &TfmMain::miExitClick);

    miTool = bar->addMenu(QStringLiteral("Tool"));
    addComponent(miTool->menuAction(), QStringLiteral("miTool"), menuItem);
    miCompile = addComponent(
        miTool->addAction(QStringLiteral("Compile Image")), QStringLiteral("miCompile"), menuItem);

    miOption = bar->addMenu(QStringLiteral("Option"));
    addComponent(miOption->menuAction(), QStringLiteral("miOption"), menuItem);
    miLanguage = miOption->addMenu(QStringLiteral("Language"));
    addComponent(miLanguage->menuAction(), QStringLiteral("miLanguage"), menuItem);

    miAbout = addComponent(bar->addAction(QStringLiteral("About")), QStringLiteral("miAbout"), menuItem);
    connect(miAbout, &QAction::triggered, this, &TfmMain::About1Click);
}

void TfmMain::FormCreate()
{
    LanguageManager.BuildLanguageMenu(miLanguage);
    LanguageManager.TranslateForm(this);
    SettingsPath = platform::programFolder() + QLatin1String(settings::kFileName);
    const settings::Connection connection = settings::readConnection(SettingsPath);
    edHost->setText(connection.hostIp);
    edPassword->setText(connection.password);
    m_passwordUnreadable = connection.passwordUnreadable;
    OperatingMode = operatingModeFor(m_arguments);
    if (!setUpForMode())
        return; // the program ends before it takes input
    cbImageFileClick();
}

void TfmMain::applyModeSettings()
{
    const settings::ModeSettings stored = settings::readModeSettings(SettingsPath, OperatingMode);
    if (stored.drive)
        cbDrive->setCurrentIndex(*stored.drive);
    if (stored.imageFileChecked)
        cbImageFile->setChecked(*stored.imageFileChecked);
    if (stored.fileSystemRoot)
        FileSystemRoot = *stored.fileSystemRoot;
    if (stored.imagePath)
        ImagePath = *stored.imagePath;
}

bool TfmMain::setUpForMode()
{
    switch (OperatingMode) {
    case kModeNormal:
        cbImageFile->setVisible(true);
        lbDrive->setVisible(false);
        cbDrive->setVisible(false);
        cbDrive->setCurrentIndex(0);
        applyModeSettings();
        break;
    case kModeSystem:
        cbImageFile->setVisible(true);
        lbDrive->setVisible(true);
        cbDrive->setVisible(true);
        applyModeSettings();
        break;
    case kModeHandOver:
    case kModeEmail:
        cbImageFile->setVisible(false);
        lbDrive->setVisible(false);
        cbDrive->setVisible(false);
        cbDrive->setCurrentIndex(0);
        lbFile->setVisible(false);
        edRootDirectory->setVisible(false);
        btGetDirectory->setVisible(false);
        miTool->menuAction()->setVisible(false);
        if (OperatingMode == kModeHandOver) {
            if (!handOver())
                return false;
            setWindowTitle(fmMainText("Web Page Transfer", "WebTransfer"));
        } else {
            setWindowTitle(fmMainText("E-mail Configuration Transfer", "EmailTransfer"));
        }
        break;
    }
    return true;
}

bool TfmMain::handOver()
{
    const std::optional<QString> workingCopy
        = HandOverImage(this, m_nativeArguments.value(1), m_nativeArguments.value(2));
    if (!workingCopy)
        return false;
    TmpRomPath = *workingCopy;
    ImagePath = TmpRomPath;
    cbImageFile->setChecked(true); // Start sends the working copy
    return true;
}

QString TfmMain::fmMainText(const char* defaultText, const char* key) const
{
    return LanguageManager.GetText(
        QString::fromLatin1(defaultText), QStringLiteral("fmMain"), QString::fromLatin1(key));
}

void TfmMain::cbImageFileClick()
{
    if (cbImageFile->isChecked()) {
        lbFile->setText(fmMainText("Root Image:", "RootImage"));
        edRootDirectory->setText(ImagePath);
        miCompile->setEnabled(false);
    } else {
        lbFile->setText(fmMainText("File System Root:", "RootDir"));
        edRootDirectory->setText(FileSystemRoot);
        miCompile->setEnabled(true);
    }
}

void TfmMain::btGetDirectoryClick()
{
    if (cbImageFile->isChecked()) {
        if (const std::optional<QString> file = sourceDialogs().openImageFile(this)) {
            edRootDirectory->setText(*file);
            ImagePath = *file;
        }
        return;
    }
    // The dialog starts at the edit box's folder when it exists; cancelling
    // keeps that folder, or an empty text when it named none.
    QString folder = edRootDirectory->text();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder.clear();
    if (const std::optional<QString> chosen = sourceDialogs().selectDirectory(this, folder))
        folder = *chosen;
    edRootDirectory->setText(folder);
    FileSystemRoot = folder;
}

uint32_t TfmMain::selectedDriveCapacity() const
{
    return drives::kDriveCapacity[drives::boxDrive(cbDrive->currentIndex())];
}

QString TfmMain::builtImagePath() const
{
    return edRootDirectory->text() + QStringLiteral("/../fsdata.bin");
}

int TfmMain::buildImage(int quilboMode)
{
    const QString root = edRootDirectory->text();
    // An empty box would put the image at "/../fsdata.bin", in the file
    // system's root: there is no folder to build, so nothing is written.
    if (root.isEmpty())
        return fsimage::BuildFailed;
    BoxImageReporter reporter;
    return fsimage::MakeFileSystemImage(QFile::encodeName(root).toStdString(),
        QFile::encodeName(builtImagePath()).toStdString(), quilboMode, selectedDriveCapacity(), reporter);
}

QString TfmMain::startRefusal() const
{
    // Another program may have freed the port since the last try.
    if (!m_engine->bindReceivingPort())
        return m_engine->bindRefusal();
    return TransferEngine::refusalFor(0, passwordBytes());
}

void TfmMain::btStartClick()
{
    if (m_engine->isRunning()) {
        m_engine->StopTransfer();
        return;
    }

    if (const QString refusal = startRefusal(); !refusal.isEmpty()) {
        platform::messageBoxes().showMessage(refusal);
        setStatusText(kErrorStatus);
        return;
    }

    QString path;
    if (OperatingMode == kModeEmail) {
        path = platform::programFolder() + QStringLiteral("EmailCfg.dat");
    } else if (cbImageFile->isChecked()) {
        path = edRootDirectory->text();
        if (!IsImageFile(path)) {
            platform::messageBoxes().showMessage(QStringLiteral("Illegal Image File!!"));
            platform::messageBoxes().warningBox(this, fmMainText("Illegal Image File!!", "ErrImage"));
            return;
        }
    } else {
        setStatusText(QStringLiteral("File System Process ..."));
        if (buildImage(0) != fsimage::BuildSucceeded) {
            platform::messageBoxes().warningBox(
                this, fmMainText("Error occured while process file system!!", "ErrProcess"));
            setStatusText(kErrorStatus);
            return;
        }
        path = builtImagePath();
    }

    std::unique_ptr<QFile> source = openSourceFile(path);
    if (!source) {
        platform::messageBoxes().showMessage(QStringLiteral("Process fail: root image not found !!"));
        platform::messageBoxes().warningBox(
            this, fmMainText("Process fail: root image not found !", "ErrNoToot"));
        setStatusText(kErrorStatus);
        return;
    }
    if (const QString refusal = TransferEngine::refusalFor(source->size(), passwordBytes());
        !refusal.isEmpty()) {
        platform::messageBoxes().showMessage(refusal);
        setStatusText(kErrorStatus);
        return;
    }
    m_engine->BeginTransfer(std::move(source));
}

QString TfmMain::hostText() const
{
    return edHost->text();
}

QByteArray TfmMain::passwordBytes() const
{
    return edPassword->text().toLocal8Bit();
}

int TfmMain::driveIndex() const
{
    if (OperatingMode == kModeEmail)
        return drives::kEmail;
    return drives::boxDrive(cbDrive->currentIndex());
}

QString TfmMain::GetText(const char* defaultText, const char* section, const char* key) const
{
    return LanguageManager.GetText(
        QString::fromLatin1(defaultText), QString::fromLatin1(section), QString::fromLatin1(key));
}

void TfmMain::setTimeoutCaption(const QString& text)
{
    showPendingDisplays();
    lbTmoCnt->setText(text);
}

void TfmMain::setProgressPosition(int percent)
{
    showPendingDisplays();
    pbProgress->setValue(percent);
}

void TfmMain::setBlockProgress(int percent, const QString& caption)
{
    m_progressPercent = percent;
    // Copied rather than shared: the engine rewrites its caption in place.
    m_progressCaption.resize(0);
    m_progressCaption.append(caption);
    progressChanged();
}

void TfmMain::setStartCaption(const QString& text)
{
    showPendingDisplays();
    btStart->setText(text);
}

void TfmMain::setExitEnabled(bool enabled)
{
    showPendingDisplays();
    miExit->setEnabled(enabled);
}

void TfmMain::showMessage(const QString& text)
{
    showPendingDisplays();
    platform::messageBoxes().showMessage(text);
}

void TfmMain::warningBox(const QString& text)
{
    showPendingDisplays();
    platform::messageBoxes().warningBox(this, text);
}

void TfmMain::progressChanged()
{
    // Never drawn here: this runs inside the ACK handler, and a paint (which
    // waits on the display server) would sit on the round trip before the next
    // block goes out. The refresh timer draws it from the event loop instead,
    // while the next block is already on the wire. While a display is pending,
    // that refresh is already due.
    if (m_progressPending)
        return;
    m_progressPending = true;
    if (!m_statusPending)
        startRefresh();
}

void TfmMain::setReceiveStatus(const QString& text)
{
    // Datagrams may set it a thousand times a second: it waits for the next
    // refresh, and a text that is already there changes nothing.
    if (text == (m_statusPending ? m_pendingStatus : m_statusPanels[1]->text()))
        return;
    m_pendingStatus.resize(0);
    m_pendingStatus.append(text);
    if (!m_statusPending && !m_progressPending)
        startRefresh();
    m_statusPending = true;
}

void TfmMain::startRefresh()
{
    if (!m_refresh) {
        m_refresh = new QTimer(this);
        m_refresh->setSingleShot(true);
        connect(m_refresh, &QTimer::timeout, this, [this] { showPendingDisplays(ProgressPaint::Soon); });
    }
    const qint64 since = m_refreshed.isValid() ? m_refreshed.elapsed() : kProgressRefreshMs;
    m_refresh->start(int(std::max<qint64>(kProgressRefreshMs - since, 0)));
}

void TfmMain::showPendingDisplays(ProgressPaint paint)
{
    if (m_progressPending || m_statusPending) {
        m_refreshed.start();
        if (m_refresh)
            m_refresh->stop();
    }
    if (m_progressPending) {
        m_progressPending = false;
        m_progressUnpainted = true;
        // The caption first: the bar repaints at once when its value changes,
        // and that one paint then takes the caption along.
        if (lbProgress->text() != m_progressCaption) {
            // The labels are refitted only when the caption's length changes:
            // the digits of one length take the same room.
            const bool refit = lbProgress->text().size() != m_progressCaption.size();
            lbProgress->setText(m_progressCaption);
            if (refit)
                fitTextsToFont();
        }
        pbProgress->setValue(m_progressPercent);
    }
    if (paint == ProgressPaint::Now && m_progressUnpainted) {
        m_progressUnpainted = false;
        // Drawn, not only set: what follows (a box, a new status) must find the
        // latest progress on the screen.
        const QRect area = pbProgress->geometry().united(lbProgress->geometry());
        lbProgress->parentWidget()->repaint(area);
    }
    // After the progress, as it came.
    if (m_statusPending) {
        m_statusPending = false;
        m_statusPanels[1]->setText(m_pendingStatus);
    }
}

void TfmMain::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    // The settings go back only for a window that was set up from them.
    if (SettingsPath.isEmpty())
        return;
    const settings::SettingsValues values {
        edHost->text(),
        edPassword->text(),
        cbImageFile->isChecked(),
        ImagePath,
        FileSystemRoot,
        m_passwordUnreadable,
    };
    settings::writeSettings(SettingsPath, values, OperatingMode);
}

void TfmMain::setProgressCaption(const QString& text)
{
    showPendingDisplays();
    lbProgress->setText(text);
    fitTextsToFont();
}

void TfmMain::placeRightAnchored(QLabel* label, const QRect& design)
{
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(design);
    m_rightAnchored.append({ label, design });
}

void TfmMain::fitTextsToFont()
{
    if (!cbImageFile)
        return; // still being built
    // Right-aligned labels keep their right edge and grow to the left when a
    // text or the font needs more room than the design gave; the check box
    // keeps its left edge.
    for (const auto& [label, design] : std::as_const(m_rightAnchored)) {
        if (label == lbProgress) {
            fitProgressText(design);
            continue;
        }
        const int width = std::max(design.width(), label->sizeHint().width());
        label->setGeometry(design.right() + 1 - width, design.y(), width, design.height());
    }
    cbImageFile->resize(
        std::max(kImageFileDesign.width(), cbImageFile->sizeHint().width()), cbImageFile->height());
}

void TfmMain::fitProgressText(const QRect& design)
{
    // The text grows to the left but never under the bar, whose right end would
    // cover its first digits: a text wider than the room beside the bar (a wide
    // substitute font) gets smaller type, and only a text that even the
    // smallest type cannot fit moves right, towards the window's edge. The font
    // is worked out from the form's each time, so a short text has the form's
    // font again.
    const int left = pbProgress->geometry().right() + 2;
    const QString text = lbProgress->text();
    const auto textWidth = [&](const QFont& font) {
        return QFontMetrics(font)
            .boundingRect(QRect(0, 0, 2000, 2000), int(lbProgress->alignment()), text)
            .width();
    };
    QFont font = lbProgress->parentWidget()->font();
    while (textWidth(font) > design.right() + 1 - left && font.pixelSize() > kSmallestProgressPixels)
        font.setPixelSize(font.pixelSize() - 1);
    if (font != lbProgress->font())
        lbProgress->setFont(font);

    const int width = std::max(design.width(), lbProgress->sizeHint().width());
    const int start = std::max(design.right() + 1 - width, left);
    const int right = std::max(design.right(), centralWidget()->width() - 3);
    lbProgress->setGeometry(start, design.y(), std::min(width, right + 1 - start), design.height());
}

void TfmMain::showEvent(QShowEvent* event)
{
    // A text or font set while the window was hidden asks for no new layout
    // (in hand-over mode a box even runs its own loop before the window
    // appears), so the labels are fitted as the window is shown.
    fitTextsToFont();
    QMainWindow::showEvent(event);
}

void TfmMain::setStatusText(const QString& text)
{
    // It replaces what a datagram set and has not yet been drawn.
    m_statusPending = false;
    // The same text again changes nothing, and draws nothing.
    if (m_statusPanels[1]->text() == text)
        return;
    showPendingDisplays();
    m_statusPanels[1]->setText(text);
}

QString TfmMain::statusText() const
{
    return m_statusPanels[1]->text();
}

void TfmMain::miExitClick()
{
    close();
}

void TfmMain::About1Click()
{
    if (m_about)
        m_about->exec();
}
