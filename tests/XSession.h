#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// An X server of a suite's own (Xvfb), with openbox managing it when asked, for what only a
// real X server shows: window titles, frames, placement, scaled drawing. Display numbers are
// picked at random away from the usual ones, and the server is asked whether it answers
// before it is trusted: another server may take or leave the same number meanwhile. Both
// processes end with the suite, also when it crashes.
class XSession
{
public:
    XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession();

    bool start(QSize screen, bool windowManager);

    // Points this process's Qt at the session: its display, the xcb platform, and no session
    // bus (there is no desktop session to have one). Call before the application object.
    void useForThisProcess() const;

    // Runs an X client on this display and gives what it printed, or an empty text when it
    // failed or did not finish.
    [[nodiscard]] QString run(const QString& program, const QStringList& arguments) const;
    // Runs an X client for what it does; true when it did it.
    bool act(const QString& program, const QStringList& arguments) const;

    [[nodiscard]] QProcessEnvironment environment() const;

    // For a suite's main(): true when every tool is installed; otherwise prints the SKIP line
    // that names the packages to install.
    [[nodiscard]] static bool haveTools(const QStringList& tools, const QString& packages);

    QString display;
    QString failure; // what the last server that did not start said

private:
    bool client(const QString& program, const QStringList& arguments, QString* output) const;
    bool startServer(const QString& candidate, QSize screen);
    [[nodiscard]] bool answers() const;
    bool startWindowManager();
    void stop();

    QTemporaryDir m_config;
    QProcess m_server;
    QProcess m_windowManager;
};
