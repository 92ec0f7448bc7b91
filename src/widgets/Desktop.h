#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// What the program asks of the desktop and a test cannot click: the file-open and
// file-save dialogs, the modal message box and opening a document in the system's
// viewer. The real Qt implementations are the defaults; tests install answers that
// record what was asked.
class Desktop
{
public:
    struct FileRequest
    {
        QString title;
        QString folder; // for a save, may end in the file name to suggest
        QString filter; // a Qt name filter, such as "binary (*.bin)"
        // When not empty, an open dialog takes only a file whose name ends in one of these
        // (".pdf"), in any letter case: a name typed in that ends otherwise leaves the
        // dialog open, as the filter keeps such files out of its list.
        QStringList suffixes = {};
    };

    // Whether the name of path ends in one of suffixes, in any letter case; true when
    // there are none.
    [[nodiscard]] static bool takes(const FileRequest& request, const QString& path);

    using FileChooser = std::function<QString(QWidget* parent, const FileRequest& request)>;
    using DocumentOpener = std::function<bool(const QString& path)>;

    // The chosen file's path, or an empty string when the operator cancelled.
    static QString chooseFile(QWidget* parent, const FileRequest& request);
    // The path to save to, or an empty string when the operator cancelled. The dialog asks
    // before an existing file is replaced.
    static QString chooseSaveFile(QWidget* parent, const FileRequest& request);
    static bool openDocument(const QString& path);

    static FileChooser installChooser(FileChooser chooser);
    static FileChooser installSaveChooser(FileChooser chooser);
    static DocumentOpener installOpener(DocumentOpener opener);
    // Routes the link's alerts to a modal message box.
    static void installMessageBox();
};
