// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/call_detection_hud.h"

#include <QBitmap>
#include <QCursor>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdint>

#include "ui/gui/box_blur.h"
#include "ui/gui/symbol_image.h"
#include "ui/gui/x11_compositing.h"

namespace zelvo::ui {

namespace {

// Paints a small notice and runs its time on screen. The view draws a shadow, a capsule, a badge
// and two lines of text; the controller owns the window and puts one view at a time into it. Each
// call goes through present, which swaps the view, finds the place from the pointer's screen and
// schedules the dismissal, while slides and fades run as frames chained through the clock. The ids
// of the pending dismissal and the next frame are kept, because both must be cancelled before a
// newer notice takes over.
constexpr int kOuterInset = 4;  // 340 x 72 outside, 332 x 64 capsule
constexpr int kPadding = 14;
constexpr int kBadgeSide = 40;
constexpr int kSpacing = 12;
constexpr int kTitleSpacing = 2;
constexpr int kShadowBlur = 12;
constexpr int kShadowOffsetY = 5;
// The animations' frame rate, about the display's.
constexpr std::chrono::milliseconds kFrameInterval{16};

// Judges by the window colour's lightness, so a custom dark palette counts as dark whatever the
// desktop's theme is called.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// The spline starts implicitly at (0, 0); the one segment gives two control points and has to end
// at (1, 1), where the animation is complete.
QEasingCurve timingCurve(bool easeOut) {
    // The standard ease-out (0, 0, 0.58, 1) and ease-in (0.42, 0, 1, 1) cubic curves.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    if (easeOut) {
        curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    } else {
        curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(1.0, 1.0), QPointF(1.0, 1.0));
    }
    return curve;
}

}  // namespace

// ---- CallDetectionHUDView ----

CallDetectionHUDView::CallDetectionHUDView(QString targetPhrase, QWidget* parent)
    : QWidget(parent),
      m_targetPhrase(std::move(targetPhrase)),
      m_title(titleText(m_targetPhrase)),
      m_subtitle(subtitleText()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The painting code derives its rectangles from width() and height(), so the view keeps
    // exactly the size of the window that holds it.
    setFixedSize(CallDetectionHUDController::panelSize);
    // One accessible element that reads the whole notice.
    setAccessibleName(accessibleText(m_targetPhrase));
}

CallDetectionHUDView::CallDetectionHUDView(QString title, QString subtitle, QString symbol, QWidget* parent)
    : QWidget(parent),
      m_title(std::move(title)),
      m_subtitle(std::move(subtitle)),
      m_symbol(std::move(symbol)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(CallDetectionHUDController::panelSize);
    setAccessibleName(m_title + QStringLiteral(". ") + m_subtitle);
}

QString CallDetectionHUDView::titleText(const QString& targetPhrase) {
    return QStringLiteral("Someone called you, ") + targetPhrase + QStringLiteral("!");
}

QString CallDetectionHUDView::subtitleText() {
    return QStringLiteral("Transparency turned on");
}

// Built apart from the painted texts so that it reads as two sentences: for "chef" the title shows
// "Someone called you, chef!", while this gives "Someone called you, chef. Transparency turned
// on."
QString CallDetectionHUDView::accessibleText(const QString& targetPhrase) {
    return QStringLiteral("Someone called you, ") + targetPhrase +
           QStringLiteral(". Transparency turned on.");
}

QSize CallDetectionHUDView::sizeHint() const {
    return CallDetectionHUDController::panelSize;
}

QRectF CallDetectionHUDView::capsuleRect() const {
    return QRectF(rect()).adjusted(kOuterInset, kOuterInset, -kOuterInset, -kOuterInset);
}

QFont CallDetectionHUDView::titleFont() const {
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont CallDetectionHUDView::subtitleFont() const {
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    return f;
}

// The text column runs from x = 4 + 14 + 40 + 12 = 70 to 340 - 4 - 14 = 322, so 252 pixels are
// left for the title. Title, gap and subtitle are centred vertically as one block, so the top
// depends on the heights of both fonts.
QRect CallDetectionHUDView::titleRect() const {
    const int left = kOuterInset + kPadding + kBadgeSide + kSpacing;
    const int right = width() - kOuterInset - kPadding;
    const QFontMetrics tm(titleFont());
    const QFontMetrics sm(subtitleFont());
    const int total = tm.height() + kTitleSpacing + sm.height();
    const int top = (height() - total) / 2;
    return QRect(left, top, right - left, tm.height());
}

QString CallDetectionHUDView::displayedTitle() const {
    return QFontMetrics(titleFont()).elidedText(m_title, Qt::ElideRight, titleRect().width());
}

// Dropping the cached shadow makes the next paint build it again through shadowImage.
void CallDetectionHUDView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        m_shadow = QImage();
    }
    QWidget::changeEvent(event);
}

