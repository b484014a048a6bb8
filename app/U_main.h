#pragma once

#include "FormComponents.h"
#include "OperatingMode.h"
#include "TransferView.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QRect>
#include <QStringList>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class TfmAbout;
class TfmCompileOption;
class QTimer;
class TransferEngine;

// Where the upload engine listens and sends; tests use free ports and a short interval.
struct EngineSettings {
    quint16 localPort = 41234;
    quint16 devicePort = 69;
    int timeoutInterval = 1000;
    // The engine awaits the device's answers on its socket while blocks flow;
    // a test whose device stand-in answers from this thread turns that off.
    bool awaitAnswersOnSocket = true;
};

// Arguments after the program's own path select the mode.
int operatingModeFor(const QStringList& arguments);

// The main window: the source, the device's address and password, the Start
// button and the progress of the upload.
class TfmMain : public QMainWindow, public platform::FormComponents, public TransferView {
    Q_OBJECT

public:
    // arguments: the command line after the program's own path.
    explicit TfmMain(
        const QStringList& arguments, const EngineSettings& engine = {}, QWidget* parent = nullptr);
    // nativeArguments: the same arguments as the bytes the system gave; the
    // hand-over opens its files with these.
    TfmMain(const QStringList& arguments, const QByteArrayList& nativeArguments,
        const EngineSettings& engine = {}, QWidget* parent = nullptr);
    ~TfmMain() override;

    void FormCreate();
    void FormDestroy();

    int operatingMode() const { return OperatingMode; }
    QString fileSystemRoot() const { return FileSystemRoot; }
    QString imagePath() const { return ImagePath; }
    QString settingsPath() const { return SettingsPath; }
    QString tmpRomPath() const { return TmpRomPath; }

    // The progress label keeps its right edge and grows to the left.
    void setProgressCaption(const QString& text) override;
    void setStatusText(const QString& text) override;
    QString statusText() const;

    TransferEngine& engine() const { return *m_engine; }

    // The about and compile-mode dialogs belong to the window and go with it;
    // each is made once, after the window's own create handler has run.
    TfmAbout* createAboutDialog();
    TfmCompileOption* createCompileOptionDialog();

public slots:
    void miExitClick();
    void About1Click();
    void cbImageFileClick();
    void btGetDirectoryClick();
    void btStartClick();
    void btCompileClick();

protected:
    // The labels are fitted to their texts as the window appears.
    void showEvent(QShowEvent* event) override;

private:
    QLabel* lbTmoCnt = nullptr;
    QLabel* lbProgress = nullptr;
    QLabel* lbHost = nullptr;
    QLabel* lbFile = nullptr;
    QLabel* lbPassword = nullptr;
    QLabel* lbDrive = nullptr;
    QLineEdit* edHost = nullptr;
    QLineEdit* edRootDirectory = nullptr;
    QPushButton* btGetDirectory = nullptr;
    QProgressBar* pbProgress = nullptr;
    QStatusBar* sbStatus = nullptr;
    QLineEdit* edPassword = nullptr;
    QComboBox* cbDrive = nullptr;
    QPushButton* btStart = nullptr;
    QCheckBox* cbImageFile = nullptr;
    QMenu* miFile = nullptr;
    QAction* miExit = nullptr;
    QMenu* miTool = nullptr;
    QAction* miCompile = nullptr;
    QMenu* miOption = nullptr;
    QMenu* miLanguage = nullptr;
    QAction* miAbout = nullptr;
    TfmAbout* m_about = nullptr;
    TfmCompileOption* m_compileOption = nullptr;

    void createComponents();
    void createMenu();
    // False when the program is to end at once (a failed hand-over).
    bool setUpForMode();
    // Prepares the handed-over image for Start; false when the program ends.
    bool handOver();
    void applyModeSettings();
    // Sets a right-aligned label's design geometry and keeps its right edge
    // there when its text grows.
    void placeRightAnchored(QLabel* label, const QRect& design);
    void fitTextsToFont();
    void fitProgressText(const QRect& design);
    // The capacity of the selected drive; the User drive when none is selected.
    uint32_t selectedDriveCapacity() const;
    // The built image's path for the folder in the edit box.
    QString builtImagePath() const;
    // Builds the image of the folder in the edit box next to it, against the
    // selected drive's capacity; the builder's result.
    int buildImage(int quilboMode);
    // The plain message that refuses to start, or empty when the upload can go.
    QString startRefusal() const;
    QString fmMainText(const char* defaultText, const char* key) const;

    // What the upload engine reads and shows.
    QString hostText() const override;
    QByteArray passwordBytes() const override;
    int driveIndex() const override;
    QString GetText(const char* defaultText, const char* section, const char* key) const override;
    void setTimeoutCaption(const QString& text) override;
    void setProgressPosition(int percent) override;
    void setBlockProgress(int percent, const QString& caption) override;
    void setStartCaption(const QString& text) override;
    void setExitEnabled(bool enabled) override;
    void showMessage(const QString& text) override;
    void warningBox(const QString& text) override;

    // The engine sets the progress at every block, and datagrams may set the
    // status as often; the screen shows them at most every kProgressRefreshMs,
    // from the event loop, and any other display first draws the latest.
    enum class ProgressPaint {
        Soon, // set it; the window draws it with its next paint
        Now, // set it and draw it before returning
    };
    void setReceiveStatus(const QString& text) override;
    void progressChanged();
    void startRefresh();
    void showPendingDisplays(ProgressPaint paint = ProgressPaint::Now);
    QString m_progressCaption;
    int m_progressPercent = 0;
    bool m_progressPending = false; // set by the engine, not yet given to the widgets
    bool m_progressUnpainted = false; // given to the widgets, perhaps not yet drawn
    QString m_pendingStatus;
    bool m_statusPending = false; // m_pendingStatus is not yet on the status bar
    QElapsedTimer m_refreshed;
    QTimer* m_refresh = nullptr;

    QLabel* m_statusPanels[2] = {};
    struct RightAnchoredLabel {
        QLabel* label;
        QRect design;
    };
    QList<RightAnchoredLabel> m_rightAnchored;
    std::unique_ptr<TransferEngine> m_engine;
    const QStringList m_arguments;
    const QByteArrayList m_nativeArguments;
    bool m_destroyed = false;
    // The stored password could not be turned back; see settings::Connection.
    bool m_passwordUnreadable = false;

    int OperatingMode = kModeNormal;
    QString FileSystemRoot;
    QString ImagePath;
    QString SettingsPath;
    QString TmpRomPath;
};
