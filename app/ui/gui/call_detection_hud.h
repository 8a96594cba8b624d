// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "ui/gui/call_notice_clock.h"

class QScreen;

namespace zelvo::ui {

// The content of the call notice: an ear badge, "Someone called you, <phrase>!" and
// "Transparency turned on", on a translucent capsule. English in both interface languages.
class CallDetectionHUDView final : public QWidget {
    Q_OBJECT
public:
    explicit CallDetectionHUDView(QString targetPhrase, QWidget* parent = nullptr);
    // Another short message in the notice's look (the shortcut's mode change): its own title,
    // subtitle and symbol; targetPhrase() is empty.
    CallDetectionHUDView(QString title, QString subtitle, QString symbol, QWidget* parent = nullptr);

    const QString& targetPhrase() const { return m_targetPhrase; }
    static QString titleText(const QString& targetPhrase);
    static QString subtitleText();
    static QString accessibleText(const QString& targetPhrase);

    // The title as painted in the available width (cut with an ellipsis at the end).
    QString displayedTitle() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRectF capsuleRect() const;
    QRect titleRect() const;
    QFont titleFont() const;
    QFont subtitleFont() const;
    const QImage& shadowImage();

    QString m_targetPhrase;
    QString m_title;
    QString m_subtitle;
    QString m_symbol = QStringLiteral("ear.badge.waveform");
    QImage m_shadow;
    qreal m_shadowDpr = 0;
};

// Where the notice goes: centred on the visible frame, its top edge topInset below the frame's
// top; (0, 0) without a screen. Qt coordinates (y grows downwards); the result is the top-left.
QPoint callNoticeOrigin(const std::optional<QRect>& visibleFrame);

// Index of the first frame that contains point, else of the primary one, else the first;
// absent when there are no frames.
std::optional<std::size_t> callNoticeScreenIndex(const QPoint& point, const std::vector<QRect>& frames,
                                                 std::optional<std::size_t> primary);

// Shows the call notice on the screen under the pointer and hides it 2.5 s after the latest call.
// The notice never takes focus, lets clicks through and stays above full-screen windows (it
// bypasses the window manager). The wait and the animations run on the clock it is given (the event
// loop's by default). GUI thread only.
class CallDetectionHUDController final : public QObject {
    Q_OBJECT
public:
    static constexpr QSize panelSize{340, 72};
    static constexpr int topInset = 104;
    static constexpr std::chrono::milliseconds visibleDuration{2500};
    static constexpr std::chrono::milliseconds animationDuration{200};
    static constexpr int slideInOffset = 8;  // starts this far above its place
    static constexpr int riseOutOffset = 6;  // ends this far above its place

    explicit CallDetectionHUDController(QObject* parent = nullptr);
    explicit CallDetectionHUDController(std::shared_ptr<CallNoticeClock> clock, QObject* parent = nullptr);
    ~CallDetectionHUDController() override;
    CallDetectionHUDController(const CallDetectionHUDController&) = delete;
    CallDetectionHUDController& operator=(const CallDetectionHUDController&) = delete;

    // Shows or refreshes the notice for the phrase. Must be called on the GUI thread.
    void show(const QString& targetPhrase);
    // Shows a short message the same way, for the same time (a later call replaces it).
    void showMessage(const QString& title, const QString& subtitle, const QString& symbol);

    // The notice window (hidden until the first show). For inspection; owned by the controller.
    QWidget* panel() const { return m_panel.get(); }
    CallDetectionHUDView* view() const { return m_view; }
    bool isHidePending() const { return m_dismissWorkItem.has_value(); }
    bool isFadingOut() const { return m_animation && m_animation->hides; }

signals:
    // The notice became visible for a call (emitted by show() after mapping the window).
    void noticeShown(const QString& targetPhrase);
    // The hide animation finished and the window was withdrawn.
    void noticeHidden();

private:
    // One run of the slide-and-fade: the fade-in (ease-out) or the hide (ease-in).
    struct Animation {
        QPoint fromOrigin;
        qreal fromOpacity;
        QPoint toOrigin;
        qreal toOpacity;
        bool hides;
        std::chrono::milliseconds start;
        CallNoticeClock::TaskId nextFrame = 0;
    };

    void present(CallDetectionHUDView* view);
    QScreen* activeScreen() const;
    QPoint targetOrigin(QScreen* screen) const;
    void dismiss(QPoint origin);
    void animate(QPoint fromOrigin, qreal fromOpacity, QPoint toOrigin, qreal toOpacity, bool hides);
    void animationFrame();
    void stopAnimation();

    std::shared_ptr<CallNoticeClock> m_clock;
    std::unique_ptr<QWidget> m_panel;
    QPointer<CallDetectionHUDView> m_view;
    std::optional<CallNoticeClock::TaskId> m_dismissWorkItem;
    std::optional<Animation> m_animation;
};

}  // namespace zelvo::ui
