#include "NavigationController.h"

#include "BarButton.h"
#include "ViewController.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

NavigationController::NavigationController(ViewController* rootViewController, QWidget* parent)
    : QWidget(parent)
    , m_bar(new QWidget(this))
    , m_titleLabel(new QLabel(m_bar))
    , m_backButton(new BarButton(m_bar))
    , m_rightButton(new BarButton(m_bar))
    , m_leftButton(new BarButton(m_bar))
    , m_stack(new QStackedWidget(this)) {
    m_bar->setObjectName(QStringLiteral("navigationBar"));
    m_bar->setFixedHeight(barHeight);
    m_bar->setAutoFillBackground(true);
    m_bar->setBackgroundRole(QPalette::Window);

    QFont titleFont = m_titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.1);
    m_titleLabel->setFont(titleFont);
    m_titleLabel->setAlignment(Qt::AlignCenter);
    m_titleLabel->setObjectName(QStringLiteral("navigationTitle"));

    for (QToolButton* button : {m_backButton, m_rightButton, m_leftButton}) {
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setCursor(Qt::PointingHandCursor);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, QColor::fromRgbF(0.18f, 0.48f, 0.96f));
        button->setPalette(palette);
    }
    m_backButton->setObjectName(QStringLiteral("backButton"));
    m_rightButton->setObjectName(QStringLiteral("rightBarButton"));
    m_leftButton->setObjectName(QStringLiteral("leftBarButton"));
    m_leftButton->hide();
    connect(m_backButton, &QToolButton::clicked, this, [this] { popViewController(); });
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [this] { popViewController(); });
        m_backShortcuts << shortcut;
    }

    // The title stays centred on the bar whatever the widths of the two buttons.
    auto* barLayout = new QHBoxLayout(m_bar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    auto* left = new QWidget(m_bar);
    auto* leftLayout = new QHBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_backButton);
    leftLayout->addWidget(m_leftButton);
    leftLayout->addStretch();
    auto* right = new QWidget(m_bar);
    auto* rightLayout = new QHBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addStretch();
    rightLayout->addWidget(m_rightButton);
    barLayout->addWidget(left, 1);
    barLayout->addWidget(m_titleLabel, 2);
    barLayout->addWidget(right, 1);

    auto* separator = new QWidget(this);
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    separator->setBackgroundRole(QPalette::Mid);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_bar);
    layout->addWidget(separator);
    layout->addWidget(m_stack, 1);

    if (rootViewController) {
        adopt(rootViewController);
        showTop();
    }
}

NavigationController::~NavigationController() = default;

QList<ViewController*> NavigationController::viewControllers() const {
    QList<ViewController*> result;
    for (const Entry& entry : m_viewControllers) {
        if (entry.screen) {
            result.append(entry.screen);
        }
    }
    return result;
}

ViewController* NavigationController::topViewController() const {
    const auto all = viewControllers();
    return all.isEmpty() ? nullptr : all.last();
}

QString NavigationController::barTitle() const {
    return m_titleLabel->text();
}

void NavigationController::pushViewController(ViewController* viewController) {
    if (!viewController) {
        return;
    }
    if (ViewController* covered = topViewController()) {
        // The widget's own record of its last focused child: the Login or Sign the user
        // pressed, even when a card or the progress panel held the focus since.
        for (Entry& entry : m_viewControllers) {
            if (entry.screen == covered) {
                entry.opener = covered->focusWidget();
            }
        }
    }
    adopt(viewController);
    showTop();
}

bool NavigationController::popViewController() {
    if (viewControllers().size() < 2) {
        return false;
    }
    ViewController* top = topViewController();
    m_viewControllers.removeIf([top](const Entry& entry) { return entry.screen == top; });
    QPointer<QWidget> opener;
    for (const Entry& entry : std::as_const(m_viewControllers)) {
        if (entry.screen == topViewController()) {
            opener = entry.opener;
        }
    }
    // The screen below shows before the top one goes: hiding a screen that holds the focus
    // would hand it to whatever comes next in the chain first, and a screen reader would
    // speak that on the way.
    showTop(opener);
    m_stack->removeWidget(top);
    top->hide();
    top->deleteLater();
    return true;
}

