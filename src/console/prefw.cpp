#include "prefw.h"

#include "Alert.h"
#include "FirmwareImage.h"
#include "FocusKeeper.h"
#include "ProgressStyle.h"
#include "ProgressWheel.h"
#include "StageProbe.h"
#include "VersionRadio.h"
#include "config.h"
#include "dialogs.h"
#include "litkey.h"
#include "p2codes.h"
#include "p2sr.h"
#include "p2view.h"
#include "portselect.h"
#include "serialthread.h"
#include "uisr.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTabWidget>

namespace {

// What the window manager's frame adds on each side of a window; nothing without one.
QMargins frameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

constexpr int kEnableTicks = 100; // how long the keys stay locked waiting for the device
constexpr int kAnsweredTicks = 2; // what is left of the countdown once the device answers
constexpr int kSilentTicks = 50;  // watchdog: silence before the device-type request
constexpr int kBlockBytes = 8;    // image bytes per data block
// How long after a block's write its progress is drawn: long enough for the write to be
// passed on to the line, far shorter than the 5 ms until the device asks again.
constexpr int kDrawProgressMs = 1;

using namespace p2sr::code;

const QColor kComsLit{0xC5, 0xFF, 0xC5};
const QColor kAbortBody{0xFF, 0x00, 0x00};
const QColor kAbortText{0xFF, 0xFF, 0xFF};

const char* const kHelpLines[] = {
    "LX-240",
    "The LX-240 has two ports, RS422-A  Input and RS422-B Output, defined by the connector "
    "pinout.",
    "",
    "KT-9",
    "Connect the LX-240  RS422-B Output to port F on the KT-9",
    "",
    "VQ-3",
    "Port A on the VQ-3 has 4 links that configure the connector as a Output (Controller) on "
    "Input(Device).",
    "",
    "If the VQ-3 is configured as an Output then connect the LX-240 RS422-A Input to port A on "
    "the VQ-3",
    "",
    "If the VQ-3 is configured as an Input then connect to the LX-240 RS422-B Output port to "
    "port A on the VQ-3",
};

QPlainTextEdit* textArea(QWidget* parent)
{
    auto* area = new QPlainTextEdit(parent);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setTabChangesFocus(true); // Tab moves on to the next control; a name has no tabs
    return area;
}

QLabel* label(const QString& text, QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(alignment | Qt::AlignVCenter);
    return l;
}

// The two lamp keys carry the same settings in the console's layout; their opening then
// takes the font from the settings store and the text size from the height.
litkey* lampKey(QWidget* parent)
{
    auto* key = new litkey(parent);
    key->textsize = 0;
    key->litcolor = QColor(0x80, 0xFF, 0x80);
    key->caption = QStringLiteral("Caption");
    key->Textfont = QStringLiteral("System");
    key->Bold = true;
    key->rad = 6;
    key->border = true;
    return key;
}

void send(std::initializer_list<std::uint8_t> bytes)
{
    QByteArray frame;
    frame.reserve(static_cast<qsizetype>(bytes.size()) + 1);
    for (const std::uint8_t b : bytes)
        frame.append(static_cast<char>(b));
    p2sr::appendsum(frame);
    p2sr::p2write(frame);
}

} // namespace

