#include "App.h"
#include "World.h"
#include "XSession.h"
#include "litkey.h"
#include "prefw.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QtMath>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

// The lamp keys and the splash picture on a scaled screen (QT_SCALE_FACTOR 1.5 or 2), as a
// real X server (an Xvfb of the suite's own) shows them. A drawing made at the key's own
// pixels and stretched to the screen's comes out blocky: every screen pixel taken from one
// key pixel has that pixel's colour. Drawn at the screen's pixels, the caption's and the
// picture's edges fall between them.
namespace {

// What the X server shows of a widget, in the screen's pixels.
QImage onScreen(const QWidget& widget)
{
    const QPoint at = widget.mapTo(widget.window(), QPoint(0, 0));
    return widget.screen()
        ->grabWindow(widget.window()->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Screen pixels side by side (or one above the other) that come from the same pixel of the
// widget and still differ in colour. A drawing stretched from the widget's pixels to the
// screen's has none. Which screen pixels share a widget pixel depends on where the
// stretching samples (at 1.5: columns 0 and 1, or 1 and 2), so every way is tried and the
// fewest count.
int detailFinerThanAPixel(const QImage& image, qreal ratio)
{
    int fewest = image.width() * image.height() * 2;
    for (const qreal offset : {0.0, 0.25, 0.5, 0.75}) {
        const auto samePixel = [ratio, offset](int a, int b) {
            return qFloor((a + offset) / ratio) == qFloor((b + offset) / ratio);
        };
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (x + 1 < image.width() && samePixel(x, x + 1) &&
                    image.pixel(x, y) != image.pixel(x + 1, y))
                    ++count;
                if (y + 1 < image.height() && samePixel(y, y + 1) &&
                    image.pixel(x, y) != image.pixel(x, y + 1))
                    ++count;
            }
        }
        fewest = std::min(fewest, count);
    }
    return fewest;
}

// How much a picture changes from each pixel to the next, summed over the picture: its
// edges and fine lines. Stretching a smaller copy softens them and the sum drops.
double edgeEnergy(const QImage& image)
{
    double sum = 0;
    for (int y = 0; y + 1 < image.height(); ++y) {
        for (int x = 0; x + 1 < image.width(); ++x) {
            const int here = qGray(image.pixel(x, y));
            sum += std::abs(qGray(image.pixel(x + 1, y)) - here) +
                   std::abs(qGray(image.pixel(x, y + 1)) - here);
        }
    }
    return sum;
}

QSize screenPixels(const QSize& size, qreal ratio)
{
    return {qCeil(size.width() * ratio), qCeil(size.height() * ratio)};
}

} // namespace

class TestScale : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void splashPictureAtTheScreensPixels();
    void lampKeysAtTheScreensPixels();

private:
    qreal m_ratio = 1;
};

void TestScale::initTestCase()
{
    m_ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    QVERIFY2(m_ratio > 1, "the suite runs on a scaled screen (QT_SCALE_FACTOR 1.5 or 2)");
}

void TestScale::splashPictureAtTheScreensPixels()
{
    World world;
    world.start();
    QVERIFY(QTest::qWaitForWindowExposed(world.splash.get()));
    const QLabel* well = world.splash->ImageWell1;

    const QPixmap picture = well->pixmap();
    QCOMPARE(picture.devicePixelRatio(), m_ratio);
    QCOMPARE(picture.size(), screenPixels(QSize(571, 341), m_ratio));
    // The shipped picture has the pixels for it: its shown part is more than twice the well.
    const QImage shipped(app::main::picturePath());
    QVERIFY(shipped.width() >= 2 * 571 && shipped.height() >= 2 * 341);

    // On the X server the well shows the picture with the screen's own pixels: close to the
    // shown part of the picture scaled straight to the well's size in screen pixels, not a
    // smaller copy stretched (which loses the picture's fine lines and the title's edges).
    const QImage shown = onScreen(*well);
    QCOMPARE(shown.size(), screenPixels(well->size(), m_ratio));
    const QImage straight =
        shipped.copy(0, 0, 1650, 980)
            .scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_RGB32);
    const double sharpness = edgeEnergy(shown) / edgeEnergy(straight);
    QVERIFY2(sharpness > 0.97, qPrintable(QString::number(sharpness)));
}

void TestScale::lampKeysAtTheScreensPixels()
{
    World world;
    world.start();
    world.splash->BevelButton1->click();
    prefw& console = world.console();
    console.kabort->show(); // as during a download
    QVERIFY(QTest::qWaitForWindowExposed(&console));

    for (litkey* key : {console.kcoms, console.kabort}) {
        QCOMPARE(key->image().devicePixelRatio(), m_ratio);
        QCOMPARE(key->image().size(), screenPixels(key->size(), m_ratio));
        QCOMPARE(key->grab().devicePixelRatio(), m_ratio);
        QCOMPARE(key->grab().size(), screenPixels(key->size(), m_ratio));

        // On the X server the key shows its drawing pixel for pixel, not stretched: every
        // pixel the drawing covers (all but the rounded corners) is on the screen as drawn.
        QTRY_VERIFY(!onScreen(*key).isNull());
        const QImage shown = onScreen(*key);
        const QImage& drawn = key->image();
        QCOMPARE(shown.size(), drawn.size());
        int unlike = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb pixel = drawn.pixel(x, y);
                if (qAlpha(pixel) == 255 && (pixel & 0xFFFFFF) != (shown.pixel(x, y) & 0xFFFFFF))
                    ++unlike;
            }
        }
        QCOMPARE(unlike, 0);
        // And the caption's edges fall between the key's own pixels. (At 1.5 a stretched key
        // can show such edges as well, where the stretching samples unevenly.)
        const int detail = detailFinerThanAPixel(shown, m_ratio);
        QVERIFY2(detail > 40,
                 qPrintable(key->caption + QStringLiteral(": ") + QString::number(detail)));
    }
}

int main(int argc, char* argv[])
{
    if (!XSession::haveTools({QStringLiteral("Xvfb"), QStringLiteral("xprop")},
                             QStringLiteral("the xvfb and x11-utils packages")))
        return 0;
    XSession session;
    if (!session.start(QSize(2560, 1600), false)) {
        std::fprintf(stderr, "FAIL: Xvfb did not start: %s\n", qPrintable(session.failure));
        return 1;
    }
    session.useForThisProcess();
    // The scale comes from the test's registration (1.5 or 2); run by hand, 2.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    App app(argc, argv);
    TestScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scale.moc"
