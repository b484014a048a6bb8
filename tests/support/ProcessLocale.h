#pragma once

#include <clocale>
#include <string>

// Switches the C library's locale for one scope (the way Qt sets it from the
// environment at start) and restores the previous one afterwards.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name)
        : m_previous(std::setlocale(LC_ALL, nullptr))
        , m_active(std::setlocale(LC_ALL, name) != nullptr)
    { }
    ~ProcessLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;

    // False when the machine lacks the locale; the old one is still in force.
    bool active() const { return m_active; }

private:
    std::string m_previous;
    bool m_active;
};

// In Turkish, "I" and "i" are not each other's case: the locale where a
// comparison that follows the process locale goes wrong.
#define ZORVANE_IN_TURKISH_LOCALE(scope)                                                                     \
    ProcessLocale scope("tr_TR.UTF-8");                                                                      \
    if (!scope.active())                                                                                     \
    GTEST_SKIP() << "locale tr_TR.UTF-8 is not installed on this machine"
