/*
 * Inspects the widget tree of a window and returns each problem as a line of text; an empty list
 * means none was found. The layout pass checks text for cutting, then gathers the visible leaf
 * widgets and compares them with the window's edges and with one another, all in window
 * coordinates. Two separate passes look for scroll content that is too wide and for controls
 * without a name. Nothing is stored or changed between calls. The layout and scroll passes skip
 * widgets that are not visible, so the window must be shown and laid out first, or they report
 * nothing.
 */
#include "tests/app/views/LayoutAudit.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace quorvi::app::testing {
namespace {

std::string nameOf(const QWidget* widget) {
    // Falls back to the class name, so a fault in a widget without an object name can still be
    // traced.
    const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                        : widget->objectName();
    return name.toStdString();
}

// An unset property reads as false, so a widget is audited unless it opts out.
bool truncatesByDesign(const QWidget* widget) { return widget->property("quorvi.truncates").toBool(); }

bool isLeaf(const QWidget* widget) {
    for (const QObject* child : widget->children()) {
        const auto* childWidget = qobject_cast<const QWidget*>(child);
        // Layouts and other children that are not widgets fail the cast. Hidden children and child
        // windows such as dialogs do not count either, as they take no room inside this widget.
        if (childWidget && childWidget->isVisible() && !childWidget->isWindow()) return false;
    }
    return true;
}

QRect inWindow(const QWidget* widget, const QWidget& window) {
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

// The part of the widget the user can see: inside a scroll area only what its viewport shows (a
// row scrolled away is not outside the window; it is out of view).
QRect visibleInWindow(const QWidget* widget, const QWidget& window) {
    QRect visible = inWindow(widget, window);
    // Clips at every viewport on the way up, so nested scroll areas each take their share. A row
    // 30 px high at y 390 in a viewport 400 px high keeps 10 px; one at y 500 becomes empty.
    for (const QWidget* up = widget->parentWidget(); up && up != &window; up = up->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget()); area && area->viewport() == up)
            visible &= inWindow(up, window);
    return visible;
}

void auditText(const QWidget* widget, std::vector<std::string>& faults) {
    if (truncatesByDesign(widget)) return;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty()) return;
        const QRect box = label->contentsRect();
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            // One pixel of excess is tolerated here and in the checks below: a need of 41 in 40
            // passes, 42 is reported.
            if (needed > label->height() + 1)
                faults.push_back(nameOf(label) + " \"" + label->text().toStdString() + "\": needs " +
                                 std::to_string(needed) + " px height, has " + std::to_string(label->height()));
            // Wrapping breaks where the script allows (between words, or between CJK characters):
            // a piece wider than the box is cut.
            const QRect wrapped =
                label->fontMetrics().boundingRect(QRect(0, 0, box.width(), 100000), Qt::TextWordWrap, label->text());
            if (wrapped.width() > box.width() + 1)
                faults.push_back(nameOf(label) + " \"" + label->text().toStdString() + "\": a piece " +
                                 std::to_string(wrapped.width()) + " px wide in " + std::to_string(box.width()));
        } else {
            // Without wrapping, the text is measured as one line and line breaks in it do not add
            // height.
            const QSize needed = label->fontMetrics().size(Qt::TextSingleLine, label->text());
            if (needed.width() > box.width() + 1 || needed.height() > box.height() + 1)
                faults.push_back(nameOf(label) + " \"" + label->text().toStdString() + "\": needs " +
                                 std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + ", has " +
                                 std::to_string(box.width()) + "x" + std::to_string(box.height()));
        }
        return;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) return;
        // The size hint includes the button's own padding and icon, so it is compared with the
        // whole widget and not with its contents.
        const QSize needed = button->sizeHint();
        if (needed.width() > button->width() + 1 || needed.height() > button->height() + 1)
            faults.push_back(nameOf(button) + " \"" + button->text().toStdString() + "\": needs " +
                             std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + ", has " +
                             std::to_string(button->width()) + "x" + std::to_string(button->height()));
    }
}

}  // namespace

std::vector<std::string> auditLayout(const QWidget& window) {
    std::vector<std::string> faults;
    std::vector<const QWidget*> leaves;
    const QRect bounds(QPoint(0, 0), window.size());
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // findChildren goes down through all levels and also finds dialogs and popups parented
        // here. They are left out because their coordinates belong to another window.
        if (!widget->isVisible() || widget->window() != &window || widget->size().isEmpty()) continue;
        // Comes before the leaf and visibility tests, so text is also checked in containers and in
        // rows scrolled out of view.
        auditText(widget, faults);
        if (!isLeaf(widget) || visibleInWindow(widget, window).isEmpty()) continue;
        leaves.push_back(widget);
        // Uses the clipped rectangle, so a row that is partly scrolled away is not reported.
        if (!bounds.contains(visibleInWindow(widget, window)))
            faults.push_back(nameOf(widget) + ": outside its window");
    }
    // Starting j after i compares each pair once. Widgets that merely touch do not intersect: one
    // 10 px wide at x 0 covers 0 to 9, and its neighbour starts at 10.
    for (std::size_t i = 0; i < leaves.size(); ++i)
        for (std::size_t j = i + 1; j < leaves.size(); ++j) {
            const QRect a = visibleInWindow(leaves[i], window);
            const QRect b = visibleInWindow(leaves[j], window);
            if (a.intersects(b) && !leaves[i]->isAncestorOf(leaves[j]) && !leaves[j]->isAncestorOf(leaves[i]))
                faults.push_back(nameOf(leaves[i]) + " overlaps " + nameOf(leaves[j]));
        }
    return faults;
}

std::vector<std::string> auditScrollWidths(const QWidget& window) {
    std::vector<std::string> faults;
    for (const QScrollArea* area : window.findChildren<QScrollArea*>()) {
        // Only areas whose horizontal bar is always off matter: there, content wider than the
        // viewport has no bar to reach it by.
        if (!area->isVisible() || area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff || !area->widget()) continue;
        if (area->widget()->width() > area->viewport()->width())
            faults.push_back(nameOf(area) + ": content " + std::to_string(area->widget()->width()) +
                             " px wide in a viewport of " + std::to_string(area->viewport()->width()));
    }
    return faults;
}

std::vector<std::string> unnamedControls(const QWidget& window) {
    std::vector<std::string> faults;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        // Asks whether the widget would show if the window did, so this check also works on a
        // window not yet shown.
        if (!widget->isVisibleTo(&window)) continue;
        QString name = widget->accessibleName();
        // A button may be named by its text or its accessible name, a line edit only by the
        // latter, and other widgets are skipped. A name made only of spaces counts as none.
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            name += button->text();
        else if (!qobject_cast<const QLineEdit*>(widget))
            continue;
        if (name.trimmed().isEmpty()) faults.push_back(widget->objectName().toStdString() + " has no name");
    }
    return faults;
}

}  // namespace quorvi::app::testing
