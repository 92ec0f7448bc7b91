/*
 * Caches the progress bar's groove rectangle. While every field of the bar's option except its
 * value, and the widget, match those it was worked out from, subElementRect returns the stored
 * groove; otherwise it asks QProxyStyle and stores the answer with the new fields. There is one
 * cache for the whole style, so two bars drawn in turn work the groove out each time.
 */
#include "ProgressStyle.h"

#include <QStyleOptionProgressBar>

bool ProgressStyle::Groove::workedOutFrom(const QStyleOptionProgressBar& bar,
                                          const QWidget* of) const
{
    // The progress value is left out, so a bar that only advances reuses the groove.
    return bar.rect == rect && bar.state == state && bar.direction == direction &&
           bar.fontMetrics == metrics && bar.text == text && bar.textAlignment == alignment &&
           bar.textVisible == textVisible && bar.invertedAppearance == inverted &&
           bar.bottomToTop == bottomToTop && bar.minimum == minimum && bar.maximum == maximum &&
           of == widget;
}

QRect ProgressStyle::subElementRect(SubElement element, const QStyleOption* option,
                                    const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    // Other elements, and options that are not a progress bar's, go straight to the base style.
    if (element != SE_ProgressBarGroove || !bar)
        return QProxyStyle::subElementRect(element, option, widget);
    if (!m_groove || !m_groove->workedOutFrom(*bar, widget)) {
        m_groove = Groove{bar->rect,
                          bar->state,
                          bar->direction,
                          bar->fontMetrics,
                          bar->text,
                          bar->textAlignment,
                          bar->textVisible,
                          bar->invertedAppearance,
                          bar->bottomToTop,
                          bar->minimum,
                          bar->maximum,
                          widget,
                          QProxyStyle::subElementRect(element, option, widget)};
    }
    return m_groove->groove;
}
