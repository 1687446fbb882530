/*
 * Shows an empty-state message, and for one type an add button, laid over a given view, filling it
 * and following its size. show() moves the widget onto the target view and installs an event
 * filter there, so resizes of the target resize this widget too. It then sets the text for the
 * type and caches the button width and label height. layoutContent() places both from those cached
 * sizes whenever the widget resizes. The button's clicks go to addButtonTapHandler when one is
 * set.
 */
#include "QNoDataView.h"

#include "Accessibility.h"
#include "Palette.h"
#include "QMButton.h"
#include "QMFont.h"
#include "StringHelpers.h"

#include <QEvent>
#include <QLabel>
#include <QtMath>

QNoDataView::QNoDataView(QWidget* parent)
    : QWidget(parent)
    , m_noDataLabel(new QLabel(this))
    , m_addDataBtn(new QMButton(this)) {
    // The message is news when it comes (the last module was just removed, say): as a notice
    // it is spoken as it appears, wherever the focus is.
    Accessibility::setNotice(m_noDataLabel);
    m_addDataBtn->hide();
    connect(m_addDataBtn, &QAbstractButton::clicked, this, &QNoDataView::addBtnTapped);
}

void QNoDataView::show(QWidget* view, NoDataViewType type) {
    if (!view) {
        return;
    }
    // Removing the old parent's filter first means its resizes no longer reset this widget's
    // geometry.
    if (parentWidget()) {
        parentWidget()->removeEventFilter(this);
        setParent(nullptr);
    }
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setParent(view);
    view->installEventFilter(this);
    setGeometry(view->rect());

    applyColors();
    m_noDataLabel->setFont(QMFont::systemFont(17));
    m_noDataLabel->setAlignment(Qt::AlignCenter);
    m_noDataLabel->setWordWrap(true);

    m_addDataBtn->setTitleColor(Palette::plainWhiteColor().current());
    m_addDataBtn->setFont(QMFont::preferredFont(QMFont::TextStyle::Headline));
    m_addDataBtn->setBackgroundColor(Palette::primaryBlueColor().current());
    m_addDataBtn->setCornerRadius(20);

    switch (type) {
    case NoDataViewType::Common:
        m_noDataLabel->setText(QMString::localized("sign.mobile.emptyScreen.noDataAvailable"));
        break;
    case NoDataViewType::UsbManufacturer:
        m_noDataLabel->setText(
            QMString::localized("sign.mobile.emptyScreen.noUSBManufacturersListAvailable"));
        m_addDataBtn->setText(QMString::localized("sign.mobile.dscSign.addLibraryPath"));
        m_isAddBtnNeeded = true;
        break;
    case NoDataViewType::UsbCertificates:
        m_noDataLabel->setText(
            QMString::localized("sign.mobile.emptyScreen.noUSBCertificatesAvailable"));
        break;
    }

    // The button width is its title's width plus 30 points of padding, so a 100-point title gives
    // 130. That is the same as the fallback used when there is no title.
    m_buttonWidth = 130;
    if (!m_addDataBtn->text().isEmpty()) {
        m_buttonWidth =
            QMString::sizeWithFont(m_addDataBtn->text(), m_addDataBtn->font()).width() + 30;
    }
    m_labelHeight = 40;
    if (!m_noDataLabel->text().isEmpty()) {
        // The text is wrapped within the view's width less 32 points; the height falls back to 40
        // when there is no text.
        const QSizeF max(view->width() - 32, view->height());
        m_labelHeight =
            QMString::boundingSize(m_noDataLabel->text(), m_noDataLabel->font(), max).height();
    }
    m_addDataBtn->setVisible(m_isAddBtnNeeded);
    layoutContent();
    setVisible(true);
}

void QNoDataView::layoutContent() {
    // Rounding up keeps the last wrapped line from being clipped.
    const int labelHeight = qCeil(m_labelHeight);
    const int labelWidth = width() - 50;
    const int centreX = width() / 2;
    if (m_isAddBtnNeeded) {
        // With a button, the label's centre moves 60 points above the view's centre and the button
        // sits 20 points below the label. In a 600-high view with a 40-high label, the label spans
        // 220 to 260 and the button 280 to 320.
        const int centreY = height() / 2 - 60;
        m_noDataLabel->setGeometry(centreX - labelWidth / 2, centreY - labelHeight / 2, labelWidth,
                                   labelHeight);
        m_addDataBtn->setGeometry(centreX - m_buttonWidth / 2,
                                  m_noDataLabel->geometry().y() + labelHeight + 20, m_buttonWidth,
                                  40);
    } else {
        m_noDataLabel->setGeometry(centreX - labelWidth / 2, height() / 2 - labelHeight / 2,
                                   labelWidth, labelHeight);
    }
}

void QNoDataView::applyColors() {
    QPalette labelPalette = m_noDataLabel->palette();
    labelPalette.setColor(QPalette::WindowText, Palette::secondaryTextColor().current());
    m_noDataLabel->setPalette(labelPalette);
}

void QNoDataView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The message follows a switch between the light and dark appearance while it shows.
    if (Palette::isAppearanceChange(event)) {
        applyColors();
    }
}

void QNoDataView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

bool QNoDataView::eventFilter(QObject* watched, QEvent* event) {
    // Only resizes of the current parent are followed.
    if (event->type() == QEvent::Resize && watched == parentWidget()) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void QNoDataView::addBtnTapped() {
    if (addButtonTapHandler) {
        addButtonTapHandler();
    }
}
