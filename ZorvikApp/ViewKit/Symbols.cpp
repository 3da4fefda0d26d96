/*
 * Draws named icons from vector paths on a small grid and hands them out as direct painting,
 * pixmaps or icons. A compile-time table sorted by name pairs a name with a drawing function, and
 * a binary search finds the entry. Painting and pixmaps then ask a per-thread cache for the
 * finished image, and a miss is drawn through a Pen into a fresh transparent image. The icon
 * engine keeps an entry and a colour and paints along the same route, so its size and pixel ratio
 * are settled at paint time.
 */
#include "ZorvikApp/ViewKit/Symbols.h"

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <tuple>

namespace zorvik::app::Symbols {

namespace {

// Symbols are drawn on a 24 x 24 grid. A pen stroke is 1.8 units wide with
// round ends; `solid` fills; `cut` removes what the shape covers, so marks
// inside filled symbols show what lies beneath.
class Pen {
public:
    Pen(QPainter& painter, const QColor& colour) : painter_(painter), colour_(colour) {}

    void line(double x1, double y1, double x2, double y2) {
        stroke([&](QPainterPath& path) {
            path.moveTo(x1, y1);
            path.lineTo(x2, y2);
        });
    }
    void polyline(std::initializer_list<QPointF> points) {
        stroke([&](QPainterPath& path) {
            auto it = points.begin();
            path.moveTo(*it);
            for (++it; it != points.end(); ++it) {
                path.lineTo(*it);
            }
        });
    }
    void circle(double cx, double cy, double r) {
        stroke([&](QPainterPath& path) { path.addEllipse(QPointF(cx, cy), r, r); });
    }
    void roundedRect(double x, double y, double w, double h, double r) {
        stroke([&](QPainterPath& path) { path.addRoundedRect(QRectF(x, y, w, h), r, r); });
    }
    // The callback fills an empty path in grid units, which is then outlined. It runs before this
    // method returns, so the shape methods can let their lambdas capture arguments by reference.
    void stroke(const std::function<void(QPainterPath&)>& build) {
        QPainterPath path;
        build(path);
        painter_.strokePath(path, pen());
    }
    void solid(const std::function<void(QPainterPath&)>& build) {
        QPainterPath path;
        build(path);
        painter_.fillPath(path, colour_);
    }
    void dot(double cx, double cy, double r) {
        solid([&](QPainterPath& path) { path.addEllipse(QPointF(cx, cy), r, r); });
    }
    // Everything drawn inside `marks` is removed from what was drawn before.
    void cut(const std::function<void()>& marks) {
        const auto mode = painter_.compositionMode();
        // DestinationOut scales what is already there by one minus the alpha of the new shape, so
        // the hue of the pen plays no part. The old mode is put back afterwards, so later marks
        // add again.
        painter_.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        marks();
        painter_.setCompositionMode(mode);
    }

private:
    QPen pen() const {
        // The width is in grid units and grows with the painter's scale: at side 48 the factor is
        // 2 and the stroke is 3.6 device-independent pixels wide.
        QPen pen(colour_, 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        return pen;
    }

    // Held by reference: the painter must outlive the Pen, as it does in draw.
    QPainter& painter_;
    QColor colour_;
};

void magnifier(Pen& pen) {
    pen.circle(10.5, 10.5, 6.2);
    pen.line(15.2, 15.2, 20.5, 20.5);
}

// Round ends carry the bar 0.9 units past both points. With top 9.5, bottom 14 and dotY 17 it
// covers 8.6 to 14.9, and the dot starts at 15.8, which leaves a gap of 0.9.
void exclamation(Pen& pen, double cx, double top, double bottom, double dotY) {
    pen.line(cx, top, cx, bottom);
    pen.dot(cx, dotY, 1.2);
}

// Takes a path instead of a Pen, so the same outline can be handed to both stroke and solid.
void triangle(QPainterPath& path) {
    path.moveTo(12, 3.5);
    path.lineTo(21.2, 20);
    path.lineTo(2.8, 20);
    path.closeSubpath();
}

void folderOutline(QPainterPath& path) {
    path.moveTo(3, 6);
    path.lineTo(9, 6);
    path.lineTo(11, 8);
    path.lineTo(21, 8);
    path.lineTo(21, 19);
    path.lineTo(3, 19);
    path.closeSubpath();
}

void photoFrame(Pen& pen, double x, double y, double w, double h) {
    pen.roundedRect(x, y, w, h, 2);
    pen.polyline({{x, y + h - 2.5},
                  {x + w * 0.33, y + h * 0.45},
                  {x + w * 0.55, y + h * 0.75},
                  {x + w * 0.72, y + h * 0.55},
                  {x + w, y + h - 2.5}});
    pen.dot(x + w * 0.74, y + h * 0.3, 1.4);
}

void badge(Pen& pen) {
    // A filled disc at the top right with an exclamation mark cut out of it.
    pen.cut([&] { pen.dot(18.5, 6, 6); });
    // The first cut has radius 6 and this disc 4.6, which leaves a clear ring 1.4 units wide
    // between the badge and the picture. Call badge last: the cut can only remove what is already
    // drawn.
    pen.dot(18.5, 6, 4.6);
    pen.cut([&] { exclamation(pen, 18.5, 3.6, 6.6, 8.6); });
}

using Drawing = void (*)(Pen&);

// A plain function pointer, which a lambda without captures converts to, lets the whole table be a
// compile-time constant.
struct Entry {
    std::string_view name;
    Drawing draw;
};

// A new symbol needs just an entry here, placed in byte order of its name. A name comes before its
// own extensions: "folder", then "folder.fill".
constexpr std::array entries{
    Entry{"arrow.down",
          [](Pen& p) {
              p.line(12, 4, 12, 20);
              p.polyline({{6, 14}, {12, 20}, {18, 14}});
          }},
    Entry{"arrow.up",
          [](Pen& p) {
              p.line(12, 4, 12, 20);
              p.polyline({{6, 10}, {12, 4}, {18, 10}});
          }},
    Entry{"arrow.uturn.backward",
          [](Pen& p) {
              p.stroke([](QPainterPath& path) {
                  path.moveTo(5, 9);
                  path.lineTo(14, 9);
                  // The arc's circle has its centre at (14, 14) and radius 5. It starts at the
                  // top, (14, 9), where the line before it ended, and the negative sweep runs
                  // clockwise to (14, 19).
                  path.arcTo(QRectF(9, 9, 10, 10), 90, -180);
                  path.lineTo(9, 19);
              });
              p.polyline({{9, 4.5}, {4.5, 9}, {9, 13.5}});
          }},
    Entry{"camera",
          [](Pen& p) {
              p.roundedRect(2.5, 7, 19, 13, 2.2);
              p.polyline({{8, 7}, {9.5, 4.5}, {14.5, 4.5}, {16, 7}});
              p.circle(12, 13.5, 3.6);
          }},
    Entry{"chart.bar.xaxis",
          [](Pen& p) {
              p.line(3, 20.5, 21, 20.5);
              p.solid([](QPainterPath& path) {
                  // All three bars end at 18.8 (12 + 6.8, 5 + 13.8, 9 + 9.8). The axis stroke
                  // begins at 19.6, so a gap of 0.8 stays between them.
                  path.addRoundedRect(QRectF(4.5, 12, 3.6, 6.8), 0.8, 0.8);
                  path.addRoundedRect(QRectF(10.2, 5, 3.6, 13.8), 0.8, 0.8);
                  path.addRoundedRect(QRectF(15.9, 9, 3.6, 9.8), 0.8, 0.8);
              });
          }},
    Entry{"checkmark",
          [](Pen& p) {
              p.polyline({{5, 12.5}, {10, 17.5}, {19, 6.5}});
          }},
    Entry{"checkmark.circle",
          [](Pen& p) {
              p.circle(12, 12, 9);
              p.polyline({{8, 12.4}, {11, 15.4}, {16.2, 9}});
          }},
    Entry{"checkmark.circle.fill",
          [](Pen& p) {
              // Radius 9.9 is the 9 of the outlined circle plus half a stroke, so both forms have
              // the same outer size.
              p.dot(12, 12, 9.9);
              p.cut([&] { p.polyline({{8, 12.4}, {11, 15.4}, {16.2, 9}}); });
          }},
    Entry{"chevron.down",
          [](Pen& p) {
              p.polyline({{6, 9}, {12, 15}, {18, 9}});
          }},
    Entry{"chevron.left",
          [](Pen& p) {
              p.polyline({{15, 6}, {9, 12}, {15, 18}});
          }},
    Entry{"chevron.right",
          [](Pen& p) {
              p.polyline({{9, 6}, {15, 12}, {9, 18}});
          }},
    Entry{"circle",
          [](Pen& p) {
              p.circle(12, 12, 9);
          }},
    Entry{"circle.inset.filled",
          [](Pen& p) {
              p.circle(12, 12, 9);
              p.dot(12, 12, 5);
          }},
    Entry{"doc.on.doc",
          [](Pen& p) {
              p.roundedRect(8, 7, 12, 14, 2);
              // An open line: only the edges of the rear sheet that the front one leaves visible
              // are drawn.
              p.polyline({{5, 16}, {4, 16}, {4, 3}, {15, 3}, {15, 4}});
          }},
    Entry{"ellipsis",
          [](Pen& p) {
              p.dot(5.5, 12, 1.7);
              p.dot(12, 12, 1.7);
              p.dot(18.5, 12, 1.7);
          }},
    Entry{"exclamationmark.triangle",
          [](Pen& p) {
              p.stroke(triangle);
              exclamation(p, 12, 9.5, 14, 17);
          }},
    Entry{"exclamationmark.triangle.fill",
          [](Pen& p) {
              p.solid(triangle);
              // The stroke over the fill rounds the corners and adds half a stroke, giving the
              // same outer edge as the outlined triangle.
              p.stroke(triangle);
              p.cut([&] { exclamation(p, 12, 9.5, 14, 17); });
          }},
    Entry{"externaldrive.badge.exclamationmark",
          [](Pen& p) {
              p.roundedRect(2.5, 11, 16, 8, 2);
              p.dot(6, 15, 1);
              badge(p);
          }},
    Entry{"face.smiling",
          [](Pen& p) {
              p.circle(12, 12, 9);
              p.dot(9, 10, 1.2);
              p.dot(15, 10, 1.2);
              p.stroke([](QPainterPath& path) {
                  path.moveTo(8, 14);
                  // A quadratic curve goes halfway to its control point, so the mouth is lowest at
                  // y = 16, not 18.
                  path.quadTo(12, 18, 16, 14);
              });
          }},
    Entry{"folder",
          [](Pen& p) {
              p.stroke(folderOutline);
          }},
    Entry{"folder.fill",
          [](Pen& p) {
              p.solid(folderOutline);
              p.stroke(folderOutline);
          }},
    Entry{"magnifyingglass",
          [](Pen& p) {
              magnifier(p);
          }},
    Entry{"minus",
          [](Pen& p) {
              p.line(5, 12, 19, 12);
          }},
    Entry{"minus.circle",
          [](Pen& p) {
              p.circle(12, 12, 9);
              p.line(7.5, 12, 16.5, 12);
          }},
    Entry{"nosign",
          [](Pen& p) {
              p.circle(12, 12, 9);
              // The ends lie about 9.05 units from the centre, so the bar meets the ring of radius
              // 9.
              p.line(5.6, 5.6, 18.4, 18.4);
          }},
    Entry{"photo",
          [](Pen& p) {
              photoFrame(p, 3, 5, 18, 14);
          }},
    Entry{"photo.badge.exclamationmark",
          [](Pen& p) {
              photoFrame(p, 2, 7, 17, 13);
              badge(p);
          }},
    Entry{"photo.stack",
          [](Pen& p) {
              photoFrame(p, 3, 8, 18, 13);
              p.line(5.5, 5.5, 18.5, 5.5);
              p.line(7.5, 3, 16.5, 3);
          }},
    Entry{"plus",
          [](Pen& p) {
              p.line(12, 5, 12, 19);
              p.line(5, 12, 19, 12);
          }},
    Entry{"plus.magnifyingglass",
          [](Pen& p) {
              magnifier(p);
              p.line(10.5, 7.8, 10.5, 13.2);
              p.line(7.8, 10.5, 13.2, 10.5);
          }},
    Entry{"sparkle.magnifyingglass",
          [](Pen& p) {
              magnifier(p);
              p.solid([](QPainterPath& path) {
                  path.moveTo(10.5, 6.8);
                  // Control points close to the centre (10.5, 10.5) pull the sides inwards, which
                  // makes a star with four points.
                  path.quadTo(11, 10, 14.2, 10.5);
                  path.quadTo(11, 11, 10.5, 14.2);
                  path.quadTo(10, 11, 6.8, 10.5);
                  path.quadTo(10, 10, 10.5, 6.8);
              });
          }},
    Entry{"square.grid.2x2",
          [](Pen& p) {
              p.roundedRect(4, 4, 6.8, 6.8, 1.5);
              p.roundedRect(13.2, 4, 6.8, 6.8, 1.5);
              p.roundedRect(4, 13.2, 6.8, 6.8, 1.5);
              p.roundedRect(13.2, 13.2, 6.8, 6.8, 1.5);
          }},
    Entry{"sun.max",
          [](Pen& p) {
              p.circle(12, 12, 4);
              for (int i = 0; i < 8; ++i) {
                  // Eight rays, an eighth of a turn apart, run from radius 6.8 to 9.4. The first
                  // goes from (18.8, 12) to (21.4, 12). With round ends they still start one unit
                  // outside the disc's stroke.
                  const double angle = i * std::numbers::pi / 4;
                  const double c = std::cos(angle);
                  const double s = std::sin(angle);
                  p.line(12 + 6.8 * c, 12 + 6.8 * s, 12 + 9.4 * c, 12 + 9.4 * s);
              }
          }},
    Entry{"trash",
          [](Pen& p) {
              p.line(4, 6.5, 20, 6.5);
              p.polyline({{9.5, 6.5}, {9.5, 4}, {14.5, 4}, {14.5, 6.5}});
              p.polyline({{6, 6.5}, {7, 20}, {17, 20}, {18, 6.5}});
              p.line(10, 10, 10, 16.5);
              p.line(14, 10, 14, 16.5);
          }},
    Entry{"viewfinder",
          [](Pen& p) {
              p.polyline({{4, 9}, {4, 4}, {9, 4}});
              p.polyline({{15, 4}, {20, 4}, {20, 9}});
              p.polyline({{20, 15}, {20, 20}, {15, 20}});
              p.polyline({{9, 20}, {4, 20}, {4, 15}});
          }},
    Entry{"xmark",
          [](Pen& p) {
              p.line(6, 6, 18, 18);
              p.line(18, 6, 6, 18);
          }},
    Entry{"xmark.circle.fill",
          [](Pen& p) {
              p.dot(12, 12, 9.9);
              p.cut([&] {
                  p.line(8.5, 8.5, 15.5, 15.5);
                  p.line(15.5, 8.5, 8.5, 15.5);
              });
          }},
};

// Built at compile time from the table, so the span that names returns stays valid for the whole
// run and cannot drift from the entries.
constexpr auto sortedNames = [] {
    std::array<std::string_view, entries.size()> names{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        names[i] = entries[i].name;
    }
    return names;
}();

// The binary search in find relies on this order. Equal neighbours pass the check, and find would
// then return the first of them.
static_assert(std::is_sorted(sortedNames.begin(), sortedNames.end()),
              "keep the symbol table sorted by name");

const Entry* find(std::string_view name) {
    const auto it =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const Entry& entry, std::string_view key) { return entry.name < key; });
    // lower_bound gives the first name not less than the key, so equality must still be tested:
    // "folder.f" lands on "folder.fill" and yields null. The pointer leads into the static table
    // and stays valid.
    return it != entries.end() && it->name == name ? &*it : nullptr;
}

// Draws into an image of its own so a cut never reaches what lies beneath.
QImage draw(const Entry& entry, int side, const QColor& colour, qreal devicePixelRatio) {
    // Side 24 at ratio 1.5 gives 36 pixels. The lower bound of 1 keeps the image from being null
    // when the product rounds to 0.
    const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter opens, so the painter works in device-independent units. Side 16 at
    // ratio 2 makes 32 pixels: the scale below maps 24 units to 16, and the ratio doubles that.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 24.0, side / 24.0);
    Pen pen(painter, colour);
    entry.draw(pen);
    return image;
}

// Each symbol drawn once per size, colour and pixel ratio: buttons repaint
// theirs at every paint of the window, and the detail screen builds its
// panels afresh for every photo a key steps onto. Per thread (the window's
// draws them), and forgotten whole once it holds `kRemembered`.
QImage render(const Entry& entry, int side, const QColor& colour, qreal devicePixelRatio) {
    constexpr std::size_t kRemembered = 512;
    using Key = std::tuple<const Entry*, int, quint64, qreal>;
    thread_local std::map<Key, QImage> drawn;
    // The entry's address stands for the name, since the table never moves. The packed colour
    // includes alpha, so a faded form gets an image of its own.
    const Key key{&entry, side, static_cast<quint64>(colour.rgba64()), devicePixelRatio};
    if (const auto found = drawn.find(key); found != drawn.end()) {
        return found->second;
    }
    // Reached only on a miss, so hits never empty the cache. Images already handed out share their
    // pixels by reference count and survive the clearing.
    if (drawn.size() >= kRemembered) {
        drawn.clear();
    }
    return drawn.emplace(key, draw(entry, side, colour, devicePixelRatio)).first->second;
}

// Draws a symbol at whatever size the icon is asked for. The entry belongs to the static table, so
// engines and their clones can refer to it without owning it.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(const Entry& entry, QColor colour)
        : entry_(entry), colour_(std::move(colour)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor colour = colour_;
        if (mode == QIcon::Disabled) {
            // Scales the colour's own alpha, so a translucent colour fades further: 0.6 becomes
            // 0.21.
            colour.setAlphaF(colour.alphaF() * 0.35F);
        }
        // Qualified because plain paint would find this class's own method.
        Symbols::paint(*painter, entry_.name, rect, colour);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap result(size);
        // A new pixmap has undefined contents, so it must be cleared before the symbol is drawn.
        result.fill(Qt::transparent);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return result;
    }
    QIconEngine* clone() const override { return new SymbolIconEngine(entry_, colour_); }

private:
    const Entry& entry_;
    QColor colour_;
};

} // namespace

