#include "ProgressStyle.h"

#include <QApplication>
#include <QImage>
#include <QProgressBar>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTest>
#include <memory>

namespace {

// The application's style, counting how often it is asked where a progress bar's groove
// lies.
class CountingStyle : public QProxyStyle
{
public:
    CountingStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
    mutable int grooves = 0;

    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override
    {
        if (element == SE_ProgressBarGroove)
            ++grooves;
        return QProxyStyle::subElementRect(element, option, widget);
    }
};

QImage drawn(QProgressBar& bar)
{
    return bar.grab().toImage();
}

} // namespace

class TestProgressStyle : public QObject
{
    Q_OBJECT

private slots:
    void drawsAsTheApplicationStyle_data();
    void drawsAsTheApplicationStyle();
    void measuresAgainOnlyForAChange();
};

void TestProgressStyle::drawsAsTheApplicationStyle_data()
{
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("textVisible");

    QTest::newRow("empty") << 65536 << 0 << true;
    QTest::newRow("a block in") << 65536 << 8 << true;
    QTest::newRow("half") << 65536 << 32768 << true;
    QTest::newRow("full") << 65536 << 65536 << true;
    QTest::newRow("a short image, part way") << 10 << 8 << true;
    QTest::newRow("without its text") << 65536 << 40000 << false;
}

// A bar with the steady style looks exactly like one with the application's style, at
// every value, also when the value moves on from where the groove was worked out.
void TestProgressStyle::drawsAsTheApplicationStyle()
{
    QFETCH(int, maximum);
    QFETCH(int, value);
    QFETCH(bool, textVisible);

    QProgressBar plain;
    QProgressBar steady;
    ProgressStyle style;
    steady.setStyle(&style);
    for (QProgressBar* bar : {&plain, &steady}) {
        bar->setGeometry(30, 365, 288, 20);
        bar->setRange(0, maximum);
        bar->setTextVisible(textVisible);
        bar->setValue(value > 0 ? value - 1 : 1); // the groove worked out at another value
        bar->setValue(value);
    }
    const QImage expected = drawn(plain);
    QVERIFY(!expected.isNull());
    QCOMPARE(drawn(steady), expected);
}

// While the bar's text stays, a new value asks the style for the groove no more; a new
// text, place or font does.
void TestProgressStyle::measuresAgainOnlyForAChange()
{
    auto* counting = new CountingStyle;
    ProgressStyle style(counting); // owns counting
    QProgressBar bar;
    bar.setStyle(&style);
    bar.setGeometry(30, 365, 288, 20);
    bar.setRange(0, 65536);
    bar.show(); // a bar that is drawn asks for its groove to learn whether to draw again
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    bar.setValue(8);
    const int first = counting->grooves;
    QVERIFY(first > 0);
    for (int value = 16; value <= 640; value += 8) // 0 % throughout
        bar.setValue(value);
    QCOMPARE(counting->grooves, first);

    bar.setValue(656); // 1 %: a new text, which the bar draws at once
    bar.setValue(664);
    QVERIFY(counting->grooves > first);
    const int texts = counting->grooves;
    bar.resize(200, 20);
    bar.setValue(672);
    QVERIFY(counting->grooves > texts);
    const int places = counting->grooves;
    QFont bigger = bar.font();
    bigger.setPointSizeF(bigger.pointSizeF() * 2);
    bar.setFont(bigger);
    bar.setValue(680);
    QVERIFY(counting->grooves > places);
}

QTEST_MAIN(TestProgressStyle)
#include "tst_progressstyle.moc"
