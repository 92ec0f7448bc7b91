#pragma once

#include <QFontMetrics>
#include <QProxyStyle>
#include <QRect>
#include <QString>
#include <optional>

class QStyleOptionProgressBar;

// The application's style, for a progress bar that advances often. Where the bar's groove
// lies depends on the width of its text, which the style measures by shaping the text
// anew; the bar asks for the groove with every new value, to learn whether it must redraw.
// The groove is kept with everything it was worked out from but the value, so only a new
// place, font, state or text measures again. Everything else is the application's style.
class ProgressStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    [[nodiscard]] QRect subElementRect(SubElement element, const QStyleOption* option,
                                       const QWidget* widget) const override;

private:
    struct Groove
    {
        QRect rect;
        State state;
        Qt::LayoutDirection direction;
        QFontMetrics metrics;
        QString text;
        Qt::Alignment alignment;
        bool textVisible;
        bool inverted;
        bool bottomToTop;
        int minimum;
        int maximum;
        const QWidget* widget;
        QRect groove;

        [[nodiscard]] bool workedOutFrom(const QStyleOptionProgressBar& bar,
                                         const QWidget* of) const;
    };
    mutable std::optional<Groove> m_groove;
};
