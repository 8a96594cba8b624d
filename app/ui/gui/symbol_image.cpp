// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/symbol_image.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

// The symbols are compiled into this static library; register them before the first lookup,
// since nothing else references the resource's initialiser and the linker would drop it.
static void initSymbolResource() {
    // The macro cannot be used inside a namespace, hence this function at global scope.
    Q_INIT_RESOURCE(symbols);
}

namespace zelvo::ui {

namespace {

void ensureResource() {
    // A function-local static is initialised once, even with several threads; the comma expression
    // just gives it a value.
    static const bool once = (initSymbolResource(), true);
    (void)once;
}

QString resourcePath(const QString& name) {
    return QStringLiteral(":/symbols/") + name;
}

// Renders on demand so the symbol stays sharp at every size and device pixel ratio.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor color, QColor disabledColor)
        : m_name(std::move(name)), m_color(color), m_disabledColor(disabledColor) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The symbol stays square and centred: in a 40 by 20 rectangle it is 20 wide and starts 10
        // from the left.
        const int side = qMin(rect.width(), rect.height());
        // The painter's device decides the ratio, so the bitmap has one pixel for each device
        // pixel.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap pm =
            symbolPixmap(m_name, mode == QIcon::Disabled ? m_disabledColor : m_color, side, dpr);
        const QPoint topLeft(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
        painter->drawPixmap(QRect(topLeft, QSize(side, side)), pm);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        const int side = qMin(size.width(), size.height());
        return symbolPixmap(m_name, mode == QIcon::Disabled ? m_disabledColor : m_color, side);
    }

    // The size counts device pixels, while symbolPixmap wants logical ones and multiplies by the
    // scale itself: 48 at scale 2 is passed on as 24 and drawn at 48 again.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const int side = qMin(size.width(), size.height());
        return symbolPixmap(m_name, mode == QIcon::Disabled ? m_disabledColor : m_color,
                            qRound(side / qMax(scale, 1.0)), scale);
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color, m_disabledColor); }

private:
    QString m_name;
    QColor m_color;
    QColor m_disabledColor;
};

}  // namespace

void ensureIconResources() {
    ensureResource();
}

bool hasSymbol(const QString& name) {
    ensureResource();
    // An empty name would test the symbol folder itself rather than a symbol.
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QPixmap symbolPixmap(const QString& name, const QColor& color, int pixelSize, qreal devicePixelRatio) {
    if (!hasSymbol(name) || pixelSize <= 0) {
        return {};
    }
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid()) {
        return {};
    }
    // Rounded to whole device pixels, and at least one: 15 at ratio 1.25 is 18.75 and becomes 19.
    const int device = qMax(1, qRound(pixelSize * devicePixelRatio));
    QImage image(device, device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is converted below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, device, device));
        // The symbols are drawn in black; keep their coverage and paint it in the wanted colour.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Set last, so that the pixmap reports its logical size to layouts and painters.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(const QString& name, const QColor& color, const QColor& disabledColor) {
    if (!hasSymbol(name)) {
        return {};
    }
    // QIcon takes ownership of the engine. The existence test above means a missing symbol gives a
    // null icon, not one that paints nothing.
    return QIcon(new SymbolIconEngine(name, color, disabledColor));
}

// The order of the names is the order of preference.
QString firstAvailableSymbol(std::initializer_list<QString> names) {
    for (const auto& n : names) {
        if (hasSymbol(n)) {
            return n;
        }
    }
    return {};
}

}  // namespace zelvo::ui
