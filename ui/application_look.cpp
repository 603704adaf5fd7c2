#include "ui/application_look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace corvel::ui {
namespace {

int text_width(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

int line_height(const QFont& font) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).height()));
}

// The size a control needs for its caption, or its own size when it shows none.
QSize needed_size(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
            return label->size();
        const QRect inside = label->contentsRect();
        const int extra_w = label->width() - inside.width() + 2 * label->margin();
        const int extra_h = label->height() - inside.height() + 2 * label->margin();
        return {text_width(label->font(), label->text()) + extra_w,
                line_height(label->font()) + extra_h};
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        if (button->text().isEmpty()) return button->size();
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
        const QRect inside =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        QString shown = button->text();
        shown.remove(QLatin1Char('&'));
        return {text_width(button->font(), shown) + button->width() - inside.width(),
                line_height(button->font()) + button->height() - inside.height()};
    }
    return control->size();
}

bool rows_overlap(const QRect& a, const QRect& b) {
    return a.top() <= b.bottom() && b.top() <= a.bottom();
}

bool columns_overlap(const QRect& a, const QRect& b) {
    return a.left() <= b.right() && b.left() <= a.right();
}

class Growth {
  public:
    explicit Growth(QWidget* form) {
        for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow()) controls_.push_back(child);
        }
    }

    const std::vector<QWidget*>& controls() const { return controls_; }

    void widen(QWidget* control, int dx) {
        const QRect grown = control->geometry();
        std::vector<QRect> sources;
        std::set<QWidget*> moved;
        for (QWidget* twin : controls_) {
            const QRect r = twin->geometry();
            if (r.left() != grown.left() || r.width() != grown.width()) continue;
            sources.push_back(r);
            moved.insert(twin);
            twin->resize(r.width() + dx, r.height());
        }
        while (!sources.empty()) {
            const QRect source = sources.back();
            sources.pop_back();
            for (QWidget* other : controls_) {
                const QRect r = other->geometry();
                if (moved.count(other) != 0 || r.left() <= source.center().x() ||
                    !rows_overlap(r, source))
                    continue;
                // The whole column of a control that moves goes with it.
                for (QWidget* member : controls_) {
                    const QRect m = member->geometry();
                    if (moved.count(member) != 0 || m.left() != r.left()) continue;
                    moved.insert(member);
                    sources.push_back(m);
                    member->move(m.left() + dx, m.top());
                }
            }
        }
    }

    void heighten(QWidget* control, int dy) {
        const QRect grown = control->geometry();
        std::vector<QRect> sources;
        std::set<QWidget*> moved;
        for (QWidget* twin : controls_) {
            const QRect r = twin->geometry();
            if (r.top() != grown.top() || r.height() != grown.height()) continue;
            sources.push_back(r);
            moved.insert(twin);
            twin->resize(r.width(), r.height() + dy);
        }
        while (!sources.empty()) {
            const QRect source = sources.back();
            sources.pop_back();
            for (QWidget* other : controls_) {
                const QRect r = other->geometry();
                if (moved.count(other) != 0 || r.top() <= source.center().y() ||
                    !columns_overlap(r, source))
                    continue;
                // The whole row (controls whose middle lies in its band) goes with it.
                for (QWidget* member : controls_) {
                    const QRect m = member->geometry();
                    if (moved.count(member) != 0 || m.center().y() < r.top() ||
                        m.center().y() > r.bottom())
                        continue;
                    moved.insert(member);
                    sources.push_back(m);
                    member->move(m.left(), m.top() + dy);
                }
            }
        }
    }

    QRect extent() const {
        QRect all;
        for (const QWidget* control : controls_) all |= control->geometry();
        return all;
    }

  private:
    std::vector<QWidget*> controls_;
};

}  // namespace

QFont form_font(bool bold) {
    QFont font;
    font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                      "Nimbus Sans", "Helvetica"});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(bold);
    return font;
}

QIcon application_icon() {
    return QIcon(QStringLiteral(":/icons/corvelmender.svg"));
}

void apply_application_look(QApplication& app) {
    app.setFont(form_font());
    app.setWindowIcon(application_icon());
}

void fit_texts(QWidget* form) {
    Growth growth(form);
    const QRect before = growth.extent();
    const int right_margin = std::max(0, form->width() - 1 - before.right());
    const int bottom_margin = std::max(0, form->height() - 1 - before.bottom());
    for (QWidget* control : growth.controls()) {
        const QSize need = needed_size(control);
        if (need.width() > control->width()) growth.widen(control, need.width() - control->width());
        if (need.height() > control->height())
            growth.heighten(control, need.height() - control->height());
    }
    const QRect after = growth.extent();
    const QSize size(std::max(form->width(), after.right() + 1 + right_margin),
                     std::max(form->height(), after.bottom() + 1 + bottom_margin));
    if (size == form->size()) return;
    if (form->minimumSize() == form->maximumSize()) {
        form->setFixedSize(size);
    } else {
        form->resize(size);
    }
}

}  // namespace corvel::ui