// Blurring is too costly to repeat on each paint, so the result is kept until the device pixel
// ratio changes or changeEvent clears it. The returned reference is to the member and holds the
// new image after a rebuild.
const QImage& CallDetectionHUDView::shadowImage() {
    const qreal dpr = devicePixelRatioF();
    if (!m_shadow.isNull() && qFuzzyCompare(dpr, m_shadowDpr)) {
        return m_shadow;
    }
    m_shadowDpr = dpr;
    // The image is made in device pixels to stay sharp: at a ratio of 1.25, 340 x 72 becomes 425 x
    // 90. The painter is scaled by the same ratio, so the drawing below can use the widget's own
    // coordinates.
    const QSize device(qRound(width() * dpr), qRound(height() * dpr));
    QImage alpha(device, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        // The inner block ends the painter before the blur writes to the image's pixels directly.
        QPainter p(&alpha);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        const QRectF capsule = capsuleRect().translated(0, kShadowOffsetY);
        const qreal r = capsule.height() / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, qRound(255 * 0.22)));
        p.drawRoundedRect(capsule, r, r);
    }
    // A blur radius of 12 spread over three box passes of about a third each.
    boxBlurAlpha(alpha, qMax(1, qRound(kShadowBlur * dpr / 3.0)));
    m_shadow = QImage(device, QImage::Format_ARGB32_Premultiplied);
    m_shadow.fill(Qt::transparent);
    {
        QPainter p(&m_shadow);
        p.drawImage(0, 0, alpha);
        // SourceIn keeps the alpha already drawn and takes the colour from the fill, which turns
        // the blurred mask into black of varying opacity.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(m_shadow.rect(), Qt::black);
    }
    // Set last, since the steps above work in device pixels. From here on the image draws at the
    // widget's logical size.
    m_shadow.setDevicePixelRatio(dpr);
    return m_shadow;
}

void CallDetectionHUDView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // The shadow goes first so that the capsule covers its middle and it shows mainly around and
    // below the edge.
    p.drawImage(QPointF(0, 0), shadowImage());

    const QPalette pal = palette();
    const bool dark = isDark(pal);
    const QRectF capsule = capsuleRect();
    const qreal radius = capsule.height() / 2;

    // The translucent material: the window colour, mostly opaque, so the desktop shows through.
    QColor material = dark ? QColor(38, 38, 42) : QColor(248, 248, 250);
    material.setAlphaF(0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(material);
    p.drawRoundedRect(capsule, radius, radius);
    QColor stroke(255, 255, 255);
    stroke.setAlphaF(0.16);
    p.setPen(QPen(stroke, 1.0));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so moving the path in by half a pixel keeps the
    // stroke inside the capsule; the corner radius shrinks by the same half to stay parallel.
    p.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    // Icon badge.
    const QColor accent = pal.color(QPalette::Highlight);
    QColor badgeFill = accent;
    badgeFill.setAlphaF(0.15);
    const QRectF badge(kOuterInset + kPadding, (height() - kBadgeSide) / 2.0, kBadgeSide, kBadgeSide);
    p.setPen(Qt::NoPen);
    p.setBrush(badgeFill);
    p.drawEllipse(badge);
    const int glyph = 22;  // the symbol at a 19-point semibold weight
    const QPixmap symbol = symbolPixmap(m_symbol, accent, glyph, devicePixelRatioF());
    // Without a pixmap for the symbol the badge stays an empty circle. Otherwise the whole pixmap,
    // whatever its pixel size, is fitted into 22 x 22 logical pixels around the badge's centre.
    if (!symbol.isNull()) {
        p.drawPixmap(QRectF(badge.center().x() - glyph / 2.0, badge.center().y() - glyph / 2.0, glyph, glyph),
                     symbol, QRectF(symbol.rect()));
    }

    // Title and subtitle.
    const QColor primary = dark ? QColor(245, 245, 247) : QColor(29, 29, 31);
    QColor secondary = primary;
    secondary.setAlphaF(0.62);
    const QRect title = titleRect();
    p.setFont(titleFont());
    p.setPen(primary);
    p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, displayedTitle());
    const QFontMetrics sm(subtitleFont());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a title at y = 18 with
    // height 18 has its bottom at 35, and the subtitle starts at 38.
    const QRect subtitle(title.left(), title.bottom() + 1 + kTitleSpacing, title.width(), sm.height());
    p.setFont(subtitleFont());
    p.setPen(secondary);
    p.drawText(subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               sm.elidedText(m_subtitle, Qt::ElideRight, subtitle.width()));
}

// ---- placement ----

