/*
 * Shows the step-by-step developer-options guide on top of a GuideProgress object, which holds the
 * maker choice and the step position. The constructor builds a maker button row, a step counter
 * with a bar, a picture-and-text row and Back/Next buttons. Every button press goes to progress_,
 * and progress_'s changed signal calls refresh, which redraws everything from progress_ alone.
 * Closing is left to the onClose callback.
 */
#include "Veltrane/Gui/Setup/SetupGuideView.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Setup/GuideStep.h"
#include "Veltrane/Gui/Setup/GuideIllustration.h"
#include "Veltrane/Gui/Setup/MarkupText.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

SetupGuideView::SetupGuideView(Clock& clock, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), clock_(clock), onClose_(std::move(onClose)), progress_(new GuideProgress(this)),
      brands_(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("setupGuide"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The maker picker: one segment a maker.
    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    // The idClicked lambda keeps its own copy of this list, while refresh calls GuideBrands::all
    // again and maps back with indexOf. Both rely on the list coming back in the same order.
    const QList<GuideBrand> brands = GuideBrands::all();
    for (qsizetype i = 0; i < brands.size(); ++i) {
        auto* segment = new QPushButton(L10n(GuideBrands::label(brands[i])), this);
        segment->setObjectName(QStringLiteral("brand_") + GuideBrands::rawValue(brands[i]));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        // Tab focus only: clicking a segment does not move keyboard focus onto it.
        segment->setFocusPolicy(Qt::TabFocus);
        brands_->addButton(segment, static_cast<int>(i));
        picker->addWidget(segment, 1);
    }
    brands_->setExclusive(true);
    // Only progress_ is told here. The checked segment is set again by refresh through the changed
    // signal, so a choice made elsewhere through progress() also shows.
    connect(brands_, &QButtonGroup::idClicked, this, [this, brands](int id) { progress_->choose(brands[id]); });
    column->addLayout(picker);

    auto* line = new QHBoxLayout;
    stepLine_ = new QLabel(this);
    stepLine_->setObjectName(QStringLiteral("stepLine"));
    stepLine_->setForegroundRole(QPalette::PlaceholderText);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedSize(120, 6);
    line->addWidget(stepLine_);
    line->addStretch(1);
    line->addWidget(bar_);
    column->addLayout(line);

    stepRow_ = new QHBoxLayout;
    stepRow_->setSpacing(22);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("stepTitle"));
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("stepText"));
    text_->setTextFormat(Qt::RichText);
    text_->setForegroundRole(QPalette::PlaceholderText);
    note_ = new QLabel(L10n(QStringLiteral("The phone's own screens may look a little different. Look for the same words.")),
                       this);
    note_->setObjectName(QStringLiteral("stepNote"));
    QFont small = note_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note_->setFont(small);
    note_->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel* label : {title_, text_, note_}) {
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        texts->addWidget(label);
    }
    texts->addStretch(1);
    stepRow_->addLayout(texts, 1);
    column->addLayout(stepRow_, 1);

    auto* buttons = new QHBoxLayout;
    back_ = new QPushButton(L10n(QStringLiteral("Back")), this);
    back_->setObjectName(QStringLiteral("guideBack"));
    back_->setAutoDefault(false);
    next_ = new QPushButton(this);
    next_->setObjectName(QStringLiteral("guideNext"));
    next_->setDefault(true);
    buttons->addWidget(back_);
    buttons->addStretch(1);
    buttons->addWidget(next_);
    column->addLayout(buttons);

    // When progress_->back() returns true, Back calls onClose_ instead of leaving the guide on
    // screen; an unset callback does nothing.
    connect(back_, &QPushButton::clicked, this, [this] {
        if (progress_->back() && onClose_) onClose_();
    });
    connect(next_, &QPushButton::clicked, this, [this] {
        // On the last step the same button closes the guide, and refresh has already labelled it
        // Done.
        if (progress_->isLast()) {
            if (onClose_) onClose_();
        } else {
            progress_->next();
        }
    });
    // Connected before the first refresh, which is then run once by hand to draw the starting
    // step.
    connect(progress_, &GuideProgress::changed, this, &SetupGuideView::refresh);
    refresh();
}

SetupGuideView::~SetupGuideView() = default;

void SetupGuideView::refresh() {
    const GuideStep& step = progress_->current();
    const int count = static_cast<int>(progress_->steps().size());
    const QList<GuideBrand> brands = GuideBrands::all();
    // A brand missing from the list gives indexOf -1, for which button() returns null, so no
    // segment is checked.
    if (QAbstractButton* segment = brands_->button(static_cast<int>(brands.indexOf(progress_->brand()))))
        segment->setChecked(true);
    stepLine_->setText(L10n(QStringLiteral("Step %1 of %2")).arg(progress_->index() + 1).arg(count));
    // Example: index 2 of 7 steps shows "Step 3 of 7" and fills the bar to 3 of 7.
    bar_->setRange(0, count);
    bar_->setValue(progress_->index() + 1);

    // A new step or maker gets a new picture, with its pulse and counter from the start.
    const QString identity = GuideBrands::rawValue(progress_->brand()) + QString::number(step.id);
    if (!illustration_ || illustration_->identity() != identity) {
        // Deleting the old picture also takes it out of stepRow_. The new one is inserted at index
        // 0, to the left of the texts.
        delete illustration_;
        illustration_ = new GuideIllustration(step, identity, clock_, this);
        stepRow_->insertWidget(0, illustration_, 0, Qt::AlignTop);
        // Shown now, not on the next turn of the loop: its pulse and ticker start with it.
        if (isVisible()) illustration_->show();
    }
    title_->setText(L10n(step.title));
    text_->setText(MarkupText::toRichText(L10n(step.text)));
    note_->setVisible(step.id == 5);
    // The label tracks isLast, the same test the Next handler uses to decide between closing and
    // advancing.
    next_->setText(progress_->isLast() ? L10n(QStringLiteral("Done")) : L10n(QStringLiteral("Next")));
}

} // namespace veltrane