prefw::prefw(p2view& view, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_view(view)
{
    setWindowTitle(QStringLiteral("Quillet"));
    m_content = new QWidget(this);
    m_content->setFixedSize(348, 456);
    setCentralWidget(m_content);
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    TabPanel1 = place(new QTabWidget(m_content), {12, 2, 323, 411});
    const QStringList tabs = {QStringLiteral("Select S/W"), QStringLiteral("Update S/W"),
                              QStringLiteral("Help"), QStringLiteral("Debug")};
    for (const QString& tab : tabs) {
        auto* page = new QWidget;
        page->installEventFilter(this);
        TabPanel1->addTab(page, tab);
    }
    buildSelectPage(TabPanel1->widget(0));
    buildUpdatePage(TabPanel1->widget(1));
    buildHelpPage(TabPanel1->widget(2));
    buildDebugPage(TabPanel1->widget(3));
    buildBottomRow();
    TabPanel1->setCurrentIndex(0);

    connect(&p2serial1, &p2serial::parseinput, this, &prefw::p2serial1_parseinput);
    m_drawProgress.setSingleShot(true);
    m_drawProgress.setTimerType(Qt::PreciseTimer);
    m_drawProgress.setInterval(kDrawProgressMs);
    connect(&m_drawProgress, &QTimer::timeout, this, &prefw::drawProgress);
}

prefw::~prefw() = default;

template <typename Control> Control* prefw::place(Control* control, const QRect& window)
{
    m_placements.append({control, window});
    control->setGeometry(window);
    return control;
}

// The tables give every control's place in window coordinates, also on the tab pages,
// whose own origin depends on the style's tab bar; so page controls are placed again
// whenever their page is laid out.
void prefw::placePage(const QWidget* page)
{
    for (const Placement& p : std::as_const(m_placements)) {
        if (!page->isAncestorOf(p.control))
            continue;
        const QPoint topLeft = p.control->parentWidget()->mapFrom(m_content, p.window.topLeft());
        p.control->setGeometry(QRect(topLeft, p.window.size()));
    }
}

bool prefw::eventFilter(QObject* watched, QEvent* event)
{
    // The second press of a double-click comes as a double-click event; it is a mouse-down
    // all the same.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        if (watched == selectbox1)
            selectbox1_MouseDown();
        else if (watched == selectbox2)
            selectbox2_MouseDown();
        for (int i = 0; i < 3; ++i) {
            if (watched == TextArea1[static_cast<std::size_t>(i)]->viewport())
                TextArea1_MouseDown(i);
        }
        return false; // the click goes on to the control
    }
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        if (auto* page = qobject_cast<QWidget*>(watched); page && TabPanel1->indexOf(page) >= 0)
            placePage(page);
    }
    return QMainWindow::eventFilter(watched, event);
}

void prefw::buildSelectPage(QWidget* page)
{
    GroupBox1 = place(new QGroupBox(QStringLiteral("RS-422 Port"), page), {21, 33, 304, 53});
    portselect1 = place(new portselect(p2serial1, GroupBox1), {41, 58, 203, 28});
    krefresh = place(new QPushButton(QStringLiteral("Refresh"), GroupBox1), {256, 58, 61, 18});

    selectbox1 = place(new QGroupBox(QStringLiteral("Select Version 1"), page), {21, 94, 302, 114});
    TextArea1[0] = place(textArea(selectbox1), {27, 124, 246, 69});
    version1[0] = place(new VersionRadio(QString(), selectbox1), {291, 149, 20, 19});
    selectbox2 =
        place(new QGroupBox(QStringLiteral("Select Version 2"), page), {21, 209, 302, 114});
    TextArea1[1] = place(textArea(selectbox2), {27, 241, 246, 69});
    version1[1] = place(new VersionRadio(QString(), selectbox2), {291, 266, 20, 19});

    kmonitor = place(new QCheckBox(QStringLiteral("H/W Monitor"), page), {21, 328, 110, 20});
    Label3 = place(label(QStringLiteral("S/W Revision"), page), {149, 329, 109, 20});
    corerev = place(label(QStringLiteral("?.?"), page), {270, 332, 65, 16});
    Label5 = place(label(QStringLiteral("S/W Date yy\\mm\\dd"), page), {121, 348, 137, 20});
    coredate = place(label(QStringLiteral("?\\?\\?"), page), {270, 351, 65, 16});
    kverify = place(new QPushButton(QStringLiteral("Verify"), page), {21, 361, 50, 20});
    kreadeprom = place(new QPushButton(QStringLiteral("Read Contents (Reset Device)"), page),
                       {83, 372, 197, 34});
    ProgressWheel1[1] = place(new ProgressWheel(page), {291, 380, 18, 20});
    ProgressWheel1[1]->hide();
    ktest = place(new QPushButton(QStringLiteral("Test"), page), {21, 386, 50, 20});

    connect(krefresh, &QPushButton::clicked, this, &prefw::krefresh_Action);
    connect(kmonitor, &QCheckBox::clicked, this, &prefw::kmonitor_Action);
    connect(kverify, &QPushButton::clicked, this, &prefw::kverify_Action);
    connect(ktest, &QPushButton::clicked, this, &prefw::ktest_Action);
    connect(kreadeprom, &QPushButton::clicked, this, &prefw::kreadeprom_Action);
    for (int i = 0; i < 2; ++i) {
        // A radio button's handler runs whenever it becomes selected, by a click or by
        // the program.
        connect(version1[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                version1_Action(i);
        });
    }
    selectbox1->installEventFilter(this);
    selectbox2->installEventFilter(this);
}

