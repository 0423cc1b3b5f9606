// The pieces the three settings pages share: the titled group, the captioned row, a check box
// whose text wraps, the segmented picker, the beta badge and the page's scroll frame.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <string_view>
#include <vector>

namespace quorvi::app {

// A group's box under its title, which wraps where the page is narrower than it (a group box's
// own title stays on one line and would hold the page that wide). The box is named by the title.
class SettingsGroupBox final : public QGroupBox {
public:
    SettingsGroupBox(QWidget* frame, const char* objectName);
    QLabel* heading() const { return heading_; }
    // The title above the box and the box's accessible name; only when it differs.
    void setHeading(const QString& title);

private:
    QLabel* heading_;
};

// A titled group whose content is a column inset 10 points, `spacing` between its rows; the
// frame holds the title and the box and is what the page lays out.
struct SettingsGroup {
    QWidget* frame;
    SettingsGroupBox* box;
    QVBoxLayout* column;
};
SettingsGroup settingsGroup(QWidget* parent, const char* objectName, int spacing);

// A caption in a column 128 points wide; it wraps within it.
QLabel* captionLabel(QWidget* parent, int captionWidth = 128);
// A row with the caption in a column 128 points wide, then what the caller adds.
QHBoxLayout* captionRow(QWidget* parent, QLabel*& caption, int captionWidth = 128);

// A caption's text; its height follows the lines it wraps to in its column.
void setCaptionText(QLabel* caption, const QString& text);

// A check box whose text wraps to the width it is given; clicking the text clicks the box. Its
// accessible name is its text.
class WrappingCheckBox final : public QWidget {
public:
    WrappingCheckBox(QWidget* parent, const char* objectName);
    QCheckBox* box() const { return box_; }
    QLabel* label() const { return label_; }
    void setText(const QString& text);
    // Shows the value without telling anyone.
    void showChecked(bool checked);
    bool isChecked() const { return box_->isChecked(); }
    // Runs `clicked` with the value the user asked for.
    void onClicked(std::function<void(bool)> clicked);

protected:
    void changeEvent(QEvent* event) override;

private:
    QCheckBox* box_ = nullptr;
    QLabel* label_ = nullptr;
};

// A row of exclusive segment buttons.
class SegmentedPicker final : public QWidget {
public:
    SegmentedPicker(QWidget* parent, const char* objectName, int count, int maximumWidth);
    QPushButton* segment(int index) const { return segments_.at(static_cast<std::size_t>(index)); }
    int count() const { return static_cast<int>(segments_.size()); }
    void setText(int index, const QString& text);
    // Shows the selection without telling anyone.
    void select(int index);
    int selected() const;
    void onChosen(std::function<void(int)> chosen) { chosen_ = std::move(chosen); }

private:
    std::vector<QPushButton*> segments_;
    std::function<void(int)> chosen_;
};

// The capsule reading "BETA" in orange, at its full size.
QLabel* betaVersionTag(QWidget* parent);

// A vertically scrolling page: the returned column is inset 22 points, `spacing` between its
// children; held at the top, or filling the viewport (its stretch factors share what is left).
QVBoxLayout* scrollingPage(QWidget* page, QScrollArea*& scroll, int spacing = 16, bool fill = false);

// The key's text in the current language.
QString l10nText(std::string_view key);
// A text for a button, whose "&" would mark a shortcut: shown as written.
QString literalAmpersands(const QString& text);
// Texts change only when they differ.
void setLabelIfChanged(QLabel* label, const QString& text);
void setButtonIfChanged(QPushButton* button, const QString& text);
// Accessible names and tooltips change only when they differ (each change is announced).
void setAccessibleNameIfChanged(QWidget* widget, const QString& name);
void setToolTipIfChanged(QWidget* widget, const QString& tip);

// A button of the small (or mini) control size, prominent when asked.
QPushButton* smallButton(QWidget* parent, const char* objectName, bool prominent = false, bool mini = false);

}  // namespace quorvi::app
