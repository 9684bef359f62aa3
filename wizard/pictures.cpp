#include "wizard/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace Talvex::Wizard {
namespace {

const QColor kBlue(0x1f, 0x5f, 0xa8);
const QColor kLightBlue(0x6f, 0xa8, 0xe0);

// An envelope in `box`, with a document arrow leaving it to the upper right:
// a PST's mail on its way to the server.
void DrawEnvelope(QPainter& p, const QRectF& box, const QColor& paper, const QColor& ink) {
    p.setPen(QPen(ink, box.width() / 24.0));
    p.setBrush(paper);
    p.drawRoundedRect(box, box.width() / 16.0, box.width() / 16.0);
    QPainterPath flap;
    flap.moveTo(box.topLeft());
    flap.lineTo(box.center().x(), box.top() + box.height() * 0.58);
    flap.lineTo(box.topRight());
    p.setBrush(Qt::NoBrush);
    p.drawPath(flap);
}

void DrawArrow(QPainter& p, QPointF from, QPointF to, const QColor& color, qreal width) {
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(from, to);
    const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF n(-d.y(), d.x());
    QPolygonF head({to + d * width, to - d * width * 1.5 + n * width * 1.5, to - d * width * 1.5 - n * width * 1.5});
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawPolygon(head);
}

}  // namespace

QPixmap LogoPixmap() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    DrawEnvelope(p, QRectF(10, 24, 34, 24), Qt::white, kBlue.darker(130));
    DrawArrow(p, QPointF(34, 30), QPointF(50, 14), QColor(0xff, 0xc1, 0x3b), 4);
    return pixmap;
}

QPixmap WatermarkPixmap() {
    // The wizard is at least as tall as this strip, so it stays modest.
    QPixmap pixmap(164, 420);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fade(0, 0, 0, 420);
    fade.setColorAt(0, kBlue);
    fade.setColorAt(1, kLightBlue);
    p.fillRect(pixmap.rect(), fade);
    // A few envelopes rising towards the top: the import under way.
    const QColor paper(255, 255, 255, 70);
    const QColor ink(255, 255, 255, 140);
    DrawEnvelope(p, QRectF(22, 300, 60, 42), paper, ink);
    DrawEnvelope(p, QRectF(86, 210, 46, 32), paper, ink);
    DrawEnvelope(p, QRectF(40, 128, 34, 24), paper, ink);
    DrawArrow(p, QPointF(70, 292), QPointF(104, 252), QColor(255, 255, 255, 160), 3);
    DrawArrow(p, QPointF(98, 202), QPointF(70, 162), QColor(255, 255, 255, 160), 3);
    return pixmap;
}

QIcon ProgramIcon() { return QIcon(LogoPixmap()); }

}  // namespace Talvex::Wizard