void prefw::buildUpdatePage(QWidget* page)
{
    kview = place(new QPushButton(QStringLiteral("View Comms"), page), {43, 47, 97, 22});

    GroupBox4 =
        place(new QGroupBox(QStringLiteral("Select Version to Update"), page), {23, 101, 304, 134});
    version2[0] =
        place(new VersionRadio(QStringLiteral("Version 1"), GroupBox4), {43, 129, 100, 20});
    ProgressWheel1[0] = place(new ProgressWheel(GroupBox4), {153, 129, 18, 20});
    ProgressWheel1[0]->hide();
    version2[1] =
        place(new VersionRadio(QStringLiteral("Version 2"), GroupBox4), {198, 129, 100, 20});
    TextArea1[2] = place(textArea(GroupBox4), {33, 161, 281, 57});

    dlbox = place(new QGroupBox(QStringLiteral("Update Firmware"), page), {23, 246, 304, 147});
    kenabsw = place(new QPushButton(QStringLiteral("Enable"), dlbox), {30, 267, 60, 18});
    kfile = place(new QPushButton(QStringLiteral("File"), dlbox), {104, 267, 60, 18});
    kstart = place(new QPushButton(QStringLiteral("Start"), dlbox), {179, 267, 60, 18});
    KReset = place(new QPushButton(QStringLiteral("Reset"), dlbox), {254, 267, 60, 18});
    for (QPushButton* key : {kenabsw, kfile, kstart, KReset})
        key->setEnabled(false);
    desc = place(textArea(dlbox), {33, 294, 281, 40});
    Label1 = place(label(QStringLiteral("Byte Count"), dlbox, Qt::AlignRight), {30, 340, 150, 20});
    lcount = place(label(QStringLiteral("0"), dlbox, Qt::AlignRight), {206, 340, 108, 20});
    // The byte count changes with every block of a download. Its texts hold no markup, and
    // its place is fixed: so a change neither scans the text for markup nor asks the page
    // for a layout pass.
    lcount->setTextFormat(Qt::PlainText);
    lcount->setFixedSize(lcount->size());
    pbar = place(new QProgressBar(dlbox), {30, 365, 288, 20});
    // The bar takes a new value with every block of a download.
    auto* steady = new ProgressStyle;
    steady->setParent(pbar);
    pbar->setStyle(steady);
    pbar->setRange(0, 100);
    pbar->setValue(0);
    pbar->hide();

    connect(kview, &QPushButton::clicked, this, &prefw::kview_Action);
    connect(kenabsw, &QPushButton::clicked, this, &prefw::kenabsw_Action);
    connect(kfile, &QPushButton::clicked, this, &prefw::kfile_Action);
    connect(kstart, &QPushButton::clicked, this, &prefw::kstart_Action);
    connect(KReset, &QPushButton::clicked, this, &prefw::KReset_Action);
    for (int i = 0; i < 2; ++i) {
        connect(version2[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                version2_Action(i);
        });
    }
    // The version-name areas take a click as a choice of their version, and then handle
    // it as usual.
    for (QPlainTextEdit* area : TextArea1)
        area->viewport()->installEventFilter(this);
}

void prefw::buildHelpPage(QWidget* page)
{
    QStringList lines;
    for (const char* line : kHelpLines)
        lines.append(QString::fromLatin1(line));
    Label2 = place(new QLabel(lines.join(QLatin1Char('\n')), page), {23, 50, 302, 349});
    Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label2->setWordWrap(true);
    Label2->setTextInteractionFlags(Qt::NoTextInteraction);
}

