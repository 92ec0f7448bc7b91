/*
 * Writes the program's text to stdout and stderr, each piece with one fwrite and flushed at once.
 * Messages get the program's prefix and first run a hook that a caller may set, kept in one
 * function-local static for the whole run.
 */
#include "Output.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {

std::function<void()>& beforeMessage()
{
    // Made on first use, so setBeforeMessage works at any point; until it is set, message() runs
    // nothing before writing.
    static std::function<void()> hook;
    return hook;
}

void write(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void Output::line(const QString& text)
{
    write(stdout, (text + QLatin1Char('\n')).toUtf8());
}

void Output::raw(const QByteArray& bytes)
{
    write(stdout, bytes);
}

void Output::rawError(const QByteArray& bytes)
{
    write(stderr, bytes);
}

void Output::message(const QString& text)
{
    if (beforeMessage())
        beforeMessage()();
    write(stderr, (QStringLiteral("quillet-cli: ") + text + QLatin1Char('\n')).toUtf8());
}

void Output::setBeforeMessage(std::function<void()> hook)
{
    beforeMessage() = std::move(hook);
}

bool Output::stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool Output::stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
