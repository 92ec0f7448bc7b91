#pragma once

#include <QByteArrayView>
#include <QString>
#include <memory>

class QFileDevice;
class QSaveFile;
class QTemporaryFile;

// How a WholeFile treats the place it writes to.
struct WholeFileOptions
{
    // Where the folder takes no new file but the file itself may be written (an
    // administrator's install that gives the operator the file alone), the file is
    // rewritten in place: the only way to save there at all.
    bool directWriteFallback = false;
    // A target that is a link is replaced by a file of its own, and only once the new file
    // is complete; otherwise the file the link points at is replaced.
    bool replaceLink = false;
};

// Writes a file whole or not at all. The content goes to a new file beside the target;
// every write and the final flush to the disk are checked, and only a complete file is
// renamed into place. When anything fails, an earlier file of that name stays exactly as
// it was, nothing is left beside it, and errorString() gives the system's reason in words
// ("No space left on device").
class WholeFile
{
public:
    explicit WholeFile(QString path, WholeFileOptions options = {});
    ~WholeFile(); // a file never committed is thrown away
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    [[nodiscard]] bool open();
    // Writes every byte or fails; after a failure every later call fails too.
    [[nodiscard]] bool write(QByteArrayView bytes);
    // Flushes the file to the disk and puts it in place of the earlier one.
    [[nodiscard]] bool commit();
    [[nodiscard]] QString errorString() const { return m_error; }

    // Writes content as the file at path in one go; on failure the reason goes to *error.
    [[nodiscard]] static bool save(const QString& path, QByteArrayView content,
                                   QString* error = nullptr, WholeFileOptions options = {});

private:
    [[nodiscard]] QFileDevice* file() const;
    bool fail(int error);
    bool fail(const QString& reason);

    QString m_path;
    WholeFileOptions m_options;
    std::unique_ptr<QSaveFile> m_save;             // beside the target, renamed over it
    std::unique_ptr<QTemporaryFile> m_replacement; // beside a link, renamed over the link
    bool m_failed = false;
    QString m_error;
};
