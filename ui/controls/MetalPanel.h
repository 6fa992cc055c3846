#pragma once
// The brushed-metal panel behind the header, the channel panel, every
// channel strip and the add-input button: a rounded plate with a dark
// gradient, fine horizontal brush lines, optional screw heads in the
// corners, a light border and a soft shadow below.
//
// The plate fills the widget less shadowMargins(), which the panel keeps
// as its contents margins: a layout set on the panel lies on the plate, and
// a widget of the plate's size plus these margins shows the whole shadow.
// Padding belongs on the layout, not on the panel's contents margins.
//
// The drawing is cached per size, screws setting and pixel ratio, so a
// repaint (for example under a meter refresh) is a single pixmap blit.
// Hidden from accessibility; its children are not.
//
// Threads: main thread only.

#include <QPixmap>
#include <QWidget>

namespace ovelith {

class MetalPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 7;
    static constexpr qreal screwInset = 9;

    explicit MetalPanel(QWidget* parent = nullptr);

    // Screw heads in the four corners; on by default.
    bool screws() const { return screws_; }
    void setScrews(bool screws);

    // The room around the plate that its shadow needs.
    static QMargins shadowMargins();
    // The plate in widget coordinates.
    QRectF plateRect() const;

    // The plate's outline for a plate of `size` at the origin.
    static QPainterPath plateShape(const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void renderCache(qreal dpr);

    bool screws_ = true;
    QPixmap cache_;
};

} // namespace ovelith
