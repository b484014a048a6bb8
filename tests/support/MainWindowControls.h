/*
 * Looks up every named control of the main window once, when the struct is built. The default
 * member initializers call find in declaration order, and the first name that is missing throws
 * std::runtime_error naming it, so the construction itself fails. controls() builds one for a
 * window.
 */
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <stdexcept>
#include <string>

// The main window's controls, found by the object names its component list
// gives them. A missing one fails the test that asked for it. The menus are
// their actions in the menu bar.
struct MainWindowControls {
    explicit MainWindowControls(const QObject& window)
        : m_window(window)
    { }

    template <class T> T* find(const char* name) const
    {
        // findChild searches all descendants by type and object name, so a control with the right
        // name but another type counts as missing.
        T* found = m_window.findChild<T*>(QString::fromLatin1(name));
        if (!found)
            throw std::runtime_error(std::string("the main window has no ") + name);
        return found;
    }

    // Declared before the control pointers, because members are initialized in declaration order
    // and find needs it set. The window must outlive the struct.
    const QObject& m_window;
    QLabel* lbTmoCnt = find<QLabel>("lbTmoCnt");
    QLabel* lbProgress = find<QLabel>("lbProgress");
    QLabel* lbHost = find<QLabel>("lbHost");
    QLabel* lbFile = find<QLabel>("lbFile");
    QLabel* lbPassword = find<QLabel>("lbPassword");
    QLabel* lbDrive = find<QLabel>("lbDrive");
    QLineEdit* edHost = find<QLineEdit>("edHost");
    QLineEdit* edRootDirectory = find<QLineEdit>("edRootDirectory");
    QPushButton* btGetDirectory = find<QPushButton>("btGetDirectory");
    QProgressBar* pbProgress = find<QProgressBar>("pbProgress");
    QStatusBar* sbStatus = find<QStatusBar>("sbStatus");
    QLineEdit* edPassword = find<QLineEdit>("edPassword");
    QComboBox* cbDrive = find<QComboBox>("cbDrive");
    QPushButton* btStart = find<QPushButton>("btStart");
    QCheckBox* cbImageFile = find<QCheckBox>("cbImageFile");
    QAction* miFile = find<QAction>("miFile");
    QAction* miExit = find<QAction>("miExit");
    QAction* miTool = find<QAction>("miTool");
    QAction* miCompile = find<QAction>("miCompile");
    QAction* miOption = find<QAction>("miOption");
    QAction* miLanguage = find<QAction>("miLanguage");
    QAction* miAbout = find<QAction>("miAbout");
};

inline MainWindowControls controls(const QObject& window)
{
    return MainWindowControls(window);
}