std::span<const std::string_view> names() {
    return sortedNames;
}

bool contains(std::string_view name) {
    return find(name) != nullptr;
}

bool paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour) {
    const Entry* entry = find(name);
    // An empty box draws nothing, yet the result still tells whether the name is known.
    if (entry == nullptr || box.isEmpty()) {
        return entry != nullptr;
    }
    const qreal side = std::min(box.width(), box.height());
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // The image side is rounded up, so a fractional box shrinks it slightly instead of enlarging
    // it: a box of 20 x 16.5 uses an image of side 17 drawn at 16.5.
    const QImage image =
        render(*entry, std::max(1, static_cast<int>(std::ceil(side))), colour, ratio);
    const QRectF target(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.drawImage(target, image);
    return true;
}

QPixmap pixmap(std::string_view name, int side, const QColor& colour, qreal devicePixelRatio) {
    const Entry* entry = find(name);
    if (entry == nullptr || side <= 0) {
        return {};
    }
    return QPixmap::fromImage(render(*entry, side, colour, devicePixelRatio));
}

QIcon icon(std::string_view name, const QColor& colour) {
    const Entry* entry = find(name);
    if (entry == nullptr) {
        return {};
    }
    // QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(*entry, colour));
}

} // namespace zorvik::app::Symbols
