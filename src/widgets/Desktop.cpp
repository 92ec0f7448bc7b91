/*
 * Keeps three replaceable hooks behind Desktop: the open chooser, the save chooser and the
 * document opener. Each is a function-local static std::function that starts as the Qt
 * implementation. The public calls run the current hook, and each install call swaps in a
 * replacement and returns the previous one, so a caller can put it back. An empty hook makes the
 * choosers return an empty string and openDocument return false.
 */
#include "Desktop.h"

#include "Alert.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <algorithm>
#include <utility>

namespace {

// An open dialog that refuses a chosen file its request does not take. The check is made
// where the dialog accepts, so a refused name leaves it open; a folder is still entered.
// Qt's own dialog, since a desktop's native one accepts before the program may refuse.
class SuffixFileDialog : public QFileDialog
{
public:
    SuffixFileDialog(QWidget* parent, const Desktop::FileRequest& request)
        : QFileDialog(parent, request.title, request.folder, request.filter), m_request(request)
    {
        setFileMode(QFileDialog::ExistingFile);
        setOption(QFileDialog::DontUseNativeDialog);
    }

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        for (const QString& path : chosen) {
            // A folder passes, so that accepting on it still enters it; any chosen file that takes
            // refuses returns here without the base accept, and the dialog stays open.
            if (!QFileInfo(path).isDir() && !Desktop::takes(m_request, path))
                return;
        }
        QFileDialog::accept();
    }

private:
    // Held by reference, so the request must outlive the dialog; dialogChooser's modal exec ends
    // within the call that owns the request.
    const Desktop::FileRequest& m_request;
};

QString dialogChooser(QWidget* parent, const Desktop::FileRequest& request)
{
    // With no suffixes, the static call is used, and it may show the desktop's native dialog.
    if (request.suffixes.isEmpty())
        return QFileDialog::getOpenFileName(parent, request.title, request.folder, request.filter);
    SuffixFileDialog dialog(parent, request);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // value(0) gives an empty string when nothing was selected.
    return dialog.selectedFiles().value(0);
}

QString saveDialogChooser(QWidget* parent, const Desktop::FileRequest& request)
{
    return QFileDialog::getSaveFileName(parent, request.title, request.folder, request.filter);
}

bool systemOpener(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void messageBox(const QString& text, const QString& detail)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillet"), text,
                    QMessageBox::Ok, QApplication::activeWindow());
    box.setInformativeText(detail);
    box.exec();
}

Desktop::FileChooser& chooser()
{
    // Initialised on the first call and shared by every later call and install.
    static Desktop::FileChooser current = dialogChooser;
    return current;
}

Desktop::FileChooser& saveChooser()
{
    static Desktop::FileChooser current = saveDialogChooser;
    return current;
}

Desktop::DocumentOpener& opener()
{
    static Desktop::DocumentOpener current = systemOpener;
    return current;
}

} // namespace

bool Desktop::takes(const FileRequest& request, const QString& path)
{
    if (request.suffixes.isEmpty())
        return true;
    const QString name = QFileInfo(path).fileName();
    return std::any_of(
        request.suffixes.cbegin(), request.suffixes.cend(), [&name](const QString& suffix) {
            // The length check refuses a name that is only the suffix, such as ".pdf";
            // "Manual.PDF" passes because the case is ignored.
            return name.size() > suffix.size() && name.endsWith(suffix, Qt::CaseInsensitive);
        });
}

QString Desktop::chooseFile(QWidget* parent, const FileRequest& request)
{
    // An installed empty function is tested first, since calling an empty std::function throws.
    return chooser() ? chooser()(parent, request) : QString();
}

QString Desktop::chooseSaveFile(QWidget* parent, const FileRequest& request)
{
    return saveChooser() ? saveChooser()(parent, request) : QString();
}

bool Desktop::openDocument(const QString& path)
{
    return opener() && opener()(path);
}

Desktop::FileChooser Desktop::installChooser(FileChooser replacement)
{
    return std::exchange(chooser(), std::move(replacement));
}

Desktop::FileChooser Desktop::installSaveChooser(FileChooser replacement)
{
    return std::exchange(saveChooser(), std::move(replacement));
}

Desktop::DocumentOpener Desktop::installOpener(DocumentOpener replacement)
{
    return std::exchange(opener(), std::move(replacement));
}

void Desktop::installMessageBox()
{
    Alert::install(messageBox);
}