void prefw::buildDebugPage(QWidget* page)
{
    Label4 = place(label(QStringLiteral("$"), page), {46, 73, 14, 20});
    dbugaddr = place(new QLineEdit(page), {69, 73, 65, 22});
    dbuglen = place(new QComboBox(page), {147, 72, 59, 20});
    dbuglen->addItems({QStringLiteral("Off"), QStringLiteral("1"), QStringLiteral("2"),
                       QStringLiteral("3"), QStringLiteral("4")});
    dbuglen->setCurrentIndex(0);
    // An address is up to four hexadecimal digits, in either case.
    dbugaddr->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,4}")), dbugaddr));

    connect(dbuglen, &QComboBox::currentIndexChanged, this, &prefw::dbuglen_Change);
    connect(dbugaddr, &QLineEdit::textChanged, this, &prefw::dbugaddr_TextChange);
}

void prefw::buildBottomRow()
{
    kabort = place(lampKey(m_content), {12, 424, 82, 20});
    kabort->hide();
    kcoms = place(lampKey(m_content), {106, 424, 100, 20});
    kclose = place(new QPushButton(QStringLiteral("Close"), m_content), {237, 424, 80, 20});

    connect(kclose, &QPushButton::clicked, this, &prefw::kclose_Action);
    connect(kabort, &litkey::action, this, &prefw::kabort_action);
}

void prefw::Event_Open(const QWidget* splash)
{
    // The controls open first, as they are created: the lamp keys take their font and
    // text size, and the port selector restores the stored port.
    kabort->Event_Open();
    kcoms->Event_Open();
    portselect1->Event_Open();

    placeBeside(splash);

    p2serial1.init();

    kcoms->caption = QStringLiteral("No Coms");
    kcoms->Setlitcaption(QStringLiteral("Good Coms"));
    kcoms->litcolor = kComsLit;

    kabort->offcolor = kAbortBody;
    kabort->TextOffColor = kAbortText;
    kabort->setcaption(QStringLiteral("Abort"));

    Showtest();
}

void prefw::placeBeside(const QWidget* splash)
{
    // Both windows wear the same window manager's frame. Until the console has been shown
    // its own frame is unknown, so the splash window's stands in for it.
    adjustSize(); // the console's fixed size, also before it first shows
    const QMargins known = frameMargins(this);
    const QMargins margins = known.isNull() ? frameMargins(splash) : known;
    const QRect splashFrame = splash->frameGeometry();
    QRect frame(QPoint(splashFrame.right() + 1, splashFrame.top()), size().grownBy(margins));

    // All of the console stays on the screen: where the right of the splash window has no
    // room, its left is taken if that has room, else the console moves left just enough.
    // Too low, it moves up.
    if (const QScreen* screen = splash->screen()) {
        const QRect room = screen->availableGeometry();
        if (frame.right() > room.right()) {
            if (splashFrame.left() - room.left() >= frame.width())
                frame.moveRight(splashFrame.left() - 1);
            else
                frame.moveRight(room.right());
        }
        if (frame.left() < room.left())
            frame.moveLeft(room.left());
        if (frame.bottom() > room.bottom())
            frame.moveBottom(room.bottom());
        if (frame.top() < room.top())
            frame.moveTop(room.top());
    }
    // Created first, so that a move means one thing whatever went before: Qt moves the
    // frame where it knows the frame, else the client area, and the window manager then
    // puts the frame around that.
    create();
    move(frame.topLeft() + QPoint(margins.left() - known.left(), margins.top() - known.top()));
}

void prefw::AddMenuHandlers(QAction* fileAbort, QAction* viewTestFunctions)
{
    m_viewTestFunctions = viewTestFunctions;
    connect(fileAbort, &QAction::triggered, this, &prefw::_FileAbort_Action);
    connect(viewTestFunctions, &QAction::triggered, this, &prefw::_ViewTestFunctions_Action);
}

void prefw::Timer()
{
    if (enabdelay > 0) {
        --enabdelay;
        const bool idle = enabdelay == 0;
        for (QWidget* control : std::initializer_list<QWidget*>{
                 kenabsw, version2[0], version2[1], version1[0], version1[1], kverify, kreadeprom})
            m_focus.setEnabled(control, idle);
        for (ProgressWheel* wheel : ProgressWheel1)
            wheel->setVisible(!idle);
    }

    ++comscheck;
    if (comscheck % kSilentTicks == 0) {
        QByteArray request("\x00\x11", 2); // device-type request
        p2sr::appendsum(request);
        p2sr::p2write(request);
    }
    if (comscheck > kSilentTicks)
        kcoms->setlit(false);
}

