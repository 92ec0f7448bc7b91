#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Where the program's words go: results on stdout, messages for the operator on stderr.
// Every line is written whole and flushed at once, so whoever reads the output (an
// operator, a script, a production line's log) sees each line as it happens.
class Output
{
public:
    static void line(const QString& text);
    static void raw(const QByteArray& bytes);
    // Bytes on stderr as they are: live progress beside a JSON document on stdout.
    static void rawError(const QByteArray& bytes);
    // "quillet-cli: " and the text, on stderr.
    static void message(const QString& text);
    // Runs before each message; a live progress display takes its lines off the screen
    // there, so the message is not drawn over.
    static void setBeforeMessage(std::function<void()> hook);
    [[nodiscard]] static bool stdoutIsTerminal();
    [[nodiscard]] static bool stderrIsTerminal();
};