void NavigationController::adopt(ViewController* viewController) {
    viewController->m_navigationController = this;
    m_viewControllers.append(Entry{viewController, nullptr});
    m_stack->addWidget(viewController);
    connect(viewController, &ViewController::titleChanged, this, [this] { updateBar(); });
    connect(viewController, &ViewController::rightBarButtonItemChanged, this,
            [this] { updateBar(); });
    connect(viewController, &ViewController::leftBarButtonItemChanged, this,
            [this] { updateBar(); });
    viewController->loadViewIfNeeded();
}

void NavigationController::showTop(QWidget* opener) {
    ViewController* top = topViewController();
    if (!top) {
        return;
    }
    top->viewWillAppear();
    m_stack->setCurrentWidget(top);
    // Before the bar changes: a back button that goes while it has the focus would hand it on
    // to its neighbour first.
    keepFocusInTop(opener);
    updateBar();
}

QWidget* NavigationController::firstControlIn(const QWidget* area) {
    if (!area) {
        return nullptr;
    }
    for (QWidget* next = area->nextInFocusChain(); next && next != area;
         next = next->nextInFocusChain()) {
        if (area->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus) && next->isEnabled() &&
            next->isVisibleTo(area)) {
            return next;
        }
    }
    return nullptr;
}

QWidget* NavigationController::firstControl() const {
    QWidget* first = firstControlIn(topViewController());
    return first ? first : firstControlIn(this);
}

void NavigationController::keepFocusInTop(QWidget* opener) {
    // A keyboard user whose focus was on the screen that went (or on the back button), or was
    // lost on the way (a closed card), goes on from the control that opened the screen gone,
    // when coming back to it, or else from the first control of the screen that came.
    ViewController* top = topViewController();
    if (!top) {
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    const bool leftBehind = focus && isAncestorOf(focus) && !top->isAncestorOf(focus);
    const bool lost = (!focus || !focus->isVisible()) && QApplication::activeWindow() == window();
    const bool inTop = focus && top->isAncestorOf(focus);
    if (opener && opener->isEnabled() && opener->isVisible() && top->isAncestorOf(opener) &&
        (leftBehind || lost || inTop)) {
        if (focus != opener) {
            opener->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (!leftBehind && !lost) {
        return;
    }
    if (QWidget* first = firstControlIn(top)) {
        first->setFocus(Qt::TabFocusReason);
    }
}

void NavigationController::updateBar() {
    const auto all = viewControllers();
    ViewController* top = all.isEmpty() ? nullptr : all.last();
    m_titleLabel->setText(top ? top->title() : QString());
    // Screen readers name the screens' container as the focus enters it: unnamed, it is only
    // a "layered pane".
    m_stack->setAccessibleName(top && !top->title().isEmpty() ? top->title() : tr("Screen"));

    // A screen's own left button takes the back button's place.
    QAction* leftAction = top ? top->leftBarButtonItem() : nullptr;
    m_leftButton->setDefaultAction(nullptr);
    if (leftAction) {
        m_leftButton->setDefaultAction(leftAction);
        m_leftButton->show();
    } else {
        m_leftButton->hide();
    }

    if (!leftAction && all.size() > 1) {
        const QString previous = all.at(all.size() - 2)->title();
        m_backButton->setText(QStringLiteral("‹ ") + (previous.isEmpty() ? tr("Back") : previous));
        m_backButton->show();
    } else {
        m_backButton->hide();
    }
    for (QShortcut* shortcut : std::as_const(m_backShortcuts)) {
        shortcut->setEnabled(!m_backButton->isHidden());
    }

    QAction* action = top ? top->rightBarButtonItem() : nullptr;
    m_rightButton->setDefaultAction(nullptr);
    if (action) {
        m_rightButton->setDefaultAction(action);
        m_rightButton->show();
    } else {
        m_rightButton->hide();
    }
}
