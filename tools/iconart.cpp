// Draws Quillet's icon twice from one set of shapes: resources/quillet.svg for desktops
// that scale it, and resources/quillet.png, 256 pixels square, for those that do not:
//   build/tools/iconart resources
// The icon is ours, drawn from scratch; rerun this after changing it and commit both files.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <array>
#include <vector>

namespace {

constexpr int kSize = 256;

// A filled or stroked outline. A fill is a solid colour or a linear gradient.
struct Shape
{
    QPainterPath path;
    QBrush fill = Qt::NoBrush;
    QPen stroke = Qt::NoPen;
};

// The panel of a device: a rounded square, dark blue as the splash picture's sky.
Shape panel()
{
    Shape s;
    s.path.addRoundedRect(QRectF(16, 16, 224, 224), 40, 40);
    QLinearGradient sky(16, 16, 240, 240);
    sky.setColorAt(0, QColor(0x1F, 0x3D, 0x5C));
    sky.setColorAt(1, QColor(0x0E, 0x1B, 0x2C));
    s.fill = sky;
    return s;
}

// A lamp key, lit: the console's "Good Coms".
Shape lamp()
{
    Shape s;
    s.path.addRoundedRect(QRectF(56, 52, 144, 64), 14, 14);
    s.fill = QColor(0x80, 0xFF, 0x80);
    s.stroke = QPen(QColor(0x0B, 0x15, 0x20), 6);
    s.stroke.setJoinStyle(Qt::RoundJoin);
    return s;
}

// One line of an RS-422 differential pair; the other line is its mirror image.
Shape signalLine(bool mirrored)
{
    constexpr std::array<int, 8> kBits{1, 0, 1, 1, 0, 1, 0, 0};
    constexpr qreal kLeft = 40;
    constexpr qreal kBitWidth = 22;
    constexpr qreal kHigh = 150;
    constexpr qreal kLow = 196;
    Shape s;
    bool level = (kBits[0] != 0) != mirrored;
    s.path.moveTo(kLeft, level ? kHigh : kLow);
    for (std::size_t i = 0; i < kBits.size(); ++i) {
        const bool next = (kBits[i] != 0) != mirrored;
        const qreal x = kLeft + static_cast<qreal>(i) * kBitWidth;
        if (next != level)
            s.path.lineTo(x, next ? kHigh : kLow);
        s.path.lineTo(x + kBitWidth, next ? kHigh : kLow);
        level = next;
    }
    QColor amber(0xF2, 0xB1, 0x34);
    amber.setAlphaF(mirrored ? 0.45f : 1.0f);
    s.stroke = QPen(amber, mirrored ? 6 : 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return s;
}

std::vector<Shape> icon()
{
    return {panel(), lamp(), signalLine(true), signalLine(false)};
}

QImage drawn(const std::vector<Shape>& shapes)
{
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Shape& s : shapes) {
        p.setBrush(s.fill);
        p.setPen(s.stroke);
        p.drawPath(s.path);
    }
    return image;
}

QString number(qreal value)
{
    return QString::number(value, 'g', 6);
}

// A closed outline ends where it began; SVG is told so with Z, or its corner is left open.
QString svgPath(const QPainterPath& path)
{
    QString d;
    QPointF start;
    QPointF last;
    const auto closeIfBack = [&] {
        if (!d.isEmpty() && last == start)
            d += QStringLiteral("Z ");
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            closeIfBack();
            d += QStringLiteral("M%1 %2 ").arg(number(e.x), number(e.y));
            start = e;
        } else if (e.isLineTo()) {
            d += QStringLiteral("L%1 %2 ").arg(number(e.x), number(e.y));
        } else if (e.isCurveTo()) {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            d += QStringLiteral("C%1 %2 %3 %4 %5 %6 ")
                     .arg(number(e.x), number(e.y), number(c2.x), number(c2.y), number(end.x),
                          number(end.y));
            i += 2;
        }
        last = path.elementAt(i);
    }
    closeIfBack();
    return d.trimmed();
}

QString opacity(const QColor& c)
{
    return QString::number(c.alphaF(), 'g', 3);
}

QString colour(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

// The SVG attributes of a shape's fill; a gradient is written into defs under its id.
QString svgFill(const Shape& s, const QString& id, QString& defs)
{
    if (s.fill.style() == Qt::NoBrush)
        return QStringLiteral("fill=\"none\"");
    if (s.fill.style() == Qt::LinearGradientPattern) {
        const auto* g = static_cast<const QLinearGradient*>(s.fill.gradient());
        defs += QStringLiteral("<linearGradient id=\"%1\" gradientUnits=\"userSpaceOnUse\" "
                               "x1=\"%2\" y1=\"%3\" x2=\"%4\" y2=\"%5\">")
                    .arg(id, number(g->start().x()), number(g->start().y()),
                         number(g->finalStop().x()), number(g->finalStop().y()));
        for (const QGradientStop& stop : g->stops())
            defs += QStringLiteral("<stop offset=\"%1\" stop-color=\"%2\"/>")
                        .arg(number(stop.first), colour(stop.second));
        defs += QStringLiteral("</linearGradient>\n");
        return QStringLiteral("fill=\"url(#%1)\"").arg(id);
    }
    return QStringLiteral("fill=\"%1\" fill-opacity=\"%2\"")
        .arg(colour(s.fill.color()), opacity(s.fill.color()));
}

QString svgStroke(const QPen& pen)
{
    if (pen.style() == Qt::NoPen)
        return QStringLiteral("stroke=\"none\"");
    const QString cap = pen.capStyle() == Qt::RoundCap    ? QStringLiteral("round")
                        : pen.capStyle() == Qt::SquareCap ? QStringLiteral("square")
                                                          : QStringLiteral("butt");
    const QString join = pen.joinStyle() == Qt::RoundJoin   ? QStringLiteral("round")
                         : pen.joinStyle() == Qt::BevelJoin ? QStringLiteral("bevel")
                                                            : QStringLiteral("miter");
    return QStringLiteral("stroke=\"%1\" stroke-opacity=\"%2\" stroke-width=\"%3\" "
                          "stroke-linecap=\"%4\" stroke-linejoin=\"%5\"")
        .arg(colour(pen.color()), opacity(pen.color()), number(pen.widthF()), cap, join);
}

QString svg(const std::vector<Shape>& shapes)
{
    QString defs;
    QString body;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const Shape& s = shapes[i];
        const QString fill = svgFill(s, QStringLiteral("fill%1").arg(i), defs);
        body += QStringLiteral("<path d=\"%1\" %2 %3/>\n")
                    .arg(svgPath(s.path), fill, svgStroke(s.stroke));
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
                          "viewBox=\"0 0 %1 %1\">\n<defs>\n%2</defs>\n%3</svg>\n")
        .arg(kSize)
        .arg(defs, body);
}

} // namespace

int main(int argc, char* argv[])
{
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const std::vector<Shape> shapes = icon();

    QFile file(out.filePath(QStringLiteral("quillet.svg")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream(&file) << svg(shapes);
    return drawn(shapes).save(out.filePath(QStringLiteral("quillet.png"))) ? 0 : 1;
}