QPoint callNoticeOrigin(const std::optional<QRect>& visibleFrame) {
    if (!visibleFrame) {
        return QPoint(0, 0);
    }
    const QRect& f = *visibleFrame;
    // On a frame at (0, 0) of 1920 x 1080 this gives x = 960 - 170 = 790 and y = 104. Adding the
    // frame's own origin keeps the result right for screens placed left of or above the primary
    // one.
    const int x = f.x() + f.width() / 2 - CallDetectionHUDController::panelSize.width() / 2;
    const int y = f.y() + CallDetectionHUDController::topInset;
    return QPoint(x, y);
}

std::optional<std::size_t> callNoticeScreenIndex(const QPoint& point, const std::vector<QRect>& frames,
                                                 std::optional<std::size_t> primary) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].contains(point)) {
            return i;
        }
    }
    // The index is checked against the list, so a primary that lies outside it falls through to
    // the first frame.
    if (primary && *primary < frames.size()) {
        return primary;
    }
    if (!frames.empty()) {
        return 0;
    }
    return std::nullopt;
}

// ---- CallDetectionHUDController ----

CallDetectionHUDController::CallDetectionHUDController(QObject* parent)
    : CallDetectionHUDController(std::make_shared<EventLoopNoticeClock>(), parent) {}

CallDetectionHUDController::CallDetectionHUDController(std::shared_ptr<CallNoticeClock> clock,
                                                       QObject* parent)
    : QObject(parent), m_clock(std::move(clock)) {
    // The window has no parent and belongs to the unique_ptr; the views become its children, so
    // destroying the window also destroys the view it holds.
    m_panel = std::make_unique<QWidget>(nullptr,
                                        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                            Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    m_panel->setObjectName(QStringLiteral("CallDetectionHUD"));
    m_panel->setWindowTitle(QStringLiteral("Zelvo call notice"));
    m_panel->setAttribute(Qt::WA_TranslucentBackground);
    m_panel->setAttribute(Qt::WA_ShowWithoutActivating);
    m_panel->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    // Closing the last ordinary window may quit the application even if this window exists, as it
    // does not count as one that keeps it running.
    m_panel->setAttribute(Qt::WA_QuitOnClose, false);
    m_panel->setFocusPolicy(Qt::NoFocus);
    m_panel->setFixedSize(panelSize);
    m_panel->winId();  // creates the native window now, so the first call shows it quickly
}

CallDetectionHUDController::~CallDetectionHUDController() {
    // The clock may outlive the controller: nothing scheduled may call back into it.
    if (m_dismissWorkItem) {
        m_clock->cancel(*m_dismissWorkItem);
    }
    stopAnimation();
}

void CallDetectionHUDController::show(const QString& targetPhrase) {
    if (QThread::currentThread() != thread()) {
        qFatal("CallDetectionHUDController::show must be called on the GUI thread");
    }
    // The view is created as a child of the panel and handed to present, which deletes it when the
    // next one arrives. The signal follows once the window is on screen.
    present(new CallDetectionHUDView(targetPhrase, m_panel.get()));
    emit noticeShown(targetPhrase);
}

void CallDetectionHUDController::showMessage(const QString& title, const QString& subtitle,
                                             const QString& symbol) {
    if (QThread::currentThread() != thread()) {
        qFatal("CallDetectionHUDController::showMessage must be called on the GUI thread");
    }
    // No noticeShown here: that signal stands for a detected call, and listeners would take a
    // plain message for one.
    present(new CallDetectionHUDView(title, subtitle, symbol, m_panel.get()));
}

// Takes over the view. The order matters: the old dismissal and animation are cancelled first, so
// neither can hide or move the window while the new notice is set up.
void CallDetectionHUDController::present(CallDetectionHUDView* view) {
    if (m_dismissWorkItem) {
        m_clock->cancel(*m_dismissWorkItem);
        m_dismissWorkItem.reset();
    }

    // A running fade-in jumps to its end below; a running hide animation is stopped together
    // with its withdrawal of the window, so this call gets its full time on screen.
    stopAnimation();

    delete m_view;
    m_view = view;
    m_view->move(0, 0);
    m_view->show();
    m_panel->setAccessibleName(m_view->accessibleName());

    QScreen* screen = activeScreen();
    const QPoint origin = targetOrigin(screen);
    if (screen && m_panel->screen() != screen) {
        m_panel->setScreen(screen);
    }

    // Without a compositor the clear corners would show black: cut the window to the capsule.
    if (isCompositingActive()) {
        // Compositing is asked about for each notice, so a mask left from an earlier one has to be
        // removed once a compositor runs.
        m_panel->clearMask();
    } else {
        const QRect capsule = QRect(QPoint(0, 0), panelSize).adjusted(4, 4, -4, -4);
        QBitmap mask(panelSize);
        mask.fill(Qt::color0);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::color1);
        p.drawRoundedRect(capsule, capsule.height() / 2.0, capsule.height() / 2.0);
        p.end();
        m_panel->setMask(mask);
    }

    if (!m_panel->isVisible()) {
        const QPoint start = origin - QPoint(0, slideInOffset);
        // Opacity and position are set before the window is shown; otherwise it could flash fully
        // opaque before the first frame of the animation.
        m_panel->setWindowOpacity(0.0);
        m_panel->move(start);
        m_panel->show();
        m_panel->raise();
        animate(start, 0.0, origin, 1.0, false);
    } else {
        // An open notice does not slide in again: it goes straight to its place at full opacity,
        // even from the middle of a fade, and its new text is there at once.
        m_panel->move(origin);
        m_panel->setWindowOpacity(1.0);
        m_panel->raise();
    }

    // The wait includes the 200 ms slide-in, and the hide takes another 200 ms, so the window is
    // gone about 2.7 s after the call. The id is cleared as the task runs, because it no longer
    // names anything to cancel. The origin is captured, so the notice leaves from where it was
    // placed even if the pointer has since moved to another screen.
    m_dismissWorkItem = m_clock->callAfter(visibleDuration, [this, origin] {
        m_dismissWorkItem.reset();
        dismiss(origin);
    });
}

