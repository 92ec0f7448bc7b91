#pragma once

#include "TrafficLog.h"
#include "TrafficModel.h"

#include <QByteArray>
#include <QMainWindow>
#include <QString>

class QAction;
class QCheckBox;
class QListView;
class QMenu;
class QPushButton;
class QShowEvent;

// The communications view: every frame sent, and every received frame the dispatcher
// logs, as one row of hexadecimal bytes, the newest at the top. Engineers take the rows
// out through the list's context menu; each row's tooltip tells when it came and what the
// frame means.
class p2view : public QMainWindow, public TrafficLog
{
    Q_OBJECT

public:
    explicit p2view(QWidget* parent = nullptr);
    ~p2view() override;

    // TrafficLog
    [[nodiscard]] bool showing() const override { return isVisible(); }
    void Disp_string(const QByteArray& frame) override;
    void Disp_array(const p2sr::Frame& frame, const QString& prefix) override;

    void Disp_mb(const QByteArray& block);
    void Clearall();
    void Showhide();

    // Writes every row, top first, one a line, to path through an atomic save. On failure
    // the file is left as it was and error (when given) says why.
    [[nodiscard]] bool saveLog(const QString& path, TrafficModel::LineFormat format,
                               QString* error = nullptr) const;

    QListView* p2list = nullptr;
    QCheckBox* pf = nullptr;             // "Pause"
    QPushButton* BevelButton2 = nullptr; // "Clear"
    QPushButton* BevelButton1 = nullptr; // "Close"

    // The list's context menu, opened by right-click or the Menu key.
    QMenu* p2listMenu = nullptr;
    QAction* LogCopy = nullptr;          // "Copy": the selected row; Ctrl+C in the list
    QAction* LogCopyAll = nullptr;       // "Copy All"
    QAction* LogSave = nullptr;          // "Save Log…"
    QAction* LogSaveWithTimes = nullptr; // "Save Log with Times…"

    [[nodiscard]] TrafficModel& model() const { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BevelButton1_Action();
    void BevelButton2_Action();
    void LogCopy_Action();
    void LogCopyAll_Action();
    void LogSave_Action();
    void LogSaveWithTimes_Action();
    void fitContent();
    void buildContextMenu();
    // Copy follows the selection; the other items need rows to work on.
    void updateLogActions();
    [[nodiscard]] int selectedRow() const;
    void saveChosenFile(TrafficModel::LineFormat format);

    TrafficModel* m_model = nullptr;
    bool m_contentFitted = false;
    QString m_saveFolder; // where the last log was saved during this run
};