void prefw::Setenabdelay()
{
    m_focus.setEnabled(kenabsw, false);
    enabdelay = kEnableTicks;
}

void prefw::Rxack()
{
    if (enabdelay > 0)
        enabdelay = kAnsweredTicks;
}

void prefw::Showtest()
{
    kverify->setVisible(config::getbool(QStringLiteral("Showtest")));
    ktest->setVisible(!kverify->isHidden());
}

bool prefw::downloading() const
{
    // The console keeps no download state of its own: Start locks Close, and only the end
    // of the download (finished or aborted) or Reset unlocks it.
    return !kclose->isEnabled();
}

void prefw::closeEvent(QCloseEvent* event)
{
    // The program's own quitting closes its windows; that goes through.
    if (!event->spontaneous()) {
        event->accept();
        return;
    }
    // The window manager's close box, Alt+F4 or a taskbar's close is the operator's Close:
    // refused while Close is locked, so a download is never cut off mid-image with the
    // device waiting for its next block; otherwise it does what Close does.
    event->ignore();
    if (kclose->isEnabled())
        kclose_Action();
}

void prefw::kclose_Action()
{
    p2serial1.portclose();
    QApplication::quit();
}

void prefw::endRun()
{
    if (downloading())
        Abort();
    kclose_Action();
}

void prefw::kview_Action()
{
    m_view.Showhide();
}

void prefw::kabort_action()
{
    Abort();
}

void prefw::krefresh_Action()
{
    portselect1->refresh();
}

void prefw::p2serial1_parseinput(const p2sr::Frame& incmd)
{
    // Any frame from the device proves the link: the lamp lights and the watchdog
    // starts counting again.
    kcoms->setlit(true);
    comscheck = 0;
    p2sr::parsep2(incmd);
}

bool prefw::_FileAbort_Action()
{
    Abort();
    return true;
}

bool prefw::_ViewTestFunctions_Action()
{
    // The item is checkable, so the check mark has already flipped.
    config::putbool(QStringLiteral("showtest"), m_viewTestFunctions->isChecked());
    Showtest();
    return true;
}

// Version selection and names

void prefw::version1_Action(int index)
{
    selectVersion(index);
}

void prefw::version2_Action(int index)
{
    selectVersion(index);
}

void prefw::selectbox1_MouseDown()
{
    selectVersion(0);
}

void prefw::selectbox2_MouseDown()
{
    selectVersion(1);
}

void prefw::TextArea1_MouseDown(int index)
{
    selectVersion(index);
}

void prefw::selectVersion(int v)
{
    Setversion(v);
    Setenabdelay();
}

void prefw::Setversion(int v)
{
    if (vflag)
        return; // the buttons are being set by the program
    vflag = true;
    version = v;
    // Both tabs show the same choice; a version of 2 leaves every button unselected.
    version1[0]->setChecked(v == 0);
    version1[1]->setChecked(v == 1);
    version2[0]->setChecked(v == 0);
    version2[1]->setChecked(v == 1);
    vflag = false;
    send({0x02, kDeviceCommand, kSelectVersion, static_cast<std::uint8_t>(v)});
}

void prefw::Rxname(const p2sr::Frame& p)
{
    const int complete = vername.Rxname(p);
    if (complete >= 0)
        TextArea1[static_cast<std::size_t>(complete)]->setPlainText(versionName(complete));
}

QString prefw::versionName(int slot) const
{
    return vername.text(slot);
}

void prefw::Dispversion(std::uint8_t v)
{
    vflag = true;
    version1[0]->setChecked(v == 0);
    version1[1]->setChecked(v != 0);
    version2[0]->setChecked(v == 0);
    version2[1]->setChecked(v != 0);
    TextArea1[2]->setPlainText(versionName(v != 0 ? 1 : 0));
    vflag = false;
    if (enabdelay > 0)
        enabdelay = kAnsweredTicks; // the device has answered
}