QScreen* CallDetectionHUDController::activeScreen() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> frames;
    frames.reserve(static_cast<std::size_t>(screens.size()));
    std::optional<std::size_t> primary;
    for (qsizetype i = 0; i < screens.size(); ++i) {
        // The full geometry is used to find the pointer, so that it also matches over a desktop
        // panel; targetOrigin then uses the available area to keep the notice clear of such
        // panels.
        frames.push_back(screens[i]->geometry());
        if (screens[i] == QGuiApplication::primaryScreen()) {
            primary = static_cast<std::size_t>(i);
        }
    }
    const auto index = callNoticeScreenIndex(QCursor::pos(), frames, primary);
    return index ? screens[static_cast<qsizetype>(*index)] : nullptr;
}

QPoint CallDetectionHUDController::targetOrigin(QScreen* screen) const {
    return callNoticeOrigin(screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt);
}

void CallDetectionHUDController::dismiss(QPoint origin) {
    if (!m_panel->isVisible()) {
        return;
    }
    stopAnimation();
    // Starts from the window's present position and opacity rather than from assumed ones, so
    // there is no jump if it is not quite at its place.
    animate(m_panel->pos(), m_panel->windowOpacity(), origin - QPoint(0, riseOutOffset), 0.0, true);
}

void CallDetectionHUDController::animate(QPoint fromOrigin, qreal fromOpacity, QPoint toOrigin,
                                         qreal toOpacity, bool hides) {
    // Replaces the stored run without cancelling its next frame, so callers stop any running
    // animation first. The first frame is applied at once and sets the start values.
    m_animation = Animation{fromOrigin, fromOpacity, toOrigin, toOpacity, hides, m_clock->now()};
    animationFrame();
}

void CallDetectionHUDController::animationFrame() {
    Animation& a = *m_animation;
    const auto elapsed = m_clock->now() - a.start;
    // Progress comes from the clock and not from a count of frames, so late frames skip ahead
    // instead of making the animation longer.
    const qreal progress = std::min(1.0, static_cast<qreal>(elapsed.count()) / animationDuration.count());
    // The fade-in eases out, the hide eases in; the last frame lands on the end values exactly.
    const qreal t = progress < 1.0 ? timingCurve(!a.hides).valueForProgress(progress) : 1.0;
    // Rounding happens only when the window is moved: from y = 96 to 104, t = 0.4 gives 99.2,
    // which lands on 99.
    const QPointF pos = QPointF(a.fromOrigin) + (QPointF(a.toOrigin) - QPointF(a.fromOrigin)) * t;
    m_panel->move(pos.toPoint());
    m_panel->setWindowOpacity(a.fromOpacity + (a.toOpacity - a.fromOpacity) * t);
    // Each frame schedules the next one. With exact 16 ms steps the frame at 192 ms waits just 8
    // ms, so the last one falls at 200 ms.
    if (elapsed < animationDuration) {
        // The last frame falls on the animation's end.
        a.nextFrame = m_clock->callAfter(std::min(kFrameInterval, animationDuration - elapsed),
                                         [this] { animationFrame(); });
        return;
    }
    // Copied before the reset, which destroys the animation that `a` refers to. The signal comes
    // last, so a slot that shows a new notice finds the window hidden and no animation running.
    const bool hides = a.hides;
    m_animation.reset();
    if (hides) {
        m_panel->hide();
        emit noticeHidden();
    }
}

// Leaves the window at the position and opacity it has reached; the caller decides what follows.
// Does nothing when no animation runs.
void CallDetectionHUDController::stopAnimation() {
    // A stopped hide never withdraws the window.
    if (m_animation) {
        m_clock->cancel(m_animation->nextFrame);
        m_animation.reset();
    }
}

}  // namespace zelvo::ui