// Firmware image

void prefw::kfile_Action()
{
    f = uisr::openbinfile();
    if (f.isEmpty())
        return;
    desc->setPlainText(QFileInfo(f).fileName());
    send({0x02, kDeviceCommand, kMonitor, 0x00}); // the monitor must be off for a download
    File2stream();
}

void prefw::File2stream()
{
    if (f.isEmpty())
        return;
    auto& stream = p2sr::state().stream;
    stream.reset();
    // The whole image is taken into memory now: the download sends exactly what the file
    // held at this moment, whatever happens to the file afterwards, and a file that cannot
    // be read whole (a pipe, a device, a read error) is refused here rather than sent short.
    const FirmwareImage image = FirmwareImage::load(f);
    if (!image.ok()) {
        m_focus.setEnabled(kstart, false);
        Alert::show(tr("Cannot read the firmware file %1").arg(QFileInfo(f).fileName()),
                    image.error());
        return;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(image.data());
    buffer->open(QIODevice::ReadOnly);
    stream = std::move(buffer);
    pbar->setMaximum(static_cast<int>(image.data().size()));
    pbar->setValue(0);
    m_focus.setEnabled(KReset, true);
    m_focus.setEnabled(kstart, true);
}

// Download

void prefw::kenabsw_Action()
{
    if (kmonitor->isChecked()) {
        Alert::show(QStringLiteral("Disable H/W Monitor First"));
        return;
    }
    if (!p2serial1.serialopen) {
        Alert::show(QStringLiteral("Serial Not Open"));
        return;
    }
    m_focus.setEnabled(KReset, true);
    m_focus.setEnabled(kabort, false);
    m_focus.setEnabled(kenabsw, false);
    m_focus.setEnabled(kstart, !f.isEmpty());
    m_focus.setEnabled(version2[0], false);
    m_focus.setEnabled(version2[1], false);
    send({0x01, kDeviceCommand, kEnableDownload});
    File2stream(); // a file chosen earlier is sent again from its first image byte
    m_focus.setEnabled(kfile, true);
    // The operator's next key opens the file dialog: File takes the focus once it can.
    kfile->setFocus();
}

void prefw::kstart_Action()
{
    pbar->show();
    m_focus.setEnabled(kabort, true);
    for (QWidget* key : std::initializer_list<QWidget*>{kstart, KReset, kfile, kclose})
        m_focus.setEnabled(key, false);
    // From here the device paces the download: its block requests are taken in as soon
    // as they arrive.
    p2serial1.serialthread1->p2thread = true;
    rxdatarq();
    if (p2sr::state().stream)
        kabort->show(); // an image without data has finished already
}

void prefw::rxdatarq()
{
    QUILLET_STAGE(Dispatched);
    auto& stream = p2sr::state().stream;
    if (!stream)
        return; // nothing loaded, or the download is over: nothing to send
    const QByteArray block = stream->atEnd() ? QByteArray() : stream->read(kBlockBytes);
    if (block.isEmpty()) {
        Downdone();
        return;
    }
    QByteArray frame;
    frame.reserve(kBlockBytes + 4);
    frame.append(static_cast<char>(block.size() + 1));
    frame.append(static_cast<char>(kDeviceCommand));
    frame.append(static_cast<char>(kDataBlock));
    frame.append(block);
    p2sr::appendsum(frame);
    QUILLET_STAGE(Built);
    p2sr::p2write(frame);
    showProgress(static_cast<int>(stream->pos()));
    QUILLET_STAGE(Shown);
}

// The progress bar and the byte count take their values at once, but draw them a moment
// later. Drawing straight after the write would hold up the kernel's work of passing the
// block on to the line (a pseudo-terminal's or a USB adapter's worker, which runs on this
// processor), and so the device's next request.
void prefw::showProgress(int sent)
{
    pbar->setUpdatesEnabled(false);
    lcount->setUpdatesEnabled(false);
    pbar->setValue(sent);
    lcount->setText(QString::number(pbar->value()));
    m_drawProgress.start();
}

void prefw::drawProgress()
{
    m_drawProgress.stop();
    pbar->setUpdatesEnabled(true); // each draws itself anew
    lcount->setUpdatesEnabled(true);
}

void prefw::endDownload(const QString& outcome)
{
    drawProgress();
    m_focus.setEnabled(kfile, false);
    m_focus.setEnabled(KReset, true);
    m_focus.setEnabled(kabort, false);
    m_focus.setEnabled(kstart, false);
    m_focus.setEnabled(kclose, true);
    p2sr::state().stream.reset();
    pbar->hide();
    lcount->setText(outcome);
    if (p2serial1.serialthread1)
        p2serial1.serialthread1->p2thread = false;
}

void prefw::Downdone()
{
    endDownload(QStringLiteral("Finished"));
    send({0x01, kDeviceCommand, kDataBlock});
    kabort->hide();
}

void prefw::Abort()
{
    endDownload(QStringLiteral("Aborted"));
    p2sr::p2restart();
    kabort->hide();
}

void prefw::KReset_Action()
{
    Setenabdelay();
    m_focus.setEnabled(kfile, false);
    m_focus.setEnabled(kstart, false);
    lcount->setText(QString());
    p2sr::p2reset();
    m_focus.setEnabled(kclose, true);
    Alert::show(QStringLiteral("Now enable H/W Monitor"));
}

// Device identity

void prefw::kreadeprom_Action()
{
    for (std::size_t i = 0; i < 2; ++i)
        TextArea1[i]->setPlainText(QStringLiteral("Waiting for Communication"));
    Setenabdelay();
    p2sr::p2restart(); // the device restarts and reports its names and status
}

void prefw::Disprevision(std::uint8_t major, std::uint8_t minor)
{
    corerev->setText(QStringLiteral("%1.%2").arg(major).arg(minor));
}

void prefw::Dispdate(std::uint8_t year, std::uint8_t month, std::uint8_t day)
{
    coredate->setText(uisr::byte2hex(year) + QLatin1Char('\\') + uisr::byte2hex(month) +
                      QLatin1Char('\\') + uisr::byte2hex(day));
}

void prefw::setCorerev(const QString& text)
{
    corerev->setText(text);
}

// Test, verify and hardware monitor

void prefw::deviceCommand(std::uint8_t subcommand)
{
    TextArea1[0]->clear();
    TextArea1[1]->clear();
    Setenabdelay();
    send({0x01, kDeviceCommand, subcommand});
}

void prefw::kverify_Action()
{
    deviceCommand(kVerify);
}

void prefw::ktest_Action()
{
    deviceCommand(kTest);
}

void prefw::kmonitor_Action()
{
    send({0x02, kDeviceCommand, kMonitor,
          kmonitor->isChecked() ? std::uint8_t{1} : std::uint8_t{0}});
}

void prefw::Dispmonitor(std::uint8_t state)
{
    // Showing the device's state is not the operator's click: nothing is sent back.
    m_focus.setEnabled(kmonitor, false);
    kmonitor->setChecked(state == 1);
    m_focus.setEnabled(kmonitor, true);
}

// Debug memory peek

void prefw::sendsubcmd(const QByteArray& payload, std::uint8_t subcommand)
{
    // The data count shares CMD1 with the group: at most 14 payload bytes.
    const QByteArray body = payload.left(14);
    QByteArray frame;
    frame.append(static_cast<char>(body.size() + 1));
    frame.append(static_cast<char>(kSubcommandFrame));
    frame.append(static_cast<char>(subcommand));
    frame.append(body);
    p2sr::appendsum(frame);
    p2sr::p2write(frame);
}

void prefw::dbuglen_Change()
{
    const int length = dbuglen->currentIndex();
    QByteArray payload(3, '\0');
    if (length > 0) {
        const int address = dbugaddr->text().toInt(nullptr, 16); // empty reads as 0
        payload[0] = static_cast<char>(address / 256);
        payload[1] = static_cast<char>(address & 0xFF);
        payload[2] = static_cast<char>(length);
    }
    sendsubcmd(payload, kDebugPeek);
}

void prefw::dbugaddr_TextChange()
{
    // A new address switches the peek off; the engineer picks a length to send it.
    if (dbuglen->currentIndex() != 0)
        dbuglen->setCurrentIndex(0);
}
